// UTF-8 decoding for the writer: one character at a time, with every byte
// that is not part of a well-formed sequence (stray continuation bytes,
// overlong forms, surrogates, values above U+10FFFF, cut-off sequences)
// reported as one invalid byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace document {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedChar {
  char32_t code;      // U+FFFD for an invalid byte
  std::uint8_t size;  // bytes consumed, 1 for an invalid byte
  bool valid;
};

inline DecodedChar decodeUtf8(std::string_view text, std::size_t pos) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(pos);
  if (lead < 0x80) return {lead, 1, true};
  constexpr DecodedChar kInvalid{kReplacementCharacter, 1, false};
  std::size_t size = 0;
  char32_t code = 0;
  // The accepted range of the second byte narrows for E0, ED, F0 and F4 so
  // that overlongs, surrogates and values past U+10FFFF never decode.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  if (text.size() - pos < size) return kInvalid;
  for (std::size_t i = 1; i < size; ++i) {
    const unsigned char b = byteAt(pos + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return kInvalid;
    code = (code << 6) | (b & 0x3Fu);
  }
  return {code, static_cast<std::uint8_t>(size), true};
}

}  // namespace document
