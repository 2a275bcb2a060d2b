// Typing of one scalar from its explicit tag and its text: the special
// words, integers in their bases, floats by the float pattern, timestamps
// (kept as strings) and the tag check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "document/byte_sets.h"
#include "document/problem.h"
#include "document/value.h"

namespace document {

// Tags in their expanded form, as the parser delivers them.
inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
inline constexpr std::string_view kTagTimestamp = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kTagBinary = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kTagMerge = "tag:yaml.org,2002:merge";
inline constexpr std::string_view kTagSeq = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kTagMap = "tag:yaml.org,2002:map";
inline constexpr std::string_view kTagNonSpecific = "!";

struct Resolved {
  // The resolved tag: one of the constants above, or the given tag itself
  // when it is not one that resolution checks. Views a constant or the
  // caller's tag text.
  std::string_view tag;
  Value value;
};

// Resolves text under an explicit tag (expanded form; empty for a plain
// untagged scalar). Fails with "cannot decode ..." when the tag does not fit.
// A !!binary tag is returned with the undecoded text: see decodeBinary.
Result<Resolved> resolveScalar(std::string_view tag, std::string_view text);

// The Value of a plain untagged scalar: resolution without a tag never
// fails, so the reader's most common question skips the Result and the tag
// checks. A timestamp stays a string of its text.
Value resolvePlain(std::string_view text);
// The same for a text that reads as anything but a string. For a string (a
// timestamp among them) isString is set and the Value is null: the caller
// stores the text its own way.
Value resolvePlainScalar(std::string_view text, bool& isString);

// Whether each byte may be part of one of the number forms: digits,
// hexadecimal letters, "x", signs, points and "_". A text with any other
// byte (a ":", a space, a letter past "f") is none of them.
inline constexpr std::array<bool, 256> kNumberBytes = [] {
  std::array<bool, 256> number{};
  for (unsigned c = 0; c < 256; ++c) number[c] = isHexDigit(static_cast<unsigned char>(c));
  for (const char c : std::string_view("xX+-._")) number[static_cast<unsigned char>(c)] = true;
  return number;
}();

// What resolveCommonPlain made of a text.
enum class CommonPlain : std::uint8_t {
  Other,  // nothing: for resolvePlainScalar
  Made,   // a Value, through make
  Text,   // a string of the text itself
};

// The plain texts a settings file is mostly made of, resolved in line
// without the general steps: a decimal integer of up to 18 digits (no
// leading zero), digits around one point (up to 15 digits in all), and the
// words "true", "false" and "null", whose Value it hands to make as the
// arguments of its constructor (none for null), for the caller to build it
// in place; and a text that begins with a digit and holds a byte no number
// form holds (a host and port, a time, a date), which reads as a string of
// itself, a timestamp among them. Reads each as resolvePlainScalar does,
// the general path it is checked against; Other for any other text.
template <typename Make>
[[gnu::always_inline]] inline CommonPlain resolveCommonPlain(std::string_view text, Make&& make) {
  const std::size_t size = text.size();
  const char first = text.front();
  if (!isAsciiDigit(first)) {
    if (size == 4 && std::memcmp(text.data(), "true", 4) == 0) return make(Value::kBoolean, true), CommonPlain::Made;
    if (size == 5 && std::memcmp(text.data(), "false", 5) == 0) {
      return make(Value::kBoolean, false), CommonPlain::Made;
    }
    if (size == 4 && std::memcmp(text.data(), "null", 4) == 0) return make(), CommonPlain::Made;
    return CommonPlain::Other;
  }
  auto magnitude = static_cast<std::uint64_t>(first - '0');
  std::size_t i = 1;
  while (i < size && isAsciiDigit(text[i])) magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  if (i == size) {
    // 18 digits always fit; a leading zero makes an octal number.
    if (size > 18 || (size > 1 && first == '0')) return CommonPlain::Other;
    return make(Value::kSigned, static_cast<std::int64_t>(magnitude)), CommonPlain::Made;
  }
  if (text[i] == '.' && size <= 16) {
    const std::size_t fracStart = ++i;
    while (i < size && isAsciiDigit(text[i])) magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    if (i == size && i != fracStart) {
      // Up to 15 digits make an integer that a double holds exactly, as
      // does a power of ten up to 1e22: their quotient is the correctly
      // rounded value.
      static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
      return make(Value::kFloat, static_cast<double>(magnitude) / kPowersOfTen[size - fracStart]), CommonPlain::Made;
    }
  }
  // The bytes before i are digits and points.
  for (; i < size; ++i) {
    if (!kNumberBytes[static_cast<unsigned char>(text[i])]) return CommonPlain::Text;
  }
  return CommonPlain::Other;
}

// Whether text is one of the special words (null, boolean, .inf and .nan
// spellings), exact case: the cheap test that tells a key such as "note"
// from "no" without resolving it.
bool isSpecialWord(std::string_view text);

// The longest special word has five letters ("false").
inline constexpr std::size_t kLongestSpecialWord = 5;

// Whether c begins a letter-spelled special word: y, n, t, f or o in either
// case (".inf", ".nan" and "~" begin otherwise). Setting bit 5 lowers an
// ASCII capital and maps no other byte onto these letters.
constexpr bool startsSpecialWord(char c) {
  const auto lower = static_cast<unsigned char>(static_cast<unsigned char>(c) | 0x20u);
  return lower == 'y' || lower == 'n' || lower == 't' || lower == 'f' || lower == 'o';
}

// Whether c may begin a number, or is one of the marks that begin ".inf",
// ".nan" and "~".
constexpr bool startsNumberOrMark(char c) { return isAsciiDigit(c) || c == '+' || c == '-' || c == '.' || c == '~'; }

// What a first byte tells of a plain text: 1 when it may begin a number or
// a mark (startsNumberOrMark), 2 when it may begin a special word spelled
// with letters (startsSpecialWord), 0 for neither. One look for the
// question the reader asks of every plain scalar.
inline constexpr std::array<unsigned char, 256> kPlainStarts = [] {
  std::array<unsigned char, 256> starts{};
  for (unsigned c = 0; c < 256; ++c) {
    if (startsNumberOrMark(static_cast<char>(c))) {
      starts[c] = 1;
    } else if (startsSpecialWord(static_cast<char>(c))) {
      starts[c] = 2;
    }
  }
  return starts;
}();

// False when a plain untagged text (not empty) resolves to a string
// whatever it holds, so it needs no trip through resolvePlain: its first
// byte starts no number, and it is no special word (short words such as
// keys are asked about cheaply, without building a value).
inline bool mayResolvePlain(std::string_view text) {
  const unsigned char starts = kPlainStarts[static_cast<unsigned char>(text.front())];
  if (starts == 1) return true;
  return starts == 2 && text.size() <= kLongestSpecialWord && isSpecialWord(text);
}

// The texts of a plain untagged scalar that resolve to null.
inline bool isNullWord(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The tag that a plain untagged scalar of this text resolves to, without
// building its Value: the writer's cheap question "would this read back as
// something other than a string?".
std::string_view resolvedTagOfPlain(std::string_view text);

// "!!" short form of a tag: "tag:yaml.org,2002:int" gives "!!int"; any other
// tag is returned as it is.
std::string shortTag(std::string_view tag);

}  // namespace document
