// The sets of ASCII bytes that the reader and the key order test for, each
// under the name of what it is. Two sets go by "flow indicator" in YAML
// texts: the five indicators that open, close and separate flow
// collections, and the bytes that end a plain scalar inside one, which are
// those five and "?" (see endsPlainInFlow).
#pragma once

namespace document {

constexpr bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Setting bit 5 lowers a capital and maps no other byte onto a letter.
constexpr bool isAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

constexpr bool isAsciiAlnum(unsigned char c) { return isAsciiDigit(c) || isAsciiLetter(c); }

constexpr bool isHexDigit(unsigned char c) { return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The value of a byte that isHexDigit.
constexpr unsigned hexDigitValue(unsigned char c) {
  return isAsciiDigit(c) ? c - unsigned{'0'} : (c | 0x20u) - unsigned{'a'} + 10;
}

// The blanks of YAML: a space or a tab.
constexpr bool isSpaceOrTab(unsigned char c) { return c == ' ' || c == '\t'; }

// The bytes of a directive name, an anchor or alias name and a named tag
// handle: letters, digits, "_" and "-".
constexpr bool isNameByte(unsigned char c) { return isAsciiAlnum(c) || c == '_' || c == '-'; }

// ",", "[", "]", "{" and "}": they open, close and separate flow
// collections.
constexpr bool isFlowIndicator(unsigned char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// A flow indicator or "?": the bytes that end a plain scalar inside a flow
// collection wherever they stand.
constexpr bool endsPlainInFlow(unsigned char c) { return isFlowIndicator(c) || c == '?'; }

}  // namespace document
