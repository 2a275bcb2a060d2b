// Writing of one scalar: the spelling of null, booleans and numbers, the
// style a string takes (plain, single-quoted, double-quoted or literal
// block) with its escapes and folding, and the binary form for bytes that
// are not UTF-8. The layout of collections around it is the writer's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "document/byte_block.h"
#include "document/byte_sets.h"
#include "document/output_text.h"
#include "document/resolver.h"
#include "document/value.h"

namespace document {

// Where a scalar stands: the column its further lines start at, and whether
// long lines may be folded (not in simple-form keys).
struct ScalarPlace {
  std::size_t continuation = 0;
  bool foldable = true;
};

// How a key was written: as its own text, in another simple form (quoted,
// or a scalar of another kind), or not at all, when it takes the explicit
// form "? key".
enum class KeyForm : unsigned char { Plain, OtherSimple, Explicit };

// Writes key in the simple form, its text at the current position ready for
// the ":" that the caller adds; or writes nothing when the key takes the
// explicit form. A Plain answer says that the text went out as it stands,
// all ASCII, and holds for every key of the same text.
KeyForm writeSimpleKey(OutputText& out, const Value& key, std::size_t continuation);

// Writes a scalar, or an empty collection as "{}" or "[]", at the current
// position; the separating space before it is the caller's.
void writeScalar(OutputText& out, const Value& value, const ScalarPlace& place);

// The same two by the general rules alone, without the shortcuts that the
// two above take (texts that are plain at a glance, texts of two points that
// read as strings): every string is looked at whole by the style rules, the
// resolver is asked about every one that may read as something else, and a
// key's form is decided from its text before it is written. They give the
// same bytes as the two above for every Value, and the writer's checks in
// fuzz/ compare them on any input. The key form is never Plain: it says
// nothing of other keys.
KeyForm writeKeyByRules(OutputText& out, const Value& key, std::size_t continuation);
void writeScalarByRules(OutputText& out, const Value& value, const ScalarPlace& place);

// The bytes of a run of the output (OutputText::room), written in place.
namespace runs {

// Copies a run of bytes into a run of the output with fixed-size moves,
// which cost less than a call: most keys and values are this short.
[[gnu::always_inline]] inline char* putBytes(char* to, std::string_view bytes) {
  const char* from = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else if (n <= 128) {
    // Longer runs sixteen bytes at a time, the last sixteen overlapping the
    // ones before: a settings file's longer texts are a few tens of bytes.
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

// Sixteen spaces stored at once for the indents of a few levels, which
// then take a run's room for that many (kSpaceRun).
inline constexpr std::size_t kSpaceRun = 16;
inline constexpr char kSpaces[kSpaceRun] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
[[gnu::always_inline]] inline char* putSpaces(char* to, std::size_t columns) {
  if (columns <= sizeof kSpaces) {
    std::memcpy(to, kSpaces, sizeof kSpaces);
  } else {
    std::memset(to, ' ', columns);
  }
  return to + columns;
}

}  // namespace runs

// The quick look at a scalar that the shortcuts take, here so that the
// writer's runs can take it inline (OutputText::room).
namespace scalar_shortcuts {

// Texts that are plain without a closer look: a letter, "/" or "_" first,
// then only letters, digits, ".", "_", "-", "/" and ":", not ":" last. Such
// a text has nothing a rule looks at (a ":" is followed by a byte other
// than a space) and having no space is never folded. It reads as a string
// unless it is one of the short words for booleans and null, which only a
// few first letters begin. A digit first will do too when the text holds
// two points (see hasTwoPoints): addresses, with a port or without, and
// version numbers. Most keys and many values of a settings file are such.
constexpr std::array<bool, 256> makeSimpleBytes(bool first) {
  std::array<bool, 256> simple{};
  for (std::size_t c = 'A'; c <= 'Z'; ++c) simple[c] = true;
  for (std::size_t c = 'a'; c <= 'z'; ++c) simple[c] = true;
  simple['/'] = true;
  simple['_'] = true;
  if (!first) {
    for (std::size_t c = '0'; c <= '9'; ++c) simple[c] = true;
    simple['.'] = true;
    simple['-'] = true;
    simple[':'] = true;
  }
  return simple;
}
inline constexpr std::array<bool, 256> kSimpleFirstBytes = makeSimpleBytes(true);
inline constexpr std::array<bool, 256> kSimpleBytes = makeSimpleBytes(false);

#if defined(__SSE2__)
// Whether the 16 bytes at bytes are all letters, digits, ".", "_", "-", "/"
// or ":" (which with the digits are "-" to ":").
inline bool sixteenSimpleBytes(const char* bytes) {
  const ByteBlock block(bytes);
  return (block.foldedCase().between('a', 'z') | block.between('-', ':') | block.equalTo<'_'>()).mask() == 0xFFFF;
}

// The same for a text of 4 to 15 bytes, looked at as sixteen: its first
// and last eight bytes (or four, twice over), which cover it.
inline bool shortSimpleBytes(const char* bytes, std::size_t n) {
  char block[ByteBlock::kSize];
  if (n >= 8) {
    std::memcpy(block, bytes, 8);
    std::memcpy(block + 8, bytes + n - 8, 8);
  } else {
    std::memcpy(block, bytes, 4);
    std::memcpy(block + 4, bytes + n - 4, 4);
    std::memcpy(block + 8, block, 8);
  }
  return sixteenSimpleBytes(block);
}
#endif

// A text with two points or more reads as a string: no number, date, time
// or base-60 form holds more than one point, and no special word holds
// two. Addresses and version numbers are such, and the resolver need not
// try them form by form.
inline bool hasTwoPoints(std::string_view text) {
  const std::size_t first = text.find('.');
  return first != std::string_view::npos && text.find('.', first + 1) != std::string_view::npos;
}

// Inlined where it is asked, of most texts written: the call would cost
// about as much as the look at a short text. WriterPath::GeneralOnly
// leaves it out.
[[gnu::always_inline]] inline bool isSimplePlain(std::string_view text) {
  if (text.empty()) return false;
  const bool digitFirst = isAsciiDigit(text[0]);
  if (!digitFirst && !kSimpleFirstBytes[static_cast<unsigned char>(text[0])]) return false;
  std::size_t i = 1;
  // Longer texts go 16 bytes at a time, the last 16 overlapping the ones
  // before (the first byte is simple too, so they may take it in).
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n >= ByteBlock::kSize) {
    for (; i + ByteBlock::kSize <= n; i += ByteBlock::kSize) {
      if (!sixteenSimpleBytes(text.data() + i)) return false;
    }
    if (i < n && !sixteenSimpleBytes(text.data() + n - ByteBlock::kSize)) return false;
    i = n;
  } else if (n >= 4) {
    if (!shortSimpleBytes(text.data(), n)) return false;
    i = n;
  }
#endif
  for (; i < text.size(); ++i) {
    if (!kSimpleBytes[static_cast<unsigned char>(text[i])]) return false;
  }
  if (text.back() == ':') return false;
  if (digitFirst) return hasTwoPoints(text);
  if (text.size() <= kLongestSpecialWord && startsSpecialWord(text[0])) return resolvedTagOfPlain(text) == kTagStr;
  return true;
}

// Longest simple-form key, in bytes.
inline constexpr std::size_t kMaxSimpleKeyBytes = 128;

// A key that goes out as its own text: writeSimpleKey's Plain answer.
[[gnu::always_inline]] inline bool isPlainKey(std::string_view text) {
  return text.size() <= kMaxSimpleKeyBytes && isSimplePlain(text);
}

// The digits of 0 to 999, three bytes each, the leading ones as spaces.
inline constexpr std::uint64_t kSmallNumbers = 1000;
inline constexpr std::array<std::array<char, 3>, kSmallNumbers> kSmallNumberDigits = [] {
  std::array<std::array<char, 3>, kSmallNumbers> digits{};
  for (std::uint64_t n = 0; n < kSmallNumbers; ++n) {
    digits[n][0] = n >= 100 ? static_cast<char>('0' + n / 100) : ' ';
    digits[n][1] = n >= 10 ? static_cast<char>('0' + n / 10 % 10) : ' ';
    digits[n][2] = static_cast<char>('0' + n % 10);
  }
  return digits;
}();

}  // namespace scalar_shortcuts

// The spelling of a scalar that goes out as it stands wherever it stands,
// with no look at the line: null, the booleans, integers from 0 to 999,
// empty collections and the strings plain at a glance; empty for every
// other Value, which writeScalar writes. The same bytes as writeScalar
// writes, a shortcut of the writer's that WriterPath::GeneralOnly leaves
// out.
[[gnu::always_inline]] inline std::string_view standingSpelling(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return value.asBool() ? "true" : "false";
    case Kind::Signed: {
      const std::int64_t number = value.asSigned();
      if (number < 0 || static_cast<std::uint64_t>(number) >= scalar_shortcuts::kSmallNumbers) return {};
      const auto small = static_cast<std::size_t>(number);
      const std::size_t digits = small >= 100 ? 3 : small >= 10 ? 2 : 1;
      return std::string_view(scalar_shortcuts::kSmallNumberDigits[small].data() + 3 - digits, digits);
    }
    case Kind::String: {
      const std::string_view text = value.asString();
      return scalar_shortcuts::isSimplePlain(text) ? text : std::string_view();
    }
    case Kind::Sequence: return value.asSequence().empty() ? "[]" : std::string_view();
    case Kind::Mapping: return value.asMapping().empty() ? "{}" : std::string_view();
    default: return {};
  }
}

}  // namespace document
