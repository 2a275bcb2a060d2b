#include "document/writer.h"

// Writes a mapping as one block-style document: entries in key order, nested
// collections indented under their key or dash, scalars through
// scalar_style. The tree is walked with a stack of open collections rather
// than by recursion, so no nesting depth can exhaust the call stack.

#include <cstddef>
#include <vector>

#include "document/key_order.h"
#include "document/scalar_style.h"

namespace document {
namespace {

// An open collection: what it holds, how far it is written, and where its
// keys or dashes stand.
struct Frame {
  const Mapping* mapping = nullptr;  // one of mapping and sequence is set
  const Sequence* sequence = nullptr;
  std::vector<std::size_t> order;  // mapping entries in key order
  std::size_t next = 0;
  std::size_t column = 0;
  // The first entry or item continues the current line (after "- " or ": ").
  bool firstInline = false;

  std::size_t size() const { return mapping != nullptr ? mapping->size() : sequence->size(); }
};

bool isNonEmptyCollection(const Value& value) {
  return (value.kind() == Kind::Mapping && !value.asMapping().empty()) ||
         (value.kind() == Kind::Sequence && !value.asSequence().empty());
}

Frame openCollection(const Value& value, std::size_t column, bool firstInline) {
  Frame frame;
  if (value.kind() == Kind::Mapping) {
    frame.mapping = &value.asMapping();
    frame.order = sortedEntryOrder(*frame.mapping);
  } else {
    frame.sequence = &value.asSequence();
  }
  frame.column = column;
  frame.firstInline = firstInline;
  return frame;
}

class DocumentWriter {
 public:
  explicit DocumentWriter(const Mapping& root) : out_(4096 + 64 * root.size()) {
    Frame frame;
    frame.mapping = &root;
    frame.order = sortedEntryOrder(root);
    stack_.push_back(std::move(frame));
  }

  std::string run() {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.size()) {
        stack_.pop_back();
        continue;
      }
      const std::size_t index = frame.next++;
      if (!(frame.firstInline && index == 0)) out_.startLine(frame.column);
      if (frame.mapping != nullptr) {
        const Mapping::Entry& entry = frame.mapping->entries()[frame.order[index]];
        writeEntry(entry, frame.column);
      } else {
        writeItem((*frame.sequence)[index], frame.column);
      }
      // frame may dangle here: writeEntry and writeItem push onto the stack.
    }
    if (out_.column() != 0) out_.lineFeed();
    return out_.take();
  }

 private:
  void writeEntry(const Mapping::Entry& entry, std::size_t column) {
    const std::size_t continuation = column + 2;
    if (fitsSimpleKey(entry.key)) {
      writeScalar(out_, entry.key, ScalarPlace{continuation, false});
      out_.put(':');
      if (isNonEmptyCollection(entry.value)) {
        // A nested mapping indents; a nested sequence keeps its dashes in
        // the key's column.
        const bool isMapping = entry.value.kind() == Kind::Mapping;
        stack_.push_back(openCollection(entry.value, isMapping ? continuation : column, false));
        return;
      }
      out_.put(' ');
      writeScalar(out_, entry.value, ScalarPlace{continuation, true});
      return;
    }
    out_.put("? ");
    writeScalar(out_, entry.key, ScalarPlace{continuation, true});
    out_.startLine(column);
    out_.put(": ");
    writeValueAfterIndicator(entry.value, continuation);
  }

  void writeItem(const Value& item, std::size_t column) {
    out_.put("- ");
    writeValueAfterIndicator(item, column + 2);
  }

  // After "- " or ": ": a scalar stands there, and so does the first entry
  // or item of a collection, whose keys or dashes take that column.
  void writeValueAfterIndicator(const Value& value, std::size_t continuation) {
    if (isNonEmptyCollection(value)) {
      stack_.push_back(openCollection(value, continuation, true));
      return;
    }
    writeScalar(out_, value, ScalarPlace{continuation, true});
  }

  OutputText out_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<std::string> writeDocument(const SettingsMapping& settings) {
  if (settings.isNull()) return std::string("{}\n");
  return writeDocument(settings.entries());
}

Result<std::string> writeDocument(const Mapping& root) {
  if (root.empty()) return std::string("{}\n");
  DocumentWriter writer(root);
  return writer.run();
}

}  // namespace document
