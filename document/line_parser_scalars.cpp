// The line parser's scalars: plain ones (over lines too), quoted ones with
// their escapes and folding, literal block scalars, and one-line flow
// collections of scalars.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "document/byte_block.h"
#include "document/byte_sets.h"
#include "document/line_parser.h"
#include "document/utf8_encode.h"

namespace document {

namespace {}  // namespace

bool LineParser::startsPlain(std::size_t at) const {
  const char c = text_[at];
  if (isAsciiAlnum(c) || c == '_' || c == '.' || c == '/' || c == '~' || c == '+' || c == '$') return true;
  return c == '-' && at + 1 < lineEnd_ && (isAsciiAlnum(text_[at + 1]) || text_[at + 1] == '.');
}

bool LineParser::scanQuoted(std::size_t at, Scan& scan) {
  std::size_t end = at;
  const std::size_t firstLineEnd = lineEnd_;
  if (!quoted(end, scan.text, true)) return false;
  scan.plain = false;
  std::size_t after = end;
  while (after < lineEnd_ && text_[after] == ' ') ++after;
  if (after < lineEnd_ && text_[after] == ':' && (after + 1 == lineEnd_ || text_[after + 1] == ' ')) {
    // A key over lines is the full parser's.
    if (after - at > kLongestKey || lineEnd_ != firstLineEnd) return false;
    scan.isKey = true;
    scan.isValue = false;
    scan.end = after + 1;
    return true;
  }
  scan.isKey = false;
  scan.isValue = true;
  scan.end = end;
  return true;
}

std::size_t LineParser::scanColonOrHash(std::size_t from) const {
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

inline bool LineParser::scalarValueInLine(const Scan& scan) {
  if (!scan.plain || scan.end != lineEnd_) {
    pushScalar(scan.text, scan.plain, line_);
    return restIsComment(scan.end);
  }
  // A plain value that runs to the end of its line goes on over the lines
  // below that are deeper than the collection holding it. Mostly the next
  // line is not: a look at its indentation tells.
  const std::size_t parentColumn = open_.back().column;
  const std::size_t deep = next_ + parentColumn + 1;
  const std::size_t indent = pastSpaces(next_, std::min(deep, text_.size()));
  if (indent >= text_.size() || (indent < deep && text_[indent] != '\n')) {
    // That line's first byte past its indentation, for readLines.
    if (indent < deep) {
      indentedLine_ = next_;
      indentedContent_ = indent;
    }
    pushScalar(scan.text, true, line_);
    return true;
  }
  return plainOverLines(scan, parentColumn);
}

bool LineParser::scalarValue(const Scan& scan) { return scalarValueInLine(scan); }

bool LineParser::value(std::size_t at) {
  pending_ = Pending::None;
  if (tag_.empty() && !tagHere(at)) return false;
  const char c = text_[at];
  // A tag on a collection is the full parser's.
  if (!tag_.empty() && (c == '{' || c == '[')) return false;
  if (c == '|') return blockScalar(at);
  if (c == '{' || c == '[') {
    if (!flowCollection(at, c == '{')) return false;
    return restIsComment(at);
  }
  Scan& scan = scan_;
  if (!scanScalar(at, scan) || !scan.isValue) return false;  // "a: b: c" among them
  return scalarValueInLine(scan);
}

bool LineParser::plainOverLines(const Scan& scan, std::size_t parentColumn) {
  const std::size_t firstLine = line_;
  std::size_t pos = next_;
  std::size_t index = nextIndex_;
  std::size_t breaks = 0;
  bool built = false;
  while (pos < text_.size()) {
    std::size_t at = pos;
    while (at < text_.size() && text_[at] == ' ') ++at;
    if (at == text_.size()) break;
    if (text_[at] != '\n' && at - pos <= parentColumn) {
      // The line after the scalar, its indentation known for readLines.
      indentedLine_ = pos;
      indentedContent_ = at;
      break;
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
  pushScalar(built ? std::string_view(scratch_) : scan.text, true, firstLine);
  return true;
}

bool LineParser::quoted(std::size_t& at, std::string_view& text, bool overLines) {
  const char quote = text_[at];
  const char* const line = text_.data();
  std::size_t from = at + 1;
  if (quote == '"') {
    const void* close = std::memchr(line + from, '"', lineEnd_ - from);
    if (close == nullptr) return overLines && quotedInGeneral(at, text);
    const auto end = static_cast<std::size_t>(static_cast<const char*>(close) - line);
    if (std::memchr(line + from, '\\', end - from) != nullptr) return quotedInGeneral(at, text, overLines);
    text = text_.substr(from, end - from);
    at = end + 1;
    return true;
  }
  // Single quotes: "''" stands for one quote.
  bool built = false;
  while (true) {
    const void* close = std::memchr(line + from, '\'', lineEnd_ - from);
    if (close == nullptr) return overLines && quotedInGeneral(at, text);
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
      text = std::string_view(scratch_);
    } else {
      text = text_.substr(at + 1, end - at - 1);
    }
    at = end + 1;
    return true;
  }
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The one-letter escapes and what they stand for; 0 for none.
char shortEscape(char c) {
  switch (c) {
    case '0': return '\0';
    case 'a': return '\x07';
    case 'b': return '\x08';
    case 't': return '\x09';
    case 'n': return '\x0A';
    case 'v': return '\x0B';
    case 'f': return '\x0C';
    case 'r': return '\x0D';
    case 'e': return '\x1B';
    case ' ': return ' ';
    case '"': return '"';
    case '\'': return '\'';
    case '\\': return '\\';
    default: return 0;
  }
}

}  // namespace

bool LineParser::quotedInGeneral(std::size_t& at, std::string_view& text, bool overLines) {
  const char quote = text_[at];
  scratch_.clear();
  std::size_t i = at + 1;
  // The blanks at the end of a line are dropped before a line break, those
  // that an escape gave are kept.
  std::size_t kept = 0;
  while (true) {
    if (i >= lineEnd_) {
      if (!overLines || !nextQuotedLine(i, kept)) return false;
      kept = scratch_.size();
      continue;
    }
    const char c = text_[i];
    if (c == quote) {
      if (quote == '"' || i + 1 >= lineEnd_ || text_[i + 1] != '\'') break;
      scratch_.push_back('\'');  // "''" stands for one quote
      i += 2;
      kept = scratch_.size();
      continue;
    }
    if (c != '\\' || quote != '"') {
      scratch_.push_back(c);
      ++i;
      continue;
    }
    // An escaped line break is the full parser's.
    if (i + 1 >= lineEnd_) return false;
    const char e = text_[i + 1];
    i += 2;
    kept = scratch_.size() + 1;
    if (e == '0' || shortEscape(e) != 0) {
      scratch_.push_back(shortEscape(e));
      continue;
    }
    std::size_t digits = 0;
    char32_t code = 0;
    switch (e) {
      case 'N': code = 0x85; break;
      case '_': code = 0xA0; break;
      case 'L': code = 0x2028; break;
      case 'P': code = 0x2029; break;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: return false;  // unknown: the full parser's message
    }
    if (i + digits > lineEnd_) return false;
    for (std::size_t k = 0; k < digits; ++k) {
      const int v = hexValue(text_[i + k]);
      if (v < 0) return false;
      code = code << 4 | static_cast<char32_t>(v);
    }
    i += digits;
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    char bytes[4];
    const std::size_t size = encodeUtf8(code, bytes);
    scratch_.append(bytes, size);
    kept = scratch_.size();
  }
  text = std::string_view(scratch_);
  at = i + 1;
  return true;
}

bool LineParser::nextQuotedLine(std::size_t& i, std::size_t kept) {
  // The line break folds: into a space, or into the line feeds of the empty
  // lines after it. Only lines deeper than the collection holding the
  // scalar go on with it here.
  while (scratch_.size() > kept && scratch_.back() == ' ') scratch_.pop_back();
  if (open_.empty()) return false;
  const std::size_t parentColumn = open_.back().column;
  std::size_t breaks = 0;
  std::size_t pos = lineEnd_ + 1;
  while (true) {
    if (pos >= text_.size()) return false;
    std::size_t end = 0;
    if (!findLineEnd(pos, end)) return false;
    std::size_t at = pos;
    while (at < end && text_[at] == ' ') ++at;
    ++nextIndex_;
    lineStart_ = pos;
    lineEnd_ = end;
    next_ = end + 1;
    if (at < end) {
      if (at - pos <= parentColumn) return false;
      break;
    }
    ++breaks;
    pos = end + 1;
  }
  if (breaks == 0) {
    scratch_.push_back(' ');
  } else {
    scratch_.append(breaks, '\n');
  }
  i = lineStart_;
  while (text_[i] == ' ') ++i;
  return true;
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
    if (!quoted(at, text, false)) return false;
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
  // "|", with an indentation indicator, a chomping indicator or both in
  // either order, then at most a comment.
  std::size_t i = at + 1;
  char chomp = 0;
  std::size_t increment = 0;
  const auto chompHere = [&] {
    if (i < lineEnd_ && (text_[i] == '-' || text_[i] == '+')) chomp = text_[i++];
  };
  const auto incrementHere = [&] {
    if (i < lineEnd_ && text_[i] >= '1' && text_[i] <= '9') increment = static_cast<std::size_t>(text_[i++] - '0');
  };
  chompHere();
  incrementHere();
  if (chomp == 0) chompHere();
  if (!restIsComment(i)) return false;

  // The content is every line indented as the indicator says, or else like
  // the first, whose indentation must be deeper than that of the collection
  // holding the scalar; empty lines between them are line breaks. Lines of
  // spaces alone, and leading empty lines without an indicator, are the
  // full parser's.
  const std::size_t parentColumn = open_.back().column;
  std::size_t indent = parentColumn + increment;
  std::size_t pos = next_;
  std::size_t index = nextIndex_;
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
      if (spaces != 0 || (lines == 0 && increment == 0)) return false;
      ++breaks;
      pos = end + 1;
      ++index;
      continue;
    }
    if (lines == 0 && increment == 0) {
      if (spaces <= parentColumn) return false;  // an empty scalar
      indent = spaces;
    } else if (spaces < indent) {
      // The line after the scalar, its indentation known for readLines.
      indentedLine_ = pos;
      indentedContent_ = pos + spaces;
      break;
    }
    // Each line goes in with its line break, as it stands in the text: the
    // break of a line before another is always kept.
    const std::size_t from = pos + indent;
    lastHadBreak = end < text_.size();
    const std::size_t to = end + (lastHadBreak ? 1 : 0);
    if (lines == 0 && breaks == 0) {
      firstFrom = from;
      firstTo = to;
    } else {
      if (lines == 0) {
        scratch_.clear();
      } else if (lines == 1 && firstTo != 0) {
        scratch_.assign(text_.substr(firstFrom, firstTo - firstFrom));
      }
      if (breaks != 0) scratch_.append(breaks, '\n');
      scratch_.append(text_.substr(from, to - from));
      firstTo = 0;
    }
    ++lines;
    breaks = 0;
    pos = end + 1;
    ++index;
  }
  // The last line's break goes with "-"; the empty lines after it stay
  // with "+".
  const bool dropBreak = chomp == '-' && lastHadBreak;
  std::string_view text;
  if (lines == 1 && firstTo != 0 && chomp != '+') {
    // One line is its own text.
    text = text_.substr(firstFrom, firstTo - firstFrom - (dropBreak ? 1 : 0));
  } else {
    if (lines == 0) {
      scratch_.clear();
    } else if (lines == 1 && firstTo != 0) {
      scratch_.assign(text_.substr(firstFrom, firstTo - firstFrom));
    }
    if (dropBreak) scratch_.pop_back();
    if (chomp == '+') scratch_.append(breaks, '\n');
    text = std::string_view(scratch_);
  }
  pushScalar(text, false, line_);
  next_ = std::min(pos, text_.size());
  nextIndex_ = index;
  return true;
}

}  // namespace document
