#include "document/line_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "document/byte_block.h"
#include "document/node.h"
#include "document/utf8_decode.h"

namespace document {
namespace {

// The characters are checked this far ahead at a time.
constexpr std::size_t kCheckAhead = std::size_t{64} * 1024;
// The one tag read here, which the writer gives bytes that are not UTF-8.
constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

// Printable ASCII or a line feed; beyond ASCII, see acceptedAt. Every
// other byte (tabs, carriage returns, other controls, a byte order mark) is
// for the full parser.
bool isAccepted(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; }

// The size of the printable character beyond ASCII at pos, or 0 for bytes
// that are not one (not UTF-8, a control, a byte order mark, or a line break
// other than the line feed, whose lines the full parser counts).
std::size_t acceptedAt(std::string_view text, std::size_t pos) {
  const DecodedChar d = decodeUtf8(text, pos);
  if (!d.valid) return 0;
  const char32_t c = d.code;
  const bool printable = (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) ||
                         (c >= 0x10000 && c <= 0x10FFFF);
  return printable && c != 0x2028 && c != 0x2029 ? d.size : 0;
}

// Checks the characters from `from` up to at least `to`, and returns where
// the checked characters end (past to when a character runs over it), or
// npos at a character that is not for this parser.
std::size_t checkedUpTo(std::string_view text, std::size_t from, std::size_t to) {
  const char* const bytes = text.data();
#if defined(__SSE2__)
  const auto badBytes = [](const char* at) {
    const ByteBlock block(at);
    // Bytes from 0x80 up count as below the space too.
    return block.signedBelow(0x20).except(block.equalTo<'\n'>()) | block.equalTo<0x7F>();
  };
  constexpr std::size_t kSize = ByteBlock::kSize;
#else
  constexpr std::size_t kSize = 16;
#endif
  while (from < to) {
#if defined(__SSE2__)
    while (to - from >= 4 * kSize) {
      const char* const at = bytes + from;
      const ByteMarks bad = (badBytes(at) | badBytes(at + kSize)) |
                            (badBytes(at + 2 * kSize) | badBytes(at + 3 * kSize));
      if (bad.mask() != 0) break;
      from += 4 * kSize;
    }
#endif
    // A byte at a time up to the next clean blocks.
    const std::size_t stop = std::min(to, from + 4 * kSize);
    while (from < stop) {
      const auto b = static_cast<unsigned char>(bytes[from]);
      if (b < 0x80) {
        if (!isAccepted(b)) return std::string_view::npos;
        ++from;
        continue;
      }
      const std::size_t size = acceptedAt(text, from);
      if (size == 0) return std::string_view::npos;
      from += size;
    }
  }
  return from;
}

Event scalarEvent(std::string_view text, bool plain, std::size_t line) {
  Event event;
  event.kind = EventKind::Scalar;
  event.line = line;
  event.text = text;
  event.plain = plain;
  return event;
}

}  // namespace

void EventSink::takeScalar(std::string_view text, bool plain, std::size_t line) {
  take(scalarEvent(text, plain, line));
}

bool EventSink::takeDirect(EventKind kind, std::size_t line) {
  if (decoder_ == nullptr) return false;
  if (kind == EventKind::MappingStart || kind == EventKind::SequenceStart) {
    takeStart(kind == EventKind::MappingStart, line);
  } else if (kind == EventKind::MappingEnd || kind == EventKind::SequenceEnd) {
    takeEnd();
  }
  return true;
}

LineParser::LineParser(std::string_view text) : text_(text) {}

bool LineParser::parse(EventSink& sink) {
  sink_ = &sink;
  push(EventKind::StreamStart, 0);
  return readLines() && finish();
}

void LineParser::push(EventKind kind, std::size_t line) {
  if (sink_->takeDirect(kind, line)) return;
  Event event;
  event.kind = kind;
  event.line = line;
  sink_->take(event);
}

void LineParser::pushTagged(std::string_view text, bool plain, std::size_t line) {
  Event event = scalarEvent(text, plain, line);
  event.tag = tag_;
  tag_ = {};
  sink_->take(event);
}

bool LineParser::open(Open kind, std::size_t column) {
  if (open_.size() >= kMostOpen) return false;
  open_.push_back({kind, column});
  if (!sink_->takeStart(kind == Open::Mapping, line_)) {
    push(kind == Open::Mapping ? EventKind::MappingStart : EventKind::SequenceStart, line_);
  }
  return true;
}

void LineParser::flushPending() {
  if (pending_ == Pending::None) return;
  // A tag read on this line is for the scalar after it.
  const std::string_view tag = std::exchange(tag_, {});
  pushScalar({}, true, pendingLine_);
  tag_ = tag;
  pending_ = Pending::None;
}

bool LineParser::checkCharacters(std::size_t upTo) {
  const std::size_t limit = std::min(text_.size(), std::max(upTo + 1, checked_ + kCheckAhead));
  const std::size_t reached = checkedUpTo(text_, checked_, limit);
  if (reached == std::string_view::npos) return false;
  checked_ = reached;
  return true;
}

void LineParser::closeInnermost(std::size_t line) {
  if (!sink_->takeEnd())
    push(open_.back().kind == Open::Mapping ? EventKind::MappingEnd : EventKind::SequenceEnd, line);
  open_.pop_back();
}

bool LineParser::binaryTag(std::size_t& at) {
  constexpr std::string_view kBinary = "!!binary ";
  if (text_.compare(at, kBinary.size(), kBinary) != 0) return false;
  tag_ = kBinaryTag;
  at += kBinary.size();
  while (at < lineEnd_ && text_[at] == ' ') ++at;
  return at < lineEnd_ && text_[at] != '#';
}

bool LineParser::finish() {
  // A text of comments and blank lines alone holds no mapping to read.
  if (!rootSeen_ || explicitKey_) return false;
  const std::size_t endLine = nextIndex_;
  // Without a final line break, the collections right of where the text
  // stops end on its last line, the others on the line after it.
  if (text_.back() != '\n') {
    const std::size_t lastLineStart = text_.rfind('\n') + 1;  // 0 when there is no break at all
    // Columns count characters: the bytes that do not continue one.
    std::size_t stopColumn = 0;
    for (std::size_t i = lastLineStart; i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++stopColumn;
    }
    while (!open_.empty() && open_.back().column > stopColumn) {
      flushPending();
      closeInnermost(endLine - 1);
    }
  }
  flushPending();
  while (!open_.empty()) closeInnermost(endLine);
  push(EventKind::DocumentEnd, endLine);
  push(EventKind::StreamEnd, endLine);
  return true;
}

bool LineParser::isEntry(std::size_t at) const {
  return text_[at] == '-' && (at + 1 == lineEnd_ || text_[at + 1] == ' ');
}

void LineParser::closeBefore(std::size_t column, bool entryHere) {
  // A collection ends at a line left of its column; an indentless sequence
  // also at a line in its own column that is not one of its entries.
  while (!open_.empty()) {
    const Collection& top = open_.back();
    const bool ends = top.column > column ||
                      (top.kind == Open::IndentlessSequence && top.column == column && !entryHere);
    if (!ends) break;
    flushPending();
    closeInnermost(line_);
  }
}

bool LineParser::passIndicator(std::size_t& at, std::size_t& column) const {
  ++at;
  ++column;
  while (at < lineEnd_ && text_[at] == ' ') {
    ++at;
    ++column;
  }
  return at == lineEnd_ || text_[at] == '#';
}

inline bool LineParser::readContentLine(std::size_t at, std::size_t column) {
  // Document markers, at the start of a line, are the full parser's.
  const char first = text_[at];
  if (column == 0 && lineEnd_ - at >= 3 && (first == '-' || first == '.') && text_[at + 1] == first &&
      text_[at + 2] == first) {
    return false;
  }
  const bool valueIndicator = text_[at] == ':' && (at + 1 == lineEnd_ || text_[at + 1] == ' ');
  // After "? key" comes its ": value", in the key's column.
  if (explicitKey_ != valueIndicator || (explicitKey_ && column != open_.back().column)) return false;
  if (open_.empty() && !rootSeen_ && (text_[at] == '{' || text_[at] == '[')) {
    // A flow collection as the whole document, as "{}".
    rootSeen_ = true;
    push(EventKind::DocumentStart, line_);
    return flowCollection(at, text_[at] == '{') && restIsComment(at);
  }
  // Mostly the line stays in the innermost collection: nothing to close.
  if (!open_.empty() && (open_.back().column > column ||
                         (open_.back().column == column && open_.back().kind == Open::IndentlessSequence))) {
    closeBefore(column, isEntry(at));
  }
  bool afterDash = false;
  if (valueIndicator) {
    if (open_.empty() || open_.back().kind != Open::Mapping || open_.back().column != column) return false;
    explicitKey_ = false;
    pending_ = Pending::KeyValue;
    pendingLine_ = line_;
    if (passIndicator(at, column)) return true;
    afterDash = true;
  }
  while (isEntry(at)) {
    if (!entry(column)) return false;
    // An entry whose value is on the lines below, or empty.
    if (passIndicator(at, column)) return true;
    afterDash = true;
  }

  if (text_[at] == '?' && (at + 1 == lineEnd_ || text_[at + 1] == ' ')) {
    if (!key(column)) return false;
    ++at;
    while (at < lineEnd_ && text_[at] == ' ') ++at;
    if (at == lineEnd_ || text_[at] == '#' || !value(at)) return false;
    explicitKey_ = true;
    return true;
  }
  Scan& scan = scan_;
  if (!tagHere(at) || !scanScalar(at, scan)) return false;
  if (scan.isKey) {
    // Mostly the next key of the innermost mapping, which key() takes as it
    // stands.
    const bool nextKey = pending_ == Pending::None && !open_.empty() && open_.back().kind == Open::Mapping &&
                         open_.back().column == column;
    if (!nextKey && !key(column)) return false;
    if (!afterDash && open_.size() == 1) sink_->rootEntry(lineStart_, line_);
    pushScalar(scan.text, scan.plain, line_);
    at = scan.end;
    while (at < lineEnd_ && text_[at] == ' ') ++at;
    if (at == lineEnd_ || text_[at] == '#') {
      pending_ = Pending::KeyValue;
      pendingLine_ = line_;
      return true;
    }
    return value(at);
  }
  // A scalar alone on its line continues one above or is out of place;
  // after "- " it is the entry's value.
  if (!afterDash) return false;
  pending_ = Pending::None;
  if (scan.isValue) return scalarValue(scan);
  return value(at);
}

bool LineParser::entry(std::size_t column) {
  if (pending_ == Pending::KeyValue) {
    // The key's value: a sequence below it, or in its own column.
    const std::size_t keyColumn = open_.back().column;
    pending_ = Pending::None;
    if (!open(column > keyColumn ? Open::BlockSequence : Open::IndentlessSequence, column)) return false;
  } else if (pending_ == Pending::EntryValue) {
    if (column > open_.back().column) {
      pending_ = Pending::None;
      if (!open(Open::BlockSequence, column)) return false;
    } else {
      flushPending();  // the entry before this one is empty
    }
  } else if (open_.empty()) {
    if (rootSeen_) return false;
    rootSeen_ = true;
    push(EventKind::DocumentStart, line_);
    if (!open(Open::BlockSequence, column)) return false;
  } else if (open_.back().kind == Open::Mapping || open_.back().column != column) {
    return false;
  }
  pending_ = Pending::EntryValue;
  pendingLine_ = line_;
  return true;
}

bool LineParser::key(std::size_t column) {
  if (pending_ == Pending::KeyValue) {
    if (column > open_.back().column) {
      pending_ = Pending::None;
      return open(Open::Mapping, column);
    }
    flushPending();  // the key before this one has no value
    return true;
  }
  if (pending_ == Pending::EntryValue) {
    if (column <= open_.back().column) return false;
    pending_ = Pending::None;
    return open(Open::Mapping, column);
  }
  if (open_.empty()) {
    if (rootSeen_) return false;
    rootSeen_ = true;
    push(EventKind::DocumentStart, line_);
    return open(Open::Mapping, column);
  }
  return open_.back().kind == Open::Mapping && open_.back().column == column;
}

// After readContentLine, which it takes in line.
bool LineParser::readLines() {
  while (next_ < text_.size()) {
    lineStart_ = next_;
    line_ = nextIndex_;
    if (!findLineEnd(lineStart_, lineEnd_)) return false;
    next_ = lineEnd_ + 1;
    nextIndex_ = line_ + 1;
    std::size_t at = lineStart_;
    if (lineStart_ == indentedLine_) {
      at = indentedContent_;
    } else {
      while (at < lineEnd_ && text_[at] == ' ') ++at;
    }
    // Blank lines and comment lines hold no token.
    if (at == lineEnd_ || text_[at] == '#') continue;
    if (!readContentLine(at, at - lineStart_)) return false;
  }
  return true;
}

}  // namespace document
