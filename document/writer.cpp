#include "document/writer.h"

// Writes a mapping as one block-style document: entries in key order, nested
// collections indented under their key or dash, scalars through
// scalar_style. The tree is walked with a stack of open collections rather
// than by recursion, so no nesting depth can exhaust the call stack.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/key_order.h"
#include "document/scalar_style.h"

namespace document {
namespace {

// An open collection: what it holds, how far it is written, and where its
// keys or dashes stand. A mapping's entry order lies in the writer's order
// pool from orderBegin on; open collections nest, so the pool is a stack.
struct Frame {
  const Mapping::Entry* entries = nullptr;  // one of entries and items is set
  const Value* items = nullptr;
  std::size_t size = 0;
  std::size_t orderBegin = 0;
  std::size_t next = 0;
  std::size_t column = 0;
  // The first entry or item continues the current line (after "- " or ": ").
  bool firstInline = false;
};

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
// Value, are kept; a slot that another key takes is forgotten.
class PlainKeys {
 public:
  bool holds(const Value& key) const {
    return key.kind() == Kind::String && key.keyByBytes() && slots_[slotOf(key)].sameBytes(key);
  }
  void add(const Value& key) {
    if (key.keyByBytes()) slots_[slotOf(key)] = key;
  }

 private:
  static constexpr unsigned kSlotBits = 6;
  static std::size_t slotOf(const Value& key) { return static_cast<std::size_t>(key.bytesHash() >> (64 - kSlotBits)); }

  // Null at first, which no string key matches.
  Value slots_[std::size_t{1} << kSlotBits];
};

template <WriterPath kPath>
class DocumentWriter {
 public:
  DocumentWriter(const Mapping& root, Reference reference) : out_(expectedBytes(root.size()), reference) {
    openMapping(root, 0, false);
  }
  WrittenText run() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.size) {
        order_.resize(frame.orderBegin);
        stack_.pop_back();
        continue;
      }
      const std::size_t index = frame.next++;
      if (!(frame.firstInline && index == 0)) out_.startLine(frame.column);
      if (frame.entries != nullptr) {
        const std::uint32_t* order = order_.data() + frame.orderBegin;
        writeEntry(frame.entries[order[index]], frame.column);
      } else {
        writeItem(frame.items[index], frame.column);
      }
      // frame may dangle here: writeEntry and writeItem push onto the stack.
    }
    if (out_.column() != 0) out_.lineFeed();
    return out_.take();
  }

 private:
  void openMapping(const Mapping& mapping, std::size_t column, bool firstInline) {
    Frame frame;
    frame.entries = mapping.entries().data();
    frame.size = mapping.size();
    frame.orderBegin = order_.size();
    frame.column = column;
    frame.firstInline = firstInline;
    sorter_.appendOrder(mapping, order_);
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

  void writeEntry(const Mapping::Entry& entry, std::size_t column) {
    const std::size_t continuation = column + 2;
    if (writeKey(entry.key, continuation)) {
      out_.put(':');
      if (isNonEmptyCollection(entry.value)) {
        // A nested mapping indents; a nested sequence keeps its dashes in
        // the key's column.
        const bool isMapping = entry.value.kind() == Kind::Mapping;
        openCollection(entry.value, isMapping ? continuation : column, false);
        return;
      }
      out_.put(' ');
      scalar(entry.value, ScalarPlace{continuation, true});
      return;
    }
    out_.put("? ");
    scalar(entry.key, ScalarPlace{continuation, true});
    out_.startLine(column);
    out_.put(": ");
    writeValueAfterIndicator(entry.value, continuation);
  }

  // writeSimpleKey, with the keys it wrote as their own text remembered;
  // false when the key takes the explicit form and nothing was written.
  bool writeKey(const Value& key, std::size_t continuation) {
    if constexpr (kPath == WriterPath::GeneralOnly) {
      return writeKeyByRules(out_, key, continuation) != KeyForm::Explicit;
    } else {
      if (plainKeys_.holds(key)) {
        out_.putText(key.asString(), true);
        return true;
      }
      const KeyForm form = writeSimpleKey(out_, key, continuation);
      if (form == KeyForm::Plain) plainKeys_.add(key);
      return form != KeyForm::Explicit;
    }
  }

  void writeItem(const Value& item, std::size_t column) {
    out_.put("- ");
    writeValueAfterIndicator(item, column + 2);
  }

  // After "- " or ": ": a scalar stands there, and so does the first entry
  // or item of a collection, whose keys or dashes take that column.
  void writeValueAfterIndicator(const Value& value, std::size_t continuation) {
    if (isNonEmptyCollection(value)) {
      openCollection(value, continuation, true);
      return;
    }
    scalar(value, ScalarPlace{continuation, true});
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
};

}  // namespace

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
