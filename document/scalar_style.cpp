#include "document/scalar_style.h"

#include <charconv>
#include <cstdint>

#include "document/base64.h"
#include "document/float_format.h"
#include "document/resolver.h"
#include "document/utf8_decode.h"

namespace document {
namespace {

// Lines are folded only once they hold more than this many characters.
constexpr std::size_t kLineWidth = 80;
// A binary encoding of this many characters or more goes into pieces of
// this length, one per line of a literal block.
constexpr std::size_t kBinaryPiece = 70;
// Longest simple-form key, in bytes.
constexpr std::size_t kMaxSimpleKeyBytes = 128;
constexpr std::size_t kBinaryTagBytes = 8;  // "!!binary"

bool isPrintable(char32_t c) {
  return c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
}

bool isLineBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

bool isDigitByte(char c) { return c >= '0' && c <= '9'; }

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
bool isLineSeparatorAt(std::string_view text, std::size_t pos) {
  return text.size() - pos >= 3 && text[pos] == '\xE2' && text[pos + 1] == '\x80' &&
         (text[pos + 2] == '\xA8' || text[pos + 2] == '\xA9');
}

// What the style rules ask of a text, gathered in one pass.
struct TextFacts {
  bool hasLineFeed = false;
  bool hasLineBreak = false;
  bool allPrintable = true;
  bool spaceBeforeBreak = false;
  bool breakBeforeSpace = false;
  bool plainIndicator = false;  // a pattern that a plain scalar cannot show
};

bool isFirstIndicator(char32_t c) {
  switch (c) {
    case '!': case '"': case '#': case '%': case '&': case '\'': case '*': case ',':
    case '>': case '@': case '[': case ']': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

TextFacts analyze(std::string_view text) {
  TextFacts facts;
  if (text.starts_with("---") || text.starts_with("...")) facts.plainIndicator = true;
  char32_t prev = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar d = decodeUtf8(text, pos);
    const char32_t c = d.code;
    const std::size_t next = pos + d.size;
    const bool blankFollows = next == text.size() || isBlankByte(text[next]);
    if (!isPrintable(c)) facts.allPrintable = false;
    if (c == '\n') facts.hasLineFeed = true;
    if (isLineBreak(c)) {
      facts.hasLineBreak = true;
      if (pos > 0 && prev == ' ') facts.spaceBeforeBreak = true;
    }
    if (pos == 0) {
      if (isFirstIndicator(c)) facts.plainIndicator = true;
      if ((c == '?' || c == ':' || c == '-') && blankFollows) facts.plainIndicator = true;
    } else {
      if (c == ' ' && isLineBreak(prev)) facts.breakBeforeSpace = true;
      if (c == ':' && blankFollows) facts.plainIndicator = true;
      if (c == '#' && (prev == ' ' || prev == '\t' || isLineBreak(prev))) facts.plainIndicator = true;
    }
    prev = c;
    pos = next;
  }
  return facts;
}

// "^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$": texts that older
// readers take for base-60 numbers.
bool hasBase60Form(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == n || !isDigitByte(t[i])) return false;
  ++i;
  while (i < n && (isDigitByte(t[i]) || t[i] == '_')) ++i;
  bool anyGroup = false;
  while (i < n && t[i] == ':') {
    const std::size_t start = ++i;
    while (i < n && isDigitByte(t[i])) ++i;
    const std::size_t digits = i - start;
    if (!(digits == 1 || (digits == 2 && t[start] <= '5'))) return false;
    anyGroup = true;
  }
  if (!anyGroup) return false;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && (isDigitByte(t[i]) || t[i] == '_')) ++i;
  }
  return i == n;
}

bool containsLineBreak(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char b = text[i];
    if (b == '\n' || b == '\r') return true;
    if (b == '\xC2' && i + 1 < text.size() && text[i + 1] == '\x85') return true;
    if (isLineSeparatorAt(text, i)) return true;
  }
  return false;
}

// Length in bytes of the character starting with this lead byte.
std::size_t utf8Length(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

void writePlain(OutputText& out, std::string_view text, const ScalarPlace& place) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char b = text[pos];
    if (b == ' ') {
      const bool fold = place.foldable && pos > 0 && text[pos - 1] != ' ' && out.column() > kLineWidth &&
                        (pos + 1 == text.size() || text[pos + 1] != ' ');
      if (fold) {
        out.lineFeed();
        out.indent(place.continuation);
      } else {
        out.put(' ');
      }
      ++pos;
      continue;
    }
    const std::size_t size = utf8Length(b);
    out.putChar(text.substr(pos, size));
    pos += size;
  }
}

void writeSingleQuoted(OutputText& out, std::string_view text, const ScalarPlace& place) {
  out.put('\'');
  bool afterBreak = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char b = text[pos];
    if (b == ' ') {
      const bool fold = place.foldable && pos > 0 && pos + 1 < text.size() && text[pos - 1] != ' ' &&
                        text[pos + 1] != ' ' && out.column() > kLineWidth;
      if (fold) {
        out.lineFeed();
        out.indent(place.continuation);
      } else {
        out.put(' ');
      }
      ++pos;
      continue;
    }
    if (isLineSeparatorAt(text, pos)) {
      out.putLineSeparator(text.substr(pos, 3));
      afterBreak = true;
      pos += 3;
      continue;
    }
    if (afterBreak) {
      out.indent(place.continuation);
      afterBreak = false;
    }
    if (b == '\'') {
      out.put("''");
      ++pos;
      continue;
    }
    const std::size_t size = utf8Length(b);
    out.putChar(text.substr(pos, size));
    pos += size;
  }
  if (afterBreak) out.indent(place.continuation);
  out.put('\'');
}

void putHex(OutputText& out, char marker, char32_t c, int digits) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.put('\\');
  out.put(marker);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.put(kHex[(c >> shift) & 0xFu]);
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

void writeDoubleQuoted(OutputText& out, std::string_view text, const ScalarPlace& place) {
  out.put('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedChar d = decodeUtf8(text, pos);
    if (d.code == ' ') {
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
    } else if (needsEscape(d.code)) {
      writeEscape(out, d.code);
    } else {
      out.putChar(text.substr(pos, d.size));
    }
    pos += d.size;
  }
  out.put('"');
}

// Length in bytes of the line break that ends text, 0 if none.
std::size_t trailingBreakSize(std::string_view text) {
  if (text.ends_with('\n')) return 1;
  if (text.size() >= 3 && isLineSeparatorAt(text, text.size() - 3)) return 3;
  return 0;
}

void writeLiteral(OutputText& out, std::string_view text, const ScalarPlace& place) {
  out.put('|');
  if (text.starts_with(' ') || text.starts_with('\n') || isLineSeparatorAt(text, 0)) out.put('2');
  const std::size_t lastBreak = trailingBreakSize(text);
  if (lastBreak == 0) {
    out.put('-');
  } else if (lastBreak == text.size() || trailingBreakSize(text.substr(0, text.size() - lastBreak)) != 0) {
    out.put('+');
  }
  out.lineFeed();

  bool atLineStart = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char b = text[pos];
    if (b == '\n') {
      out.lineFeed();
      atLineStart = true;
      ++pos;
      continue;
    }
    if (isLineSeparatorAt(text, pos)) {
      out.putLineSeparator(text.substr(pos, 3));
      atLineStart = true;
      pos += 3;
      continue;
    }
    if (atLineStart) {
      out.indent(place.continuation);
      atLineStart = false;
    }
    const std::size_t size = utf8Length(b);
    out.putChar(text.substr(pos, size));
    pos += size;
  }
}

void writeBinary(OutputText& out, std::string_view bytes, const ScalarPlace& place) {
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
  writeLiteral(out, pieces, place);
}

void writeString(OutputText& out, std::string_view text, const ScalarPlace& place) {
  if (!isValidUtf8(text)) {
    writeBinary(out, text, place);
    return;
  }
  switch (chooseStyle(text)) {
    case ScalarStyle::Plain:
      writePlain(out, text, place);
      return;
    case ScalarStyle::SingleQuoted:
      writeSingleQuoted(out, text, place);
      return;
    case ScalarStyle::DoubleQuoted:
      writeDoubleQuoted(out, text, place);
      return;
    case ScalarStyle::Literal:
      writeLiteral(out, text, place);
      return;
  }
}

template <typename Integer>
void writeInteger(OutputText& out, Integer value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.put(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

}  // namespace

ScalarStyle chooseStyle(std::string_view text) {
  const TextFacts facts = analyze(text);
  ScalarStyle wanted = ScalarStyle::Plain;
  if (facts.hasLineFeed) {
    wanted = ScalarStyle::Literal;
  } else if (resolvedTagOfPlain(text) != kTagStr || hasBase60Form(text)) {
    wanted = ScalarStyle::DoubleQuoted;
  }

  const bool startsWithSpace = text.starts_with(' ');
  const bool endsWithSpace = text.ends_with(' ');
  const bool plainPermitted = !text.empty() && facts.allPrintable && !facts.hasLineBreak && !startsWithSpace &&
                              !endsWithSpace && !facts.plainIndicator;
  const bool singlePermitted = facts.allPrintable && !facts.spaceBeforeBreak && !facts.breakBeforeSpace;
  const bool literalPermitted = facts.allPrintable && !facts.spaceBeforeBreak && !endsWithSpace;

  if (wanted == ScalarStyle::Plain && !plainPermitted) wanted = ScalarStyle::SingleQuoted;
  if (wanted == ScalarStyle::SingleQuoted && !singlePermitted) return ScalarStyle::DoubleQuoted;
  if (wanted == ScalarStyle::Literal && !literalPermitted) return ScalarStyle::DoubleQuoted;
  return wanted;
}

bool fitsSimpleKey(const Value& key) {
  if (key.kind() != Kind::String) return true;
  const std::string& text = key.asString();
  if (!isValidUtf8(text)) {
    // The encoding goes onto several lines from kBinaryPiece characters on.
    const std::size_t encoded = (text.size() + 2) / 3 * 4;
    return encoded < kBinaryPiece && encoded + kBinaryTagBytes <= kMaxSimpleKeyBytes;
  }
  return !containsLineBreak(text) && text.size() <= kMaxSimpleKeyBytes;
}

void writeScalar(OutputText& out, const Value& value, const ScalarPlace& place) {
  switch (value.kind()) {
    case Kind::Null:
      out.put("null");
      return;
    case Kind::Boolean:
      out.put(value.asBool() ? "true" : "false");
      return;
    case Kind::Signed:
      writeInteger(out, value.asSigned());
      return;
    case Kind::Unsigned:
      writeInteger(out, value.asUnsigned());
      return;
    case Kind::Float: {
      std::string spelled;
      appendFloat(spelled, value.asFloat());
      out.put(spelled);
      return;
    }
    case Kind::String:
      writeString(out, value.asString(), place);
      return;
    case Kind::Sequence:
      out.put("[]");
      return;
    case Kind::Mapping:
      out.put("{}");
      return;
  }
}

}  // namespace document
