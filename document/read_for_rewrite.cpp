#include "document/read_for_rewrite.h"

#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "document/arena.h"
#include "document/lies_within.h"
#include "document/writer.h"

namespace document {
namespace {

// The root entries as the line parser completes them: gathered until their
// tree takes the bytes allowed (or a few thousand wait), then each written
// (the entry writer writes it as the document writer will at the root) and
// left as its text, and the tree's memory since the last time handed out
// again.
class EntriesWrittenAhead final : public RootEntriesRead {
 public:
  EntriesWrittenAhead(std::string_view text, Arena& tree, Arena& texts, std::size_t treeBytes)
      : text_(text), tree_(tree), texts_(texts), treeBytes_(treeBytes), since_(tree.mark()) {}

  void atRootKey(std::span<Value> pairs, std::size_t offset) override {
    if (done_) return;
    noteEntriesRead(pairs, offset);
    entryStart_ = offset;
    if (waiting_.size() >= kMostWaiting || tree_.takenSince(since_) >= treeBytes_) writeWaiting(pairs);
  }

  void readOnFrom(std::size_t kept) override {
    done_ = true;
    std::erase_if(waiting_, [kept](const Waiting& w) { return w.at + 1 >= kept; });
    if (kept == 0) texts_.reset();
  }

 private:
  static constexpr std::size_t kNoStart = static_cast<std::size_t>(-1);
  // Entries of scalars take no tree: this many wait at most.
  static constexpr std::size_t kMostWaiting = 4096;
  // An entry read and not yet written: where its key is among the pairs, and
  // the text it was read from (start kNoStart where it has none of its own).
  struct Waiting {
    std::size_t at;
    std::size_t start;
    std::size_t end;
  };

  void writeWaiting(std::span<Value> pairs) {
    for (const Waiting& w : waiting_) {
      Mapping::Entry entry{std::move(pairs[w.at]), std::move(pairs[w.at + 1])};
      const std::string_view read = w.start == kNoStart ? std::string_view() : text_.substr(w.start, w.end - w.start);
      const std::span<const std::string_view> written = writer_.write(entry, read);
      pairs[w.at] = lasting(std::move(entry.key));
      pairs[w.at + 1] = Value::writtenEntry(standsAs(written, read) ? read : storeInOrder(written));
    }
    waiting_.clear();
    // Nothing refers to the tree any more: its memory goes to the next part.
    writer_.forgetTrees();
    tree_.rollBack(since_);
  }

  // The Values since the last root key: one entry read from the lines
  // between it and end, or more (a merge key's) from no lines of their own.
  void noteEntriesRead(std::span<Value> pairs, std::size_t end) {
    if (pairs.size() <= seen_) return;
    const bool oneEntry = pairs.size() - seen_ == 2 && entryStart_ != kNoStart;
    for (std::size_t at = seen_; at + 1 < pairs.size(); at += 2) {
      waiting_.push_back(Waiting{at, oneEntry ? entryStart_ : kNoStart, end});
    }
    seen_ = pairs.size();
  }

  // The key, its bytes kept past the tree's memory: in the text read or in
  // the texts' memory.
  Value lasting(Value key) {
    const std::string_view bytes = key.asString();
    if (bytes.size() <= Value::kInlineCapacity || liesWithin(bytes, text_)) return key;
    return Value::storedString(storeInOrder({&bytes, 1}));
  }

  // Texts one after the other in memory, so that entries written in turn
  // join into one view where the document writer puts them.
  std::string_view storeInOrder(std::span<const std::string_view> pieces) {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    char* const at = texts_.room<char>(size);
    char* end = at;
    for (const std::string_view piece : pieces) {
      std::memcpy(end, piece.data(), piece.size());
      end += piece.size();
    }
    return {at, size};
  }

  // Whether the pieces hold exactly the bytes of read (never empty).
  static bool standsAs(std::span<const std::string_view> pieces, std::string_view read) {
    if (read.empty()) return false;
    for (const std::string_view piece : pieces) {
      if (read.substr(0, piece.size()) != piece) return false;
      read.remove_prefix(piece.size());
    }
    return read.empty();
  }

  std::string_view text_;
  Arena& tree_;
  Arena& texts_;
  std::size_t treeBytes_;
  Arena::Mark since_;  // where the tree of the entries waiting starts
  EntryWriter writer_;
  std::vector<Waiting> waiting_;
  std::size_t seen_ = 0;  // the pairs' Values accounted for
  std::size_t entryStart_ = kNoStart;
  bool done_ = false;
};

}  // namespace

Status readForRewrite(std::string_view text, SettingsMapping& target, std::size_t treeBytes, ReaderPath path) {
  auto texts = std::make_unique<Arena>();
  auto tree = std::make_unique<Arena>();
  EntriesWrittenAhead entries(text, *tree, *texts, treeBytes);
  Status status = readDocument(text, target, std::move(tree), entries, path);
  if (status) target.keep(std::move(texts));
  return status;
}

}  // namespace document
