#include "document/scalar_style.h"

// Every string is looked at once, byte by byte with a table, to gather what
// the style rules ask (TextFacts); only bytes that matter to a rule stop the
// scan, and only non-ASCII bytes are decoded. The chosen style then writes
// whole runs of bytes between the characters it treats specially.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "document/base64.h"
#include "document/byte_block.h"
#include "document/byte_sets.h"
#include "document/float_format.h"
#include "document/resolver.h"
#include "document/utf8_decode.h"

namespace document {

namespace {

using scalar_shortcuts::hasTwoPoints;
using scalar_shortcuts::isPlainKey;
using scalar_shortcuts::isSimplePlain;
using scalar_shortcuts::kMaxSimpleKeyBytes;

enum class WrittenStyle : unsigned char { Plain, SingleQuoted, DoubleQuoted, Literal };

// Lines are folded only once they hold more than this many characters.
constexpr std::size_t kLineWidth = 80;
// A binary encoding of this many characters or more goes into pieces of
// this length, one per line of a literal block.
constexpr std::size_t kBinaryPiece = 70;
constexpr std::size_t kBinaryTagBytes = 8;  // "!!binary"

bool isPrintable(char32_t c) {
  return c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
}

bool isLineBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
bool isLineSeparatorAt(std::string_view text, std::size_t pos) {
  return text.size() - pos >= 3 && text[pos] == '\xE2' && text[pos + 1] == '\x80' &&
         (text[pos + 2] == '\xA8' || text[pos + 2] == '\xA9');
}

// In valid UTF-8: whether a line break ends just before pos.
bool lineBreakBefore(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  const char b = text[pos - 1];
  if (b == '\n' || b == '\r') return true;
  if (pos >= 2 && b == '\x85' && text[pos - 2] == '\xC2') return true;
  return pos >= 3 && isLineSeparatorAt(text, pos - 3);
}

bool isFirstIndicator(char c) {
  switch (c) {
    case '!':
    case '"':
    case '#':
    case '%':
    case '&':
    case '\'':
    case '*':
    case ',':
    case '>':
    case '@':
    case '[':
    case ']':
    case '`':
    case '{':
    case '|':
    case '}': return true;
    default: return false;
  }
}

// Bytes that the fact scan stops at: ASCII controls (LF and CR among
// them), DEL, every non-ASCII byte, and the characters that an indicator
// rule looks at. Spaces matter only next to a line break, which stops the
// scan itself.
constexpr std::array<bool, 256> makeNotableBytes() {
  std::array<bool, 256> notable{};
  for (std::size_t b = 0; b < 0x20; ++b) notable[b] = true;
  for (std::size_t b = 0x7F; b < 0x100; ++b) notable[b] = true;
  for (const char c : {':', '#', '\''}) notable[static_cast<unsigned char>(c)] = true;
  return notable;
}
constexpr std::array<bool, 256> kNotableBytes = makeNotableBytes();

// The first notable byte of text from `from` on, or text.size(). Most texts
// hold few notable bytes; SSE2, where there is SSE2, passes 16 at a time.
[[gnu::always_inline]] inline std::size_t findNotable(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  // Signed: the controls and every byte from 0x80 up are below the space.
  const auto notable = [](const char* bytes) {
    const ByteBlock block(bytes);
    return (block.signedBelow(0x20) | block.equalTo<0x7F, ':', '#', '\''>()).mask();
  };
  if (n >= ByteBlock::kSize) {
    for (; from + ByteBlock::kSize <= n; from += ByteBlock::kSize) {
      const unsigned mask = notable(text.data() + from);
      if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
    if (from >= n) return n;
    // The rest within the last sixteen bytes, the ones before it left out.
    const std::size_t lastBlock = n - ByteBlock::kSize;
    const unsigned mask = notable(text.data() + lastBlock) >> (from - lastBlock);
    return mask != 0 ? from + static_cast<std::size_t>(std::countr_zero(mask)) : n;
  }
#endif
  while (from < n && !kNotableBytes[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

// ASCII bytes that a double-quoted scalar holds as they are.
constexpr std::array<bool, 128> makeDoubleQuotedPlainBytes() {
  std::array<bool, 128> plain{};
  for (std::size_t b = 0x21; b < 0x7F; ++b) plain[b] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}
constexpr std::array<bool, 128> kDoubleQuotedPlainBytes = makeDoubleQuotedPlainBytes();

// What the style rules and the writing of a text ask of it, gathered in one
// pass. When valid is false the scan stopped early and nothing else holds.
struct TextFacts {
  bool valid = true;  // UTF-8
  bool ascii = true;
  bool hasLineFeed = false;
  bool hasLineBreak = false;
  bool hasLineSeparator = false;  // U+2028 or U+2029
  bool hasApostrophe = false;
  bool allPrintable = true;
  bool spaceBeforeBreak = false;
  bool breakBeforeSpace = false;
  bool plainIndicator = false;  // a pattern that a plain scalar cannot show
};

TextFacts analyze(std::string_view text) {
  TextFacts facts;
  const std::size_t n = text.size();
  if (n == 0) return facts;
  if (text.starts_with("---") || text.starts_with("...")) facts.plainIndicator = true;
  const char first = text[0];
  if (isFirstIndicator(first)) facts.plainIndicator = true;
  if ((first == '?' || first == ':' || first == '-') && (n == 1 || isSpaceOrTab(text[1]))) facts.plainIndicator = true;

  // The spaces on either side of a line break of `size` bytes at i.
  const auto spacesAround = [&](std::size_t i, std::size_t size) {
    if (i > 0 && text[i - 1] == ' ') facts.spaceBeforeBreak = true;
    if (i + size < n && text[i + size] == ' ') facts.breakBeforeSpace = true;
  };
  for (std::size_t i = findNotable(text, 0); i < n; i = findNotable(text, i)) {
    const char b = text[i];
    if (static_cast<unsigned char>(b) >= 0x80) {
      const DecodedChar d = decodeUtf8(text, i);
      if (!d.valid) {
        facts.valid = false;
        return facts;
      }
      facts.ascii = false;
      if (!isPrintable(d.code)) facts.allPrintable = false;
      if (isLineBreak(d.code)) {
        facts.hasLineBreak = true;
        if (d.code != 0x85) facts.hasLineSeparator = true;
        spacesAround(i, d.size);
      }
      i += d.size;
      continue;
    }
    const std::size_t at = i++;
    switch (b) {
      case ':':
        if (at > 0 && (i == n || isSpaceOrTab(text[i]))) facts.plainIndicator = true;
        break;
      case '#':
        if (at > 0 && (isSpaceOrTab(text[at - 1]) || lineBreakBefore(text, at))) facts.plainIndicator = true;
        break;
      case '\'': facts.hasApostrophe = true; break;
      case '\n':
        facts.hasLineFeed = true;
        facts.hasLineBreak = true;
        spacesAround(at, 1);
        break;
      case '\r':
        facts.hasLineBreak = true;
        facts.allPrintable = false;
        spacesAround(at, 1);
        break;
      default:  // TAB, the other controls and DEL
        facts.allPrintable = false;
        break;
    }
  }
  return facts;
}

// "^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$": texts that older
// readers take for base-60 numbers.
bool hasBase60Form(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == n || !isAsciiDigit(t[i])) return false;
  ++i;
  while (i < n && (isAsciiDigit(t[i]) || t[i] == '_')) ++i;
  bool anyGroup = false;
  while (i < n && t[i] == ':') {
    const std::size_t start = ++i;
    while (i < n && isAsciiDigit(t[i])) ++i;
    const std::size_t digits = i - start;
    if (!(digits == 1 || (digits == 2 && t[start] <= '5'))) return false;
    anyGroup = true;
  }
  if (!anyGroup) return false;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && (isAsciiDigit(t[i]) || t[i] == '_')) ++i;
  }
  return i == n;
}

// Which way a string's style is chosen: with the writer's shortcuts, or by
// the general rules alone, which ask the resolver about every text that may
// read as something other than a string.
enum class Rules : unsigned char { WithShortcuts, GeneralOnly };

// Whether the text, written plain, would read back as something other than
// a string. Only a few first bytes can begin a non-string, so most texts
// never reach the resolver.
bool readsAsNonString(std::string_view text, Rules rules) {
  if (text.empty()) return true;
  const char c = text[0];
  const bool numeric = isAsciiDigit(c) || c == '+' || c == '-';
  if (!numeric && !startsNumberOrMark(c) && !startsSpecialWord(c)) return false;
  if (rules == Rules::WithShortcuts && hasTwoPoints(text)) return false;
  if (numeric) return resolvedTagOfPlain(text) != kTagStr || hasBase60Form(text);
  return resolvedTagOfPlain(text) != kTagStr;
}

WrittenStyle styleFor(std::string_view text, const TextFacts& facts, Rules rules) {
  WrittenStyle wanted = WrittenStyle::Plain;
  if (facts.hasLineFeed) {
    wanted = WrittenStyle::Literal;
  } else if (readsAsNonString(text, rules)) {
    wanted = WrittenStyle::DoubleQuoted;
  }

  const bool startsWithSpace = text.starts_with(' ');
  const bool endsWithSpace = text.ends_with(' ');
  const bool plainPermitted = !text.empty() && facts.allPrintable && !facts.hasLineBreak && !startsWithSpace &&
                              !endsWithSpace && !facts.plainIndicator;
  const bool singlePermitted = facts.allPrintable && !facts.spaceBeforeBreak && !facts.breakBeforeSpace;
  const bool literalPermitted = facts.allPrintable && !facts.spaceBeforeBreak && !endsWithSpace;

  if (wanted == WrittenStyle::Plain && !plainPermitted) wanted = WrittenStyle::SingleQuoted;
  if (wanted == WrittenStyle::SingleQuoted && !singlePermitted) return WrittenStyle::DoubleQuoted;
  if (wanted == WrittenStyle::Literal && !literalPermitted) return WrittenStyle::DoubleQuoted;
  return wanted;
}

// A fold needs a space at a column past kLineWidth. A text of `bytes` bytes
// that starts at column `column`, behind `opening` characters of its own,
// reaches no such space when even its last byte would stand within the
// width.
bool mayFold(const OutputText& out, const ScalarPlace& place, std::size_t opening, std::size_t bytes) {
  return place.foldable && out.column() + opening + bytes > kLineWidth + 1;
}

void writePlain(OutputText& out, std::string_view text, const TextFacts& facts, const ScalarPlace& place) {
  if (!mayFold(out, place, 0, text.size())) {
    out.putText(text, facts.ascii);
    return;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (out.column() <= kLineWidth) {
      // A space folds only past the line width, and a byte takes at most
      // one column: the bytes up to the width go out whole, spaces and all.
      const std::size_t safeEnd = std::min(text.size(), pos + (kLineWidth + 1 - out.column()));
      out.putText(text.substr(pos, safeEnd - pos), facts.ascii);
      pos = safeEnd;
      continue;
    }
    const std::size_t space = text.find(' ', pos);
    if (space == std::string_view::npos) {
      out.putText(text.substr(pos), facts.ascii);
      return;
    }
    out.putText(text.substr(pos, space - pos), facts.ascii);
    const bool fold = space > 0 && text[space - 1] != ' ' && out.column() > kLineWidth &&
                      (space + 1 == text.size() || text[space + 1] != ' ');
    if (fold) {
      out.lineFeed();
      out.indent(place.continuation);
    } else {
      out.put(' ');
    }
    pos = space + 1;
  }
}

// The quoted styles and the binary form stay out of writeString, which
// most strings pass through on their way to the plain or literal style.
[[gnu::noinline]] void writeSingleQuoted(OutputText& out, std::string_view text, const TextFacts& facts,
                                         const ScalarPlace& place) {
  out.put('\'');
  if (!facts.hasApostrophe && !facts.hasLineSeparator && !mayFold(out, place, 0, text.size())) {
    out.putText(text, facts.ascii);
    out.put('\'');
    return;
  }
  // After U+2028 or U+2029 the continuation indent comes before the next
  // character other than a space.
  bool afterBreak = false;
  std::size_t runStart = 0;
  const auto flushRun = [&](std::size_t end) {
    if (end == runStart) return;
    if (afterBreak) {
      out.indent(place.continuation);
      afterBreak = false;
    }
    out.putText(text.substr(runStart, end - runStart), facts.ascii);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char b = text[pos];
    if (b == ' ') {
      flushRun(pos);
      const bool fold = place.foldable && pos > 0 && pos + 1 < text.size() && text[pos - 1] != ' ' &&
                        text[pos + 1] != ' ' && out.column() > kLineWidth;
      if (fold) {
        out.lineFeed();
        out.indent(place.continuation);
      } else {
        out.put(' ');
      }
      runStart = ++pos;
    } else if (b == '\'') {
      flushRun(pos);
      if (afterBreak) {
        out.indent(place.continuation);
        afterBreak = false;
      }
      out.put("''");
      runStart = ++pos;
    } else if (b == '\xE2' && isLineSeparatorAt(text, pos)) {
      flushRun(pos);
      out.putLineSeparator(text.substr(pos, 3));
      afterBreak = true;
      pos += 3;
      runStart = pos;
    } else {
      ++pos;
    }
  }
  flushRun(text.size());
  if (afterBreak) out.indent(place.continuation);
  out.put('\'');
}

void putHex(OutputText& out, char marker, char32_t c, int digits) {
  constexpr char kHex[] = "0123456789ABCDEF";
  char escape[10] = {'\\', marker};
  for (int i = 0; i < digits; ++i) escape[2 + i] = kHex[(c >> ((digits - 1 - i) * 4)) & 0xFu];
  out.put(std::string_view(escape, static_cast<std::size_t>(2 + digits)));
}

bool needsEscape(char32_t c) { return !isPrintable(c) || isLineBreak(c) || c == '"' || c == '\\'; }

void writeEscape(OutputText& out, char32_t c) {
  switch (c) {
    case 0x00: out.put("\\0"); return;
    case 0x07: out.put("\\a"); return;
    case 0x08: out.put("\\b"); return;
    case 0x09: out.put("\\t"); return;
    case 0x0A: out.put("\\n"); return;
    case 0x0B: out.put("\\v"); return;
    case 0x0C: out.put("\\f"); return;
    case 0x0D: out.put("\\r"); return;
    case 0x1B: out.put("\\e"); return;
    case 0x22: out.put("\\\""); return;
    case 0x5C: out.put("\\\\"); return;
    case 0x85: out.put("\\N"); return;
    case 0x2028: out.put("\\L"); return;
    case 0x2029: out.put("\\P"); return;
    default: break;
  }
  if (c <= 0xFF) {
    putHex(out, 'x', c, 2);
  } else if (c <= 0xFFFF) {
    putHex(out, 'u', c, 4);
  } else {
    putHex(out, 'U', c, 8);
  }
}

[[gnu::noinline]] void writeDoubleQuoted(OutputText& out, std::string_view text, const TextFacts& facts,
                                         const ScalarPlace& place) {
  out.put('"');
  std::size_t runStart = 0;
  const auto flushRun = [&](std::size_t end) {
    if (end != runStart) out.putText(text.substr(runStart, end - runStart), facts.ascii);
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (kDoubleQuotedPlainBytes[b]) {
        ++pos;
        continue;
      }
      flushRun(pos);
      if (b == ' ') {
        const bool fold = place.foldable && pos > 0 && pos + 1 < text.size() && text[pos - 1] != ' ' &&
                          out.column() > kLineWidth;
        if (fold) {
          out.lineFeed();
          out.indent(place.continuation);
          // Leading spaces of a continuation line are dropped on reading; an
          // escaped break keeps the space that follows.
          if (text[pos + 1] == ' ') out.put('\\');
        } else {
          out.put(' ');
        }
      } else {
        writeEscape(out, b);
      }
      runStart = ++pos;
      continue;
    }
    const DecodedChar d = decodeUtf8(text, pos);
    if (needsEscape(d.code)) {
      flushRun(pos);
      writeEscape(out, d.code);
      pos += d.size;
      runStart = pos;
    } else {
      pos += d.size;
    }
  }
  flushRun(text.size());
  out.put('"');
}

// Length in bytes of the line break that ends text, 0 if none.
std::size_t trailingBreakSize(std::string_view text) {
  if (text.ends_with('\n')) return 1;
  if (text.size() >= 3 && isLineSeparatorAt(text, text.size() - 3)) return 3;
  return 0;
}

// The end of the line that starts at pos: the next LF, U+2028 or U+2029.
std::size_t lineEnd(std::string_view text, std::size_t pos, bool hasLineSeparator) {
  if (!hasLineSeparator) {
    const std::size_t feed = text.find('\n', pos);
    return feed == std::string_view::npos ? text.size() : feed;
  }
  while (pos < text.size() && text[pos] != '\n' && !isLineSeparatorAt(text, pos)) ++pos;
  return pos;
}

// Inlined into writeString: the style of every text of several lines.
[[gnu::always_inline]] inline void writeLiteral(OutputText& out, std::string_view text, const TextFacts& facts,
                                                const ScalarPlace& place) {
  out.put('|');
  if (text.starts_with(' ') || text.starts_with('\n') || isLineSeparatorAt(text, 0)) out.put('2');
  const std::size_t lastBreak = trailingBreakSize(text);
  if (lastBreak == 0) {
    out.put('-');
  } else if (lastBreak == text.size() || trailingBreakSize(text.substr(0, text.size() - lastBreak)) != 0) {
    out.put('+');
  }
  out.lineFeed();

  // Each line that holds anything is indented; empty lines stay empty.
  std::size_t pos = 0;
  if (facts.ascii && !facts.hasLineSeparator) {
    // The indent, the line and its line feed in one run.
    while (pos < text.size()) {
      const std::size_t end = lineEnd(text, pos, false);
      const std::string_view line = text.substr(pos, end - pos);
      char* at = out.room(std::max(place.continuation, runs::kSpaceRun) + line.size() + 1);
      std::size_t column = 0;
      if (!line.empty()) {
        at = runs::putBytes(runs::putSpaces(at, place.continuation), line);
        column = place.continuation + line.size();
      }
      if (end == text.size()) {
        out.commit(at, column);
        return;
      }
      *at++ = '\n';
      out.commit(at, 0);
      pos = end + 1;
    }
    return;
  }
  while (pos < text.size()) {
    const std::size_t end = lineEnd(text, pos, facts.hasLineSeparator);
    if (end > pos) {
      out.indent(place.continuation);
      out.putText(text.substr(pos, end - pos), facts.ascii);
    }
    if (end == text.size()) return;
    if (text[end] == '\n') {
      out.lineFeed();
      pos = end + 1;
    } else {
      out.putLineSeparator(text.substr(end, 3));
      pos = end + 3;
    }
  }
}

// The facts of a base64 text, ASCII without anything that a rule looks at
// but its line feeds.
TextFacts encodingFacts(bool hasLineFeed) {
  TextFacts facts;
  facts.hasLineFeed = hasLineFeed;
  facts.hasLineBreak = hasLineFeed;
  return facts;
}

[[gnu::noinline]] void writeBinary(OutputText& out, std::string_view bytes, const ScalarPlace& place) {
  const std::string encoded = encodeBase64(bytes);
  out.put("!!binary ");
  if (encoded.size() < kBinaryPiece) {
    out.put(encoded);
    return;
  }
  std::string pieces;
  pieces.reserve(encoded.size() + encoded.size() / kBinaryPiece + 1);
  for (std::size_t i = 0; i < encoded.size(); i += kBinaryPiece) {
    pieces.append(encoded, i, kBinaryPiece);
    pieces += '\n';
  }
  writeLiteral(out, pieces, encodingFacts(true), place);
}

// The facts by value, in registers: a caller that holds no address of its
// own locals needs no stack guard.
void writeString(OutputText& out, std::string_view text, TextFacts facts, const ScalarPlace& place,
                 Rules rules = Rules::WithShortcuts) {
  if (!facts.valid) {
    writeBinary(out, text, place);
    return;
  }
  switch (styleFor(text, facts, rules)) {
    case WrittenStyle::Plain: writePlain(out, text, facts, place); return;
    case WrittenStyle::SingleQuoted: writeSingleQuoted(out, text, facts, place); return;
    case WrittenStyle::DoubleQuoted: writeDoubleQuoted(out, text, facts, place); return;
    case WrittenStyle::Literal: writeLiteral(out, text, facts, place); return;
  }
}

// Numbers are spelled in buffers of their own, out of writeScalar's frame,
// which then needs no stack guard: most scalars are strings and small
// integers, which go out without a buffer.
template <typename Integer>
[[gnu::noinline]] void writeInteger(OutputText& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

[[gnu::noinline]] void writeFloat(OutputText& out, double value) {
  char spelled[kMaxFloatSpelling];
  out.put(std::string_view(spelled, formatFloat(value, spelled)));
}

// Up to three digits, one at a time.
constexpr std::uint64_t kSmallNumbers = 1000;
void writeSmallNumber(OutputText& out, std::uint64_t value) {
  if (value >= 100) out.put(static_cast<char>('0' + value / 100));
  if (value >= 10) out.put(static_cast<char>('0' + value / 10 % 10));
  out.put(static_cast<char>('0' + value % 10));
}

}  // namespace

constexpr std::string_view kMergeKeyText = "<<";

KeyForm writeSimpleKey(OutputText& out, const Value& key, std::size_t continuation) {
  const ScalarPlace place{continuation, false};
  if (key.kind() != Kind::String) {
    writeScalar(out, key, place);
    return KeyForm::OtherSimple;
  }
  const std::string_view text = key.asString();
  if (text == kMergeKeyText) {
    // Plain, this key would read back as a merge key and fold its value into
    // the enclosing mapping: quoted, it stays the ordinary key it was.
    out.put("'<<'");
    return KeyForm::OtherSimple;
  }
  if (isPlainKey(text)) {
    out.putText(text, true);
    return KeyForm::Plain;
  }
  const TextFacts facts = analyze(text);
  if (!facts.valid) {
    // The encoding goes onto several lines from kBinaryPiece characters on.
    const std::size_t encoded = (text.size() + 2) / 3 * 4;
    if (encoded >= kBinaryPiece || encoded + kBinaryTagBytes > kMaxSimpleKeyBytes) return KeyForm::Explicit;
  } else if (facts.hasLineBreak || text.size() > kMaxSimpleKeyBytes) {
    return KeyForm::Explicit;
  }
  writeString(out, text, facts, place);
  return KeyForm::OtherSimple;
}

void writeScalar(OutputText& out, const Value& value, const ScalarPlace& place) {
  switch (value.kind()) {
    case Kind::Null: out.put("null"); return;
    case Kind::Boolean: out.put(value.asBool() ? "true" : "false"); return;
    case Kind::Signed: {
      const std::int64_t number = value.asSigned();
      if (number >= 0 && static_cast<std::uint64_t>(number) < kSmallNumbers) {
        writeSmallNumber(out, static_cast<std::uint64_t>(number));
      } else {
        writeInteger(out, number);
      }
      return;
    }
    case Kind::Unsigned: writeInteger(out, value.asUnsigned()); return;
    case Kind::Float: writeFloat(out, value.asFloat()); return;
    case Kind::String: {
      const std::string_view text = value.asString();
      if (isSimplePlain(text)) {
        out.putText(text, true);
      } else {
        writeString(out, text, analyze(text), place);
      }
      return;
    }
    case Kind::Sequence: out.put("[]"); return;
    case Kind::Mapping: out.put("{}"); return;
  }
}

namespace {

// A string key's form as the rule states it, from its text alone: simple
// when the text holds no line break and is at most kMaxSimpleKeyBytes long;
// for bytes that are not UTF-8, when their base64 text is short enough to
// stay on the tag's line (under kBinaryPiece) and, with the tag, within
// kMaxSimpleKeyBytes.
bool takesSimpleForm(std::string_view text) {
  bool lineBreak = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar d = decodeUtf8(text, pos);
    if (!d.valid) {
      const std::size_t encoded = encodeBase64(text).size();
      return encoded < kBinaryPiece && encoded + kBinaryTagBytes <= kMaxSimpleKeyBytes;
    }
    lineBreak = lineBreak || isLineBreak(d.code);
    pos += d.size;
  }
  return !lineBreak && text.size() <= kMaxSimpleKeyBytes;
}

}  // namespace

KeyForm writeKeyByRules(OutputText& out, const Value& key, std::size_t continuation) {
  if (key.kind() == Kind::String) {
    const std::string_view text = key.asString();
    if (text == kMergeKeyText) {
      out.put("'<<'");
      return KeyForm::OtherSimple;
    }
    if (!takesSimpleForm(text)) return KeyForm::Explicit;
  }
  writeScalarByRules(out, key, ScalarPlace{continuation, false});
  return KeyForm::OtherSimple;
}

void writeScalarByRules(OutputText& out, const Value& value, const ScalarPlace& place) {
  if (value.kind() != Kind::String) {
    writeScalar(out, value, place);
    return;
  }
  const std::string_view text = value.asString();
  writeString(out, text, analyze(text), place, Rules::GeneralOnly);
}

}  // namespace document
