// Token stage: the scalars, block, quoted and plain. Each is read a line at
// a time: a run over the line's bytes, then the line break and what it
// folds into.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "document/byte_sets.h"
#include "document/messages.h"
#include "document/scanner.h"
#include "document/scanner_runs.h"
#include "document/utf8_encode.h"

namespace document {

namespace {

using scanner_runs::charWidth;
using scanner_runs::kByteClasses;
using scanner_runs::kLookLine;
using scanner_runs::kLookPlainBlock;
using scanner_runs::kLookPlainFlow;
using scanner_runs::kLookQuoted;
using scanner_runs::kNonAscii;
using scanner_runs::RunKind;
using scanner_runs::Sixteen;
using scanner_runs::sixteen;
using scanner_runs::skipOrdinary;

void appendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encodeUtf8(c, bytes));
}

// Line folding: a single line feed between two lines becomes a space, more
// line breaks are kept less the first; other breaks are kept as they are.
void fold(std::string& out, std::string& leadingBreak, std::string& trailingBreaks) {
  if (!leadingBreak.empty() && leadingBreak[0] == '\n') {
    if (trailingBreaks.empty()) {
      out += ' ';
    } else {
      out += trailingBreaks;
    }
  } else {
    out += leadingBreak;
    out += trailingBreaks;
  }
  leadingBreak.clear();
  trailingBreaks.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// Block scalars

bool Scanner::scanBlockScalar(Token& token, bool literal) {
  token.style = literal ? ScalarStyle::Literal : ScalarStyle::Folded;
  advance(1);
  int chomping = 0;
  long increment = 0;
  if (!scanBlockScalarHeader(chomping, increment)) return false;

  long indent = 0;
  if (increment > 0) indent = indent_ >= 0 ? indent_ + increment : increment;

  scratch_.clear();
  breaks_.clear();
  trailing_.clear();
  if (!scanBlockScalarBreaks(indent, trailing_)) return false;

  bool leadingBlank = false;
  while (static_cast<long>(mark_.column) == indent && !atEnd()) {
    // At the start of a line with content.
    bool trailingBlank = isBlank();
    if (!literal && !breaks_.empty() && breaks_[0] == '\n' && !leadingBlank && !trailingBlank) {
      if (trailing_.empty()) scratch_ += ' ';
      breaks_.clear();
    } else {
      scratch_ += breaks_;
      breaks_.clear();
    }
    scratch_ += trailing_;
    trailing_.clear();
    leadingBlank = isBlank();

    std::size_t lineStart = pos_;
    skipToBreak();
    scratch_.append(view(lineStart, pos_));
    readLine(breaks_);
    if (!scanBlockScalarBreaks(indent, trailing_)) return false;
  }

  if (chomping != -1) scratch_ += breaks_;
  if (chomping == 1) scratch_ += trailing_;
  token.value = arena_.store(scratch_);
  return true;
}

// The indicators after "|" or ">", in either order, and the rest of their
// line: chomping -1 (strip), 0 (clip) or +1 (keep), and the indentation
// increment, 0 where none is given.
bool Scanner::scanBlockScalarHeader(int& chomping, long& increment) {
  auto scanChomping = [&] {
    if (at(0) == '+' || at(0) == '-') {
      chomping = at(0) == '+' ? 1 : -1;
      advance(1);
      return true;
    }
    return false;
  };
  auto scanIncrement = [&] {
    if (!isAsciiDigit(at(0))) return true;
    if (at(0) == '0') return fail(messages::kIndentationIndicatorZero);
    increment = at(0) - '0';
    advance(1);
    return true;
  };
  if (scanChomping()) {
    if (!scanIncrement()) return false;
  } else if (isAsciiDigit(at(0))) {
    if (!scanIncrement()) return false;
    scanChomping();
  }

  while (isBlank()) advance(1);
  if (at(0) == '#') skipToBreak();
  if (!isBreakOrEnd()) return fail(messages::kExpectedCommentOrBreak);
  if (isBreak()) skipLine();
  return true;
}

// Passes over the indentation and the empty lines before a line of content,
// and finds the content column when no indicator gave it.
bool Scanner::scanBlockScalarBreaks(long& indent, std::string& breaks) {
  long maxIndent = 0;
  while (true) {
    while ((indent == 0 || static_cast<long>(mark_.column) < indent) && at(0) == ' ') advance(1);
    maxIndent = std::max(maxIndent, static_cast<long>(mark_.column));
    if ((indent == 0 || static_cast<long>(mark_.column) < indent) && at(0) == '\t') {
      return fail(messages::kTabInIndentation);
    }
    if (!isBreak()) break;
    readLine(breaks);
  }
  if (indent == 0) indent = std::max({maxIndent, indent_ + 1, 1L});
  return true;
}

// ---------------------------------------------------------------------------
// Quoted scalars

bool Scanner::scanFlowScalar(Token& token, bool single) {
  token.style = single ? ScalarStyle::SingleQuoted : ScalarStyle::DoubleQuoted;
  const unsigned char quote = single ? '\'' : '"';
  advance(1);

  // Until an escape or a line break needs the text built, it is a view of
  // the buffer.
  const std::size_t valueStart = pos_;
  bool built = false;
  breaks_.clear();
  trailing_.clear();

  while (true) {
    if (mark_.column == 0 && isDocumentIndicator()) return fail(messages::kUnexpectedDocumentIndicator);
    if (atEnd()) return fail(messages::kUnexpectedEndOfStream);
    const std::size_t runStart = pos_;
    const std::size_t contentEnd = scanQuotedRun(single);

    // The run stops at a quote, an escape, a line break or the end.
    const unsigned char c = at(0);
    if (c == quote && (!single || at(1) != '\'')) {
      if (built) scratch_.append(view(runStart, pos_));
      break;  // the closing quote
    }
    if (c == 0) return fail(messages::kUnexpectedEndOfStream);
    // The text up to here; before a line break, less the blanks at the end
    // of the line.
    const bool lineBreak = c != quote && c != '\\';
    const std::size_t upTo = lineBreak ? contentEnd : pos_;
    if (built) {
      scratch_.append(view(runStart, upTo));
    } else {
      scratch_.assign(view(valueStart, upTo));
      built = true;
    }
    if (c == quote) {
      scratch_ += '\'';  // "''" inside single quotes
      advance(2);
      continue;
    }
    if (lineBreak) {
      readLine(breaks_);
    } else if (isBreak(1)) {
      // An escaped line break joins the lines without a space.
      advance(1);
      skipLine();
    } else {
      if (!scanEscape(scratch_)) return false;
      continue;
    }
    foldQuotedBreaks();
  }

  token.value = built ? arena_.store(scratch_) : view(valueStart, pos_);
  advance(1);  // the closing quote
  return true;
}

// The rest of a line of a quoted scalar, up to a quote, an escape or a line
// break (or the end of the text): moves the reading position there and
// returns the end of the content, which takes in blanks unless a line break
// follows them.
std::size_t Scanner::scanQuotedRun(bool single) {
  const unsigned char quote = single ? '\'' : '"';
  const std::size_t runStart = pos_;
  std::size_t i = pos_;
  std::size_t contentEnd = pos_;
  std::size_t continuationBytes = 0;
  while (true) {
    if (kByteBlocks && i + 16 <= available_ &&
        (single ? skipOrdinary<RunKind::SingleQuoted>(data_, i, contentEnd)
                : skipOrdinary<RunKind::DoubleQuoted>(data_, i, contentEnd))) {
      continue;
    }
    if (i >= available_ && slowAt(i) == 0) break;
    auto b = static_cast<unsigned char>(data_[i]);
    if (isSpaceOrTab(b)) {
      ++i;
      continue;
    }
    if ((kByteClasses[b] & kLookQuoted) != 0) {
      if (b == quote || (b == '\\' && !single)) break;
      if ((kByteClasses[b] & kLookLine) != 0 && isBreakAt(i)) break;
    }
    std::size_t width = charWidth(b);
    continuationBytes += width - 1;
    i += width;
    contentEnd = i;
  }
  mark_.column += i - runStart - continuationBytes;
  pos_ = i;
  return contentEnd;
}

// Passes over the blanks and line breaks after a line of a quoted scalar,
// and folds the breaks passed into the text.
void Scanner::foldQuotedBreaks() {
  while (isBlank() || isBreak()) {
    if (isBlank()) {
      advance(1);
    } else {
      readLine(trailing_);
    }
  }
  fold(scratch_, breaks_, trailing_);
}

bool Scanner::scanEscape(std::string& out) {
  std::size_t codeLength = 0;
  switch (at(1)) {
    case '0': out += '\0'; break;
    case 'a': out += '\x07'; break;
    case 'b': out += '\x08'; break;
    case 't':
    case '\t': out += '\x09'; break;
    case 'n': out += '\x0A'; break;
    case 'v': out += '\x0B'; break;
    case 'f': out += '\x0C'; break;
    case 'r': out += '\x0D'; break;
    case 'e': out += '\x1B'; break;
    case ' ': out += ' '; break;
    case '"': out += '"'; break;
    case '\'': out += '\''; break;
    case '\\': out += '\\'; break;
    case 'N': appendUtf8(out, 0x85); break;
    case '_': appendUtf8(out, 0xA0); break;
    case 'L': appendUtf8(out, 0x2028); break;
    case 'P': appendUtf8(out, 0x2029); break;
    case 'x': codeLength = 2; break;
    case 'u': codeLength = 4; break;
    case 'U': codeLength = 8; break;
    default: return fail(messages::kUnknownEscape);
  }
  advance(2);
  if (codeLength == 0) return true;
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < codeLength; ++k) {
    if (!isHexDigit(at(k))) return fail(messages::kExpectedHexNumber);
    value = (value << 4) + hexDigitValue(at(k));
  }
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return fail(messages::kInvalidUnicodeEscape);
  }
  appendUtf8(out, value);
  advance(codeLength);
  return true;
}

// ---------------------------------------------------------------------------
// Plain scalars

bool Scanner::scanPlainScalar(Token& token) {
  token.style = ScalarStyle::Plain;
  const long indent = indent_ + 1;
  const bool flow = flowLevel() > 0;

  // The text stays a view of the buffer until a line is folded into it.
  const std::size_t valueStart = pos_;
  std::size_t valueEnd = pos_;
  bool built = false;
  bool ranOverLines = false;
  trailing_.clear();

  while (true) {
    const std::size_t runStart = pos_;
    bool ended = false;
    const std::size_t contentEnd = scanPlainRun(flow, ended);
    if (built) {
      scratch_.append(view(runStart, contentEnd));
    } else {
      valueEnd = contentEnd;
    }
    if (ended || !isBreak()) break;

    // The first break is looked at again only if the text goes on.
    const std::size_t firstBreak = pos_;
    if (!scanPlainBreaks(indent)) return false;
    ranOverLines = true;
    if (!flow && static_cast<long>(mark_.column) < indent) break;
    if (!plainGoesOn(flow)) break;
    if (!built) {
      scratch_.assign(view(valueStart, valueEnd));
      built = true;
    }
    if (static_cast<unsigned char>(data_[firstBreak]) == 0xE2) {
      breaks_.assign(data_ + firstBreak, 3);  // U+2028 or U+2029, kept
    } else {
      breaks_.assign(1, '\n');
    }
    fold(scratch_, breaks_, trailing_);
  }

  token.value = built ? arena_.store(scratch_) : view(valueStart, valueEnd);
  // A key may begin after a plain scalar that ran over several lines.
  if (ranOverLines) simpleKeyAllowed_ = true;
  return true;
}

// The rest of a line of a plain scalar from the reading position, whose
// first character is content: content and the blanks between it, up to a
// line break, ": ", " #" or (inside flow) an indicator. Moves the reading
// position there and returns the end of the content; ended tells that the
// scalar ends there, not at a line break or the end of the text.
std::size_t Scanner::scanPlainRun(bool flow, bool& ended) {
  const std::uint8_t look = flow ? kLookPlainFlow : kLookPlainBlock;
  const std::size_t runStart = pos_;
  std::size_t i = pos_ + charWidth(at(0));
  std::size_t continuationBytes = i - runStart - 1;
  // Most plain scalars are short: only a long one is worth the blocks.
  std::size_t blocksFrom = runStart + 8;
  // Their ordinary ASCII bytes go first, up to the first blank or byte
  // that needs a closer look: sixteen at once where the text allows, else
  // one table test each.
  if (kByteBlocks && i + 16 <= available_) {
    Sixteen block = flow ? sixteen<RunKind::PlainFlow>(data_ + i) : sixteen<RunKind::PlainBlock>(data_ + i);
    unsigned stops = block.special | block.blank;
    i += stops == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(stops));
  } else {
    const std::uint8_t stop = look | kNonAscii;
    const std::size_t byteRunEnd = std::min(blocksFrom, available_);
    while (i < byteRunEnd && (kByteClasses[static_cast<unsigned char>(data_[i])] & stop) == 0) ++i;
  }
  std::size_t contentEnd = i;
  ended = false;
  while (true) {
    if (i >= blocksFrom) {
      if (kByteBlocks && i + 16 <= available_ &&
          (flow ? skipOrdinary<RunKind::PlainFlow>(data_, i, contentEnd)
                : skipOrdinary<RunKind::PlainBlock>(data_, i, contentEnd))) {
        continue;
      }
      blocksFrom = i + 1;
    }
    if (i >= available_ && slowAt(i) == 0) break;
    auto b = static_cast<unsigned char>(data_[i]);
    if ((kByteClasses[b] & look) == 0) {
      if (b < 0x80) {
        contentEnd = ++i;
        continue;
      }
    } else if (isSpaceOrTab(b)) {
      ++i;
      continue;
    } else if (const PlainStop stop = plainStopAt(i, b); stop != PlainStop::None) {
      ended = stop == PlainStop::ScalarEnd;
      break;
    }
    std::size_t width = charWidth(b);
    i += width;
    continuationBytes += width - 1;
    contentEnd = i;
  }
  mark_.column += i - runStart - continuationBytes;
  pos_ = i;
  return contentEnd;
}

// What a byte of a plain scalar's run that needs a closer look (and is not
// blank) is: "#" after a blank and ":" before one end the scalar, as a flow
// indicator does wherever it is looked at, and a line break ends the line.
Scanner::PlainStop Scanner::plainStopAt(std::size_t i, unsigned char b) {
  if (b == '#') return isSpaceOrTab(static_cast<unsigned char>(data_[i - 1])) ? PlainStop::ScalarEnd : PlainStop::None;
  if (b == ':') return isBlankOrEndAt(i + 1) ? PlainStop::ScalarEnd : PlainStop::None;
  if ((kByteClasses[b] & kLookLine) != 0) return isBreakAt(i) ? PlainStop::LineEnd : PlainStop::None;
  return PlainStop::ScalarEnd;  // a flow indicator
}

// Passes over the line break at the reading position, the empty lines
// after it, whose breaks go to trailing_, and the indentation of the next
// line, where a tab must not stand left of the content column.
bool Scanner::scanPlainBreaks(long indent) {
  skipLine();
  while (true) {
    std::size_t j = pos_;
    unsigned char b = byteAt(j);
    while (b == ' ') b = byteAt(++j);
    mark_.column += j - pos_;
    pos_ = j;
    if (b == '\t') {
      if (static_cast<long>(mark_.column) < indent) return fail(messages::kTabViolatesIndentation);
      advance(1);
      continue;
    }
    if ((kByteClasses[b] & kLookLine) == 0 || !isBreak()) return true;
    readLine(trailing_);
  }
}

// Whether the line the reading position stands on, past its indentation,
// goes on with the plain scalar of the lines above: not if it is a document
// marker, a comment or the end, or begins with ": " or (inside flow) a flow
// indicator.
bool Scanner::plainGoesOn(bool flow) {
  if (mark_.column == 0 && isDocumentIndicator()) return false;
  const unsigned char c = at(0);
  return !(c == '#' || isBlankOrEnd() || (c == ':' && isBlankOrEnd(1)) || (flow && endsPlainInFlow(c)));
}

}  // namespace document
