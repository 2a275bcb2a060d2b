#include "document/line_parser.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "document/byte_block.h"
#include "document/byte_sets.h"

namespace document {
namespace {

// Deeper nesting goes to the full parser, which keeps the nesting bound.
constexpr std::size_t kMostOpen = 100;
// So do longer keys: the full parser bounds the length of a key.
constexpr std::size_t kLongestKey = 1000;
// The characters are checked this far ahead at a time.
constexpr std::size_t kCheckAhead = std::size_t{64} * 1024;

// Printable ASCII or a line feed: every other byte (tabs, carriage returns,
// other controls, anything beyond ASCII, a byte order mark) is for the full
// parser.
bool isAccepted(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\n'; }

bool allAccepted(const char* from, const char* to) {
#if defined(__SSE2__)
  const auto badBytes = [](const char* bytes) {
    const ByteBlock block(bytes);
    // Bytes from 0x80 up count as below the space too.
    return block.signedBelow(0x20).except(block.equalTo<'\n'>()) | block.equalTo<0x7F>();
  };
  constexpr std::size_t kSize = ByteBlock::kSize;
  for (; static_cast<std::size_t>(to - from) >= 4 * kSize; from += 4 * kSize) {
    const ByteMarks bad = (badBytes(from) | badBytes(from + kSize)) |
                          (badBytes(from + 2 * kSize) | badBytes(from + 3 * kSize));
    if (bad.mask() != 0) return false;
  }
#endif
  for (; from < to; ++from) {
    if (!isAccepted(static_cast<unsigned char>(*from))) return false;
  }
  return true;
}

}  // namespace

LineParser::LineParser(std::string_view text) : text_(text) {}

bool LineParser::parse(EventSink& sink) {
  sink_ = &sink;
  push(EventKind::StreamStart, 0);
  return readLines() && finish();
}

void LineParser::push(EventKind kind, std::size_t line) {
  Event event;
  event.kind = kind;
  event.line = line;
  sink_->take(event);
}

void LineParser::pushScalar(std::string_view text, bool plain, std::size_t line) {
  sink_->takeScalar(text, plain, line);
}

bool LineParser::open(Open kind, std::size_t column) {
  if (open_.size() >= kMostOpen) return false;
  open_.push_back({kind, column});
  push(kind == Open::Mapping ? EventKind::MappingStart : EventKind::SequenceStart, line_);
  return true;
}

void LineParser::flushPending() {
  if (pending_ == Pending::None) return;
  pushScalar({}, true, pendingLine_);
  pending_ = Pending::None;
}

bool LineParser::checkCharacters(std::size_t upTo) {
  const std::size_t limit = std::min(text_.size(), std::max(upTo + 1, checked_ + kCheckAhead));
  if (!allAccepted(text_.data() + checked_, text_.data() + limit)) return false;
  checked_ = limit;
  return true;
}

bool LineParser::findLineEnd(std::size_t pos, std::size_t& end) {
  const void* lineFeed = std::memchr(text_.data() + pos, '\n', text_.size() - pos);
  end = lineFeed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text_.data())
                            : text_.size();
  return end < checked_ || checkCharacters(end);
}

void LineParser::closeInnermost(std::size_t line) {
  push(open_.back().kind == Open::Mapping ? EventKind::MappingEnd : EventKind::SequenceEnd, line);
  open_.pop_back();
}

bool LineParser::readLines() {
  while (next_ < text_.size()) {
    // The texts built for the lines before are no longer needed.
    arena_.reset();
    lineStart_ = next_;
    line_ = nextIndex_;
    if (!findLineEnd(lineStart_, lineEnd_)) return false;
    next_ = lineEnd_ + 1;
    nextIndex_ = line_ + 1;
    std::size_t at = lineStart_;
    while (at < lineEnd_ && text_[at] == ' ') ++at;
    // Blank lines and comment lines hold no token.
    if (at == lineEnd_ || text_[at] == '#') continue;
    if (!readContentLine(at, at - lineStart_)) return false;
  }
  return true;
}

bool LineParser::finish() {
  // A text of comments and blank lines alone holds no mapping to read.
  if (!rootSeen_) return false;
  const std::size_t endLine = nextIndex_;
  // Without a final line break, the collections right of where the text
  // stops end on its last line, the others on the line after it.
  if (text_.back() != '\n') {
    const std::size_t lastLineStart = text_.rfind('\n') + 1;  // 0 when there is no break at all
    const std::size_t stopColumn = text_.size() - lastLineStart;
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

bool LineParser::readContentLine(std::size_t at, std::size_t column) {
  // Document markers, at the start of a line, are the full parser's.
  if (column == 0 && lineEnd_ - at >= 3 && (text_.compare(at, 3, "---") == 0 || text_.compare(at, 3, "...") == 0)) {
    return false;
  }
  closeBefore(column, isEntry(at));
  bool afterDash = false;
  while (isEntry(at)) {
    if (!entry(column)) return false;
    ++at;
    ++column;
    while (at < lineEnd_ && text_[at] == ' ') {
      ++at;
      ++column;
    }
    // An entry whose value is on the lines below, or empty.
    if (at == lineEnd_ || text_[at] == '#') return true;
    afterDash = true;
  }

  Scan scan;
  if (!scanScalar(at, scan)) return false;
  if (scan.isKey) {
    if (!key(column)) return false;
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

bool LineParser::startsPlain(std::size_t at) const {
  const char c = text_[at];
  if (isAsciiAlnum(c) || c == '_' || c == '.' || c == '/' || c == '~' || c == '+' || c == '$') return true;
  return c == '-' && at + 1 < lineEnd_ && (isAsciiAlnum(text_[at + 1]) || text_[at + 1] == '.');
}

bool LineParser::scanScalar(std::size_t at, Scan& scan) {
  scan = Scan{};
  const char c = text_[at];
  if (c == '"' || c == '\'') {
    std::size_t end = at;
    if (!quoted(end, scan.text)) return false;
    scan.plain = false;
    std::size_t after = end;
    while (after < lineEnd_ && text_[after] == ' ') ++after;
    if (after < lineEnd_ && text_[after] == ':' && (after + 1 == lineEnd_ || text_[after + 1] == ' ')) {
      if (after - at > kLongestKey) return false;
      scan.isKey = true;
      scan.end = after + 1;
      return true;
    }
    scan.isValue = true;
    scan.end = end;
    return true;
  }
  if (!startsPlain(at)) return true;  // neither: a block scalar, a flow collection, or for the full parser
  // Up to ": " (a key), " #" (a comment) or the end of the line.
  std::size_t i = at + 1;
  while (true) {
    i = nextColonOrHash(i);
    if (i == lineEnd_) break;
    if (text_[i] == ':') {
      if (i + 1 == lineEnd_ || text_[i + 1] == ' ') break;
    } else if (text_[i - 1] == ' ') {
      break;
    }
    ++i;
  }
  std::size_t contentEnd = i;
  while (text_[contentEnd - 1] == ' ') --contentEnd;
  scan.text = text_.substr(at, contentEnd - at);
  scan.plain = true;
  if (i < lineEnd_ && text_[i] == ':') {
    if (i - at > kLongestKey) return false;
    scan.isKey = true;
    scan.end = i + 1;
  } else {
    scan.isValue = true;
    scan.end = i;
  }
  return true;
}

std::size_t LineParser::nextColonOrHash(std::size_t from) const {
  const char* const bytes = text_.data();
#if defined(__SSE2__)
  // A block at a time while it lies within the text; the line's own break
  // is among the stops.
  while (from + ByteBlock::kSize <= text_.size()) {
    const unsigned mask = ByteBlock(bytes + from).equalTo<':', '#', '\n'>().mask();
    if (mask != 0) return std::min(from + static_cast<std::size_t>(__builtin_ctz(mask)), lineEnd_);
    from += ByteBlock::kSize;
  }
#endif
  while (from < lineEnd_ && bytes[from] != ':' && bytes[from] != '#') ++from;
  return std::min(from, lineEnd_);
}

bool LineParser::restIsComment(std::size_t at) const {
  std::size_t i = at;
  while (i < lineEnd_ && text_[i] == ' ') ++i;
  return i == lineEnd_ || (text_[i] == '#' && text_[i - 1] == ' ');
}

bool LineParser::value(std::size_t at) {
  pending_ = Pending::None;
  const char c = text_[at];
  if (c == '|') return blockScalar(at);
  if (c == '{' || c == '[') {
    if (!flowCollection(at, c == '{')) return false;
    return restIsComment(at);
  }
  Scan scan;
  if (!scanScalar(at, scan) || !scan.isValue) return false;  // "a: b: c" among them
  return scalarValue(scan);
}

bool LineParser::scalarValue(const Scan& scan) {
  if (!scan.plain || scan.end != lineEnd_) {
    pushScalar(scan.text, scan.plain, line_);
    return restIsComment(scan.end);
  }
  // A plain value that runs to the end of its line goes on over the lines
  // below that are deeper than the collection holding it.
  const std::size_t parentColumn = open_.back().column;
  const std::size_t firstLine = line_;
  std::size_t pos = next_;
  std::size_t index = nextIndex_;
  std::size_t breaks = 0;
  bool built = false;
  while (pos < text_.size()) {
    std::size_t at = pos;
    while (at < text_.size() && text_[at] == ' ') ++at;
    if (at == text_.size()) break;
    if (text_[at] != '\n') {
      if (at - pos <= parentColumn) break;  // the line after the scalar
    }
    std::size_t end = 0;
    if (!findLineEnd(pos, end)) return false;
    if (at == end) {
      ++breaks;
      pos = end + 1;
      ++index;
      continue;
    }
    // A comment or a ": " here is the full parser's.
    lineEnd_ = end;
    const char c = text_[at];
    if (c == '#' || (c == ':' && (at + 1 == end || text_[at + 1] == ' '))) return false;
    std::size_t i = at + 1;
    while (true) {
      i = nextColonOrHash(i);
      if (i == end) break;
      if (text_[i] == ':' ? i + 1 == end || text_[i + 1] == ' ' : text_[i - 1] == ' ') return false;
      ++i;
    }
    std::size_t contentEnd = end;
    while (text_[contentEnd - 1] == ' ') --contentEnd;
    if (!built) {
      scratch_.assign(scan.text);
      built = true;
    }
    if (breaks == 0) {
      scratch_.push_back(' ');
    } else {
      scratch_.append(breaks, '\n');
    }
    scratch_.append(text_.substr(at, contentEnd - at));
    breaks = 0;
    pos = std::min(end + 1, text_.size());
    ++index;
    next_ = pos;
    nextIndex_ = index;
  }
  pushScalar(built ? arena_.store(scratch_) : scan.text, true, firstLine);
  return true;
}

bool LineParser::quoted(std::size_t& at, std::string_view& text) {
  const char quote = text_[at];
  const char* const line = text_.data();
  std::size_t from = at + 1;
  if (quote == '"') {
    const void* close = std::memchr(line + from, '"', lineEnd_ - from);
    if (close == nullptr) return false;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(close) - line);
    // Escapes are the full parser's.
    if (std::memchr(line + from, '\\', end - from) != nullptr) return false;
    text = text_.substr(from, end - from);
    at = end + 1;
    return true;
  }
  // Single quotes: "''" stands for one quote.
  bool built = false;
  while (true) {
    const void* close = std::memchr(line + from, '\'', lineEnd_ - from);
    if (close == nullptr) return false;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(close) - line);
    if (end + 1 < lineEnd_ && text_[end + 1] == '\'') {
      if (!built) {
        scratch_.clear();
        built = true;
      }
      scratch_.append(text_.substr(from, end + 1 - from));
      from = end + 2;
      continue;
    }
    if (built) {
      scratch_.append(text_.substr(from, end - from));
      text = arena_.store(scratch_);
    } else {
      text = text_.substr(at + 1, end - at - 1);
    }
    at = end + 1;
    return true;
  }
}

bool LineParser::flowCollection(std::size_t& at, bool mapping) {
  const char close = mapping ? '}' : ']';
  if (open_.size() >= kMostOpen) return false;
  push(mapping ? EventKind::MappingStart : EventKind::SequenceStart, line_);
  ++at;
  while (at < lineEnd_ && text_[at] == ' ') ++at;
  if (at < lineEnd_ && text_[at] == close) {
    ++at;
    push(mapping ? EventKind::MappingEnd : EventKind::SequenceEnd, line_);
    return true;
  }
  while (true) {
    if (mapping && !flowScalar(at, true)) return false;
    if (!flowScalar(at, false)) return false;
    if (at < lineEnd_ && text_[at] == ',') {
      ++at;
      while (at < lineEnd_ && text_[at] == ' ') ++at;
      if (at < lineEnd_ && text_[at] == close) return false;  // a trailing comma
      continue;
    }
    if (at < lineEnd_ && text_[at] == close) {
      ++at;
      push(mapping ? EventKind::MappingEnd : EventKind::SequenceEnd, line_);
      return true;
    }
    return false;
  }
}

bool LineParser::flowScalar(std::size_t& at, bool key) {
  if (at >= lineEnd_) return false;
  const std::size_t start = at;
  const char c = text_[at];
  std::string_view text;
  bool plain = false;
  if (c == '"' || c == '\'') {
    if (!quoted(at, text)) return false;
    while (at < lineEnd_ && text_[at] == ' ') ++at;
  } else {
    if (!startsPlain(at)) return false;
    // Up to a flow indicator, or ": " after a key. Any other ":" and any
    // comment (the collection would go on past this line) are the full
    // parser's.
    std::size_t i = at + 1;
    for (; i < lineEnd_; ++i) {
      const char b = text_[i];
      if (isFlowIndicator(b)) break;
      if (b == '?') return false;  // ends a plain scalar in flow context
      if (b == ':') {
        if (key && i + 1 < lineEnd_ && text_[i + 1] == ' ') break;
        return false;
      }
      if (b == '#' && text_[i - 1] == ' ') return false;
    }
    if (i == lineEnd_) return false;
    std::size_t contentEnd = i;
    while (text_[contentEnd - 1] == ' ') --contentEnd;
    text = text_.substr(at, contentEnd - at);
    plain = true;
    at = i;
  }
  if (key) {
    if (at >= lineEnd_ || text_[at] != ':' || at + 1 == lineEnd_ || text_[at + 1] != ' ') return false;
    if (at - start > kLongestKey) return false;
    at += 2;
    while (at < lineEnd_ && text_[at] == ' ') ++at;
  } else if (at >= lineEnd_ || (text_[at] != ',' && text_[at] != ']' && text_[at] != '}')) {
    return false;
  }
  pushScalar(text, plain, line_);
  return true;
}

bool LineParser::blockScalar(std::size_t at) {
  // "|" or "|-", then at most a comment: other headers are the full parser's.
  std::size_t i = at + 1;
  const bool strip = i < lineEnd_ && text_[i] == '-';
  if (strip) ++i;
  if (!restIsComment(i)) return false;

  // The content is every line indented like the first, whose indentation
  // must be deeper than that of the collection holding the scalar; empty
  // lines between them are line breaks. Leading empty lines and lines of
  // spaces alone are the full parser's.
  const std::size_t parentColumn = open_.back().column;
  std::size_t pos = next_;
  std::size_t index = nextIndex_;
  std::size_t indent = 0;
  std::size_t lines = 0;
  std::size_t breaks = 0;
  std::size_t firstFrom = 0;
  std::size_t firstTo = 0;
  bool lastHadBreak = false;
  while (pos < text_.size()) {
    std::size_t end = 0;
    if (!findLineEnd(pos, end)) return false;
    std::size_t spaces = 0;
    while (pos + spaces < end && text_[pos + spaces] == ' ') ++spaces;
    if (pos + spaces == end) {
      if (spaces != 0 || lines == 0) return false;
      ++breaks;
      pos = end + 1;
      ++index;
      continue;
    }
    if (lines == 0) {
      if (spaces <= parentColumn) return false;  // an empty scalar
      indent = spaces;
    } else if (spaces < indent) {
      break;  // the line after the scalar
    }
    const std::size_t from = pos + indent;
    if (lines == 0) {
      firstFrom = from;
      firstTo = end;
    } else {
      if (lines == 1) scratch_.assign(text_.substr(firstFrom, firstTo - firstFrom));
      scratch_.append(1 + breaks, '\n');
      scratch_.append(text_.substr(from, end - from));
    }
    ++lines;
    breaks = 0;
    lastHadBreak = end < text_.size();
    pos = end + 1;
    ++index;
  }
  if (lines == 0) return false;
  const bool finalBreak = !strip && lastHadBreak;
  std::string_view text;
  if (lines == 1) {
    // One line is its own text, with the line feed after it when kept.
    text = text_.substr(firstFrom, firstTo - firstFrom + (finalBreak ? 1 : 0));
  } else {
    if (finalBreak) scratch_.push_back('\n');
    text = arena_.store(scratch_);
  }
  pushScalar(text, false, line_);
  next_ = pos;
  nextIndex_ = index;
  return true;
}

}  // namespace document
