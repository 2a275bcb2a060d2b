// The token stage's runs over a line, shared by its files: the class of
// each byte (what it may be in which place), the ordinary bytes a run passes
// over sixteen at a time, and the width of a character from its first byte.
// Only the token stage includes this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document/byte_block.h"
#include "document/byte_sets.h"

namespace document::scanner_runs {

// Byte classes for the fast runs over a line: a set bit means "look closer
// here", anything else is an ordinary character (or part of one).
enum : std::uint8_t {
  kLookPlainBlock = 1,  // inside a plain scalar, in block context
  kLookPlainFlow = 2,   // inside a plain scalar, inside a flow collection
  kLookQuoted = 4,      // inside a quoted scalar
  kLookLine = 8,        // may begin a line break
  kLookBetween = 16,    // may be passed over between tokens
  kPlainStart = 32,     // begins a plain scalar wherever a token begins
  kNonAscii = 64,       // part of a character beyond ASCII
};

constexpr std::array<std::uint8_t, 256> makeByteClasses() {
  std::array<std::uint8_t, 256> classes{};
  // Bytes that may begin a line break: CR, LF, and the first bytes of
  // U+0085 (C2 85) and of U+2028, U+2029 (E2 80 A8, E2 80 A9).
  for (unsigned char c : {'\r', '\n', '\xC2', '\xE2'}) {
    classes[c] |= kLookPlainBlock | kLookPlainFlow | kLookQuoted | kLookLine;
  }
  for (unsigned char c : {' ', '\t', '#', ':'}) classes[c] |= kLookPlainBlock | kLookPlainFlow;
  for (int c = 0; c < 0x80; ++c) {
    if (endsPlainInFlow(static_cast<unsigned char>(c))) classes[static_cast<std::size_t>(c)] |= kLookPlainFlow;
  }
  for (unsigned char c : {'\'', '"', '\\'}) classes[c] |= kLookQuoted;
  for (unsigned char c : {' ', '\t', '#', '\r', '\n', '\xC2', '\xE2', '\xEF'}) classes[c] |= kLookBetween;
  for (int c = 0x80; c < 0x100; ++c) classes[static_cast<std::size_t>(c)] |= kNonAscii;
  // Letters, digits and the like: no indicator, no blank or break, nothing
  // that needs the next character or column 0 to tell.
  for (int c = 0x21; c < 0x7F; ++c) {
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`.").find(static_cast<char>(c)) == std::string_view::npos) {
      classes[static_cast<std::size_t>(c)] |= kPlainStart;
    }
  }
  return classes;
}
inline constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

// Ordinary bytes a run may pass over sixteen at a time: ASCII that needs no
// closer look. A set bit in a mask marks a byte of the given kind.
struct Sixteen {
  unsigned special = 0;  // bytes that need a closer look (all non-ASCII ones too)
  unsigned blank = 0;    // spaces and tabs
};

// What a run is made of, for the bytes that need a closer look.
enum class RunKind : unsigned char { Line, PlainBlock, PlainFlow, SingleQuoted, DoubleQuoted };

#if defined(__SSE2__)
// The marks are joined as they are made; one mask is taken of each kind at
// the end.
template <RunKind kind>
[[gnu::always_inline]] inline Sixteen sixteen(const char* bytes) {
  const ByteBlock block(bytes);
  ByteMarks special = block.nonAscii() | block.equalTo<'\n', '\r'>();
  if constexpr (kind == RunKind::PlainFlow) special = special | block.equalTo<',', '?', '[', ']', '{', '}'>();
  if constexpr (kind == RunKind::PlainBlock || kind == RunKind::PlainFlow) {
    special = special | block.equalTo<'#', ':'>();
  }
  if constexpr (kind == RunKind::SingleQuoted) special = special | block.equalTo<'\''>();
  if constexpr (kind == RunKind::DoubleQuoted) special = special | block.equalTo<'"', '\\'>();
  Sixteen out;
  out.special = special.mask();
  out.blank = block.equalTo<' ', '\t'>().mask();
  return out;
}
#else
template <RunKind>
Sixteen sixteen(const char*) {
  return Sixteen{0xFFFF, 0};
}
#endif

// Passes over the ordinary bytes at the start of the sixteen at `i` and
// moves `contentEnd` past the last of them that is not blank. False when the
// first byte already needs a closer look.
template <RunKind kind>
[[gnu::always_inline]] inline bool skipOrdinary(const char* data, std::size_t& i, std::size_t& contentEnd) {
  Sixteen block = sixteen<kind>(data + i);
  unsigned ordinary = block.special == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(block.special));
  if (ordinary == 0) return false;
  unsigned content = ~block.blank & ((1u << ordinary) - 1);
  if (content != 0) contentEnd = i + 32 - static_cast<unsigned>(__builtin_clz(content));
  i += ordinary;
  return true;
}

// Width of a UTF-8 character from its first byte; the input is checked, so
// the first byte is always a valid one.
inline std::size_t charWidth(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace document::scanner_runs
