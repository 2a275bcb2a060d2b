#include "document/writer.h"

// Writes a mapping as one block-style document: entries in key order, nested
// collections indented under their key or dash, scalars through
// scalar_style. The tree is walked with a stack of open collections rather
// than by recursion, so no nesting depth can exhaust the call stack.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/key_order.h"
#include "document/scalar_style.h"

namespace document {
namespace {

// An open collection: what it holds, how far it is written, and where its
// keys or dashes stand. A mapping whose entries do not go out in their own
// order has its order in the writer's order pool from orderBegin on; open
// collections nest, so the pool is a stack.
struct Frame {
  const Mapping::Entry* entries = nullptr;  // one of entries and items is set
  const Value* items = nullptr;
  std::size_t size = 0;
  std::size_t orderBegin = 0;
  bool inGivenOrder = true;  // a mapping whose entries go out as they stand
  std::size_t next = 0;
  std::size_t column = 0;
  // The first entry or item continues the current line (after "- " or ": ").
  bool firstInline = false;
  // A mapping that the key sorter remembers: its place there, the keys
  // known to go out as their own text when it was opened (bit i for entry
  // i), and which mapping of that place it is (see KeysKnown).
  std::size_t recalled = KeySorter::kRemembered;
  std::uint64_t plainKeys = 0;
  std::uint32_t generation = 0;
};

// What the writer learnt of the keys of each mapping the key sorter
// remembers: bit i is set once entry i's key went out as its own text,
// which holds for entry i of every mapping found in the same place (the
// same keys at the same indexes). A mapping stored there anew starts a new
// generation, of which nothing is known yet.
struct KeysKnown {
  std::uint64_t plain = 0;
  std::uint32_t generation = 0;
};
static_assert(KeySorter::kLargestRemembered <= 64, "a bit for every entry of a remembered mapping");

bool isNonEmptyCollection(const Value& value) {
  return (value.kind() == Kind::Mapping && !value.asMapping().empty()) ||
         (value.kind() == Kind::Sequence && !value.asSequence().empty());
}

// An empty or null settings mapping.
constexpr std::string_view kEmptyDocument = "{}\n";

// The keys written as they stand, remembered by their bytes: the mappings
// of a settings file repeat the same few keys (one mapping per pipeline,
// each with the same settings), so each such key is looked at once rather
// than at every entry. Only short strings, which sit in place in their
// Value, are kept; a slot that another key takes is forgotten. The table is
// large enough that the few repeated keys rarely share a slot, which would
// have them take it from each other at every mapping.
class PlainKeys {
 public:
  bool holds(const Value& key) const {
    if (key.kind() != Kind::String || !key.keyByBytes()) return false;
    return slots_[slotOf(key)] == key.bytes();
  }
  void add(const Value& key) {
    if (key.keyByBytes()) slots_[slotOf(key)] = key.bytes();
  }

 private:
  static constexpr unsigned kSlotBits = 8;
  static std::size_t slotOf(const Value& key) { return static_cast<std::size_t>(key.bytesHash() >> (64 - kSlotBits)); }

  // The keys' bytes (a key in place is whole in its sixteen), so that a
  // slot holds even once the key's tree is gone; an empty slot's bytes are
  // those of null, no string's.
  Value::Bytes slots_[std::size_t{1} << kSlotBits] = {};
};

template <WriterPath kPath>
class DocumentWriter {
 public:
  DocumentWriter(const Mapping& root, Reference reference) : out_(expectedBytes(root.size()), reference) {
    openMapping(root, 0, false);
  }
  // A writer of root entries one at a time (writeRootEntry).
  explicit DocumentWriter(std::size_t expectedEntryBytes) : out_(expectedEntryBytes) {}

  WrittenText run() {
    writeOpen();
    if (out_.column() != 0) out_.lineFeed();
    return out_.take();
  }

  // The bytes run() writes for entry as an entry of the root, in the pieces
  // they were written in (views of read where whole blocks repeat it),
  // valid until the next call.
  std::span<const std::string_view> writeRootEntry(const Mapping::Entry& entry, std::string_view read) {
    out_.restart(Reference{read});
    Frame frame;
    frame.entries = &entry;
    frame.size = 1;
    stack_.push_back(frame);
    writeOpen();
    if (out_.column() != 0) out_.lineFeed();
    oneBlock_ = out_.inOneBlock();
    if (!oneBlock_.empty()) return {&oneBlock_, 1};
    longEntry_ = out_.take();
    return longEntry_.pieces();
  }
  // The trees written so far are gone: nothing is remembered of them, and
  // the blocks of a long entry go.
  void forgetTrees() {
    sorter_.forgetMappings();
    longEntry_ = WrittenText();
  }

 private:
  // Writes every collection open on the stack, to its end.
  void writeOpen() {
    while (!stack_.empty()) {
      // The entries or items of the innermost open collection, one after
      // the other until one of them opens a collection of its own, which
      // may move the stack: frame is not read after that.
      const std::size_t depth = stack_.size();
      const Frame& frame = stack_.back();
      std::size_t index = frame.next;
      bool opened = false;
      while (!opened && index < frame.size) {
        const bool newLine = !(frame.firstInline && index == 0);
        if (frame.entries != nullptr) {
          const std::size_t at = frame.inGivenOrder ? index : order_[frame.orderBegin + index];
          opened = writeEntry(frame, at, newLine);
        } else {
          opened = writeItem(frame.items[index], frame.column, newLine);
        }
        ++index;
      }
      if (opened) {
        stack_[depth - 1].next = index;
      } else {
        order_.resize(frame.orderBegin);
        stack_.pop_back();
      }
    }
  }

  void openMapping(const Mapping& mapping, std::size_t column, bool firstInline) {
    Frame frame;
    frame.entries = mapping.entries().data();
    frame.size = mapping.size();
    frame.orderBegin = order_.size();
    frame.column = column;
    frame.firstInline = firstInline;
    frame.inGivenOrder = sorter_.appendOrderUnlessGiven(mapping, order_);
    if constexpr (kPath == WriterPath::Shortcuts) {
      const KeySorter::Recall recall = sorter_.lastRecall();
      if (recall.place < KeySorter::kRemembered) {
        KeysKnown& known = keysKnown_[recall.place];
        if (recall.stored) known = KeysKnown{0, known.generation + 1};
        frame.recalled = recall.place;
        frame.plainKeys = known.plain;
        frame.generation = known.generation;
      }
    }
    stack_.push_back(frame);
  }

  void openCollection(const Value& value, std::size_t column, bool firstInline) {
    if (value.kind() == Kind::Mapping) {
      openMapping(value.asMapping(), column, firstInline);
      return;
    }
    Frame frame;
    frame.items = value.asSequence().data();
    frame.size = value.asSequence().size();
    frame.orderBegin = order_.size();
    frame.column = column;
    frame.firstInline = firstInline;
    stack_.push_back(frame);
  }

  // True when the entry's value is a collection, opened on the stack.
  [[gnu::always_inline]] bool writeEntry(const Frame& frame, std::size_t at, bool newLine) {
    const Mapping::Entry& entry = frame.entries[at];
    if (entry.value.isWrittenEntry()) {
      out_.putLines(entry.value.asString());
      return false;
    }
    const std::size_t column = frame.column;
    const std::size_t continuation = column + 2;
    if constexpr (kPath == WriterPath::Shortcuts) {
      if (knownPlain(frame, at)) {
        // The line in one run, or up to the value when the value needs a
        // look at the line or opens a collection.
        const std::string_view key = entry.key.asString();
        const std::string_view spelled = standingSpelling(entry.value);
        if (!spelled.empty()) {
          writeLineHead(newLine, column, key, ": ", 2, spelled);
          return false;
        }
        const bool opens = isNonEmptyCollection(entry.value);
        writeLineHead(newLine, column, key, ": ", opens ? 1 : 2, {});
        if (opens) {
          openCollection(entry.value, entry.value.kind() == Kind::Mapping ? continuation : column, false);
          return true;
        }
        scalar(entry.value, ScalarPlace{continuation, true});
        return false;
      }
    }
    if (newLine) out_.startLine(column);
    if (writeKey(frame, at, continuation)) {
      if (isNonEmptyCollection(entry.value)) {
        // A nested mapping indents; a nested sequence keeps its dashes in
        // the key's column.
        out_.put(':');
        const bool isMapping = entry.value.kind() == Kind::Mapping;
        openCollection(entry.value, isMapping ? continuation : column, false);
        return true;
      }
      out_.put(": ");
      scalar(entry.value, ScalarPlace{continuation, true});
      return false;
    }
    out_.put("? ");
    scalar(entry.key, ScalarPlace{continuation, true});
    out_.startLine(column);
    out_.put(": ");
    return writeValueAfterIndicator(entry.value, continuation);
  }

  // Whether the key of entry `at` goes out as its own text (all ASCII):
  // known from the mapping's place in the key sorter or by its bytes, or
  // plain at a glance, as writeSimpleKey would find it.
  bool knownPlain(const Frame& frame, std::size_t at) {
    const std::uint64_t bit = std::uint64_t{1} << (at % 64);
    if ((frame.plainKeys & bit) != 0) return true;
    const Value& key = frame.entries[at].key;
    if (!plainKeys_.holds(key)) {
      if (key.kind() != Kind::String || !scalar_shortcuts::isPlainKey(key.asString())) return false;
      plainKeys_.add(key);
    }
    learnPlain(frame, bit);
    return true;
  }

  // The start of a line (unless it continues the current one: the line
  // feed, if the line holds anything, and the indent), a text that is its
  // own ASCII, the first `indicatorSize` bytes of a two-byte indicator, and
  // a scalar's standing spelling or nothing.
  [[gnu::always_inline]] void writeLineHead(bool newLine, std::size_t column, std::string_view text,
                                            const char (&indicator)[3], std::size_t indicatorSize,
                                            std::string_view spelled) {
    char* at = out_.room(1 + std::max(column, runs::kSpaceRun) + text.size() + 2 + spelled.size());
    std::size_t lineColumn = out_.column();
    if (newLine) {
      if (lineColumn != 0) *at++ = '\n';
      at = runs::putSpaces(at, column);
      lineColumn = column;
    }
    at = runs::putBytes(at, text);
    std::memcpy(at, indicator, 2);
    at = runs::putBytes(at + indicatorSize, spelled);
    out_.commit(at, lineColumn + text.size() + indicatorSize + spelled.size());
  }

  // writeSimpleKey for the key of entry `at`, with the keys it wrote as
  // their own text remembered; false when the key takes the explicit form
  // and nothing was written.
  bool writeKey(const Frame& frame, std::size_t at, std::size_t continuation) {
    const Value& key = frame.entries[at].key;
    if constexpr (kPath == WriterPath::GeneralOnly) {
      return writeKeyByRules(out_, key, continuation) != KeyForm::Explicit;
    } else {
      const KeyForm form = writeSimpleKey(out_, key, continuation);
      if (form == KeyForm::Plain) {
        plainKeys_.add(key);
        learnPlain(frame, std::uint64_t{1} << (at % 64));
      }
      return form != KeyForm::Explicit;
    }
  }

  // The key of entry bit went out as its own text: so it will in the
  // mappings found where frame's mapping is remembered, while it is.
  void learnPlain(const Frame& frame, std::uint64_t bit) {
    if (frame.recalled == KeySorter::kRemembered) return;
    KeysKnown& known = keysKnown_[frame.recalled];
    if (known.generation == frame.generation) known.plain |= bit;
  }

  bool writeItem(const Value& item, std::size_t column, bool newLine) {
    if constexpr (kPath == WriterPath::Shortcuts) {
      const std::string_view spelled = standingSpelling(item);
      writeLineHead(newLine, column, {}, "- ", 2, spelled);
      if (!spelled.empty()) return false;
    } else {
      if (newLine) out_.startLine(column);
      out_.put("- ");
    }
    return writeValueAfterIndicator(item, column + 2);
  }

  // After "- " or ": ": a scalar stands there, and so does the first entry
  // or item of a collection, whose keys or dashes take that column.
  bool writeValueAfterIndicator(const Value& value, std::size_t continuation) {
    if (isNonEmptyCollection(value)) {
      openCollection(value, continuation, true);
      return true;
    }
    scalar(value, ScalarPlace{continuation, true});
    return false;
  }

  void scalar(const Value& value, const ScalarPlace& place) {
    if constexpr (kPath == WriterPath::GeneralOnly) {
      writeScalarByRules(out_, value, place);
    } else {
      writeScalar(out_, value, place);
    }
  }

  // A settings entry takes some tens of bytes at least; the output grows
  // past that guess in blocks.
  static std::size_t expectedBytes(std::size_t rootEntries) { return 4096 + 64 * rootEntries; }

  OutputText out_;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> order_;  // entry orders of the open mappings
  KeySorter sorter_;
  PlainKeys plainKeys_;
  KeysKnown keysKnown_[KeySorter::kRemembered];
  std::string_view oneBlock_;  // the entry last written, where it fits in a block
  WrittenText longEntry_;      // or its blocks
};

}  // namespace

struct EntryWriter::Writer {
  DocumentWriter<WriterPath::Shortcuts> writer{kExpectedEntryBytes};
};

EntryWriter::EntryWriter() : writer_(std::make_unique<Writer>()) {}
EntryWriter::~EntryWriter() = default;

std::span<const std::string_view> EntryWriter::write(const Mapping::Entry& entry, std::string_view read) {
  return writer_->writer.writeRootEntry(entry, read);
}

void EntryWriter::forgetTrees() { writer_->writer.forgetTrees(); }

Result<WrittenText> writeDocumentText(const SettingsMapping& settings, Reference reference) {
  if (settings.isNull()) return WrittenText(kEmptyDocument);
  return writeDocumentText(settings.entries(), WriterPath::Shortcuts, reference);
}

Result<WrittenText> writeDocumentText(const Mapping& root, WriterPath path, Reference reference) {
  if (root.empty()) return WrittenText(kEmptyDocument);
  if (path == WriterPath::GeneralOnly) return DocumentWriter<WriterPath::GeneralOnly>(root, reference).run();
  DocumentWriter<WriterPath::Shortcuts> writer(root, reference);
  return writer.run();
}

namespace {

Result<std::string> joined(const Result<WrittenText>& text) {
  if (!text) return text.problem();
  return text.value().joined();
}

}  // namespace

Result<std::string> writeDocument(const SettingsMapping& settings) { return joined(writeDocumentText(settings)); }

Result<std::string> writeDocument(const Mapping& root) { return joined(writeDocumentText(root)); }

}  // namespace document
