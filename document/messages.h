// Every problem text of the reader, word for word, in one place: a problem is
// raised by name, so each wording exists exactly once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document/limits.h"

namespace document::messages {

// The views point at string literals, so they stay valid for the whole run. A Problem holds a
// std::string and so keeps its own copy of the text.
inline constexpr std::string_view kUnknownProblem = "unknown problem parsing YAML content";

// Character stage.
inline constexpr std::string_view kInvalidLeadingUtf8 = "invalid leading UTF-8 octet";
inline constexpr std::string_view kInvalidTrailingUtf8 = "invalid trailing UTF-8 octet";
inline constexpr std::string_view kIncompleteUtf8 = "incomplete UTF-8 octet sequence";
inline constexpr std::string_view kInvalidUtf8Length = "invalid length of a UTF-8 sequence";
inline constexpr std::string_view kInvalidUnicode = "invalid Unicode character";
inline constexpr std::string_view kControlCharacters = "control characters are not allowed";
inline constexpr std::string_view kIncompleteUtf16 = "incomplete UTF-16 character";
inline constexpr std::string_view kUnexpectedLowSurrogate = "unexpected low surrogate area";
inline constexpr std::string_view kExpectedLowSurrogate = "expected low surrogate area";
inline constexpr std::string_view kIncompleteSurrogatePair = "incomplete UTF-16 surrogate pair";

// Token stage.
inline constexpr std::string_view kCannotStartToken = "found character that cannot start any token";
// No text here brings a "line N: " of its own except kCannotUnmarshal; for the others the stage of
// the Problem settles whether a line is shown.
inline constexpr std::string_view kExpectedColon = "could not find expected ':'";
inline constexpr std::string_view kSequenceEntryNotAllowed = "block sequence entries are not allowed in this context";
inline constexpr std::string_view kMappingKeyNotAllowed = "mapping keys are not allowed in this context";
inline constexpr std::string_view kMappingValueNotAllowed = "mapping values are not allowed in this context";
inline constexpr std::string_view kExpectedAlphanumeric = "did not find expected alphabetic or numeric character";
inline constexpr std::string_view kExpectedTagUri = "did not find expected tag URI";
inline constexpr std::string_view kExpectedClosingAngle = "did not find the expected '>'";
inline constexpr std::string_view kExpectedWhitespaceOrBreak = "did not find expected whitespace or line break";
inline constexpr std::string_view kExpectedUriEscape = "did not find URI escaped octet";
inline constexpr std::string_view kIncorrectLeadingUtf8Escape = "found an incorrect leading UTF-8 octet";
inline constexpr std::string_view kIncorrectTrailingUtf8Escape = "found an incorrect trailing UTF-8 octet";
inline constexpr std::string_view kExpectedExclamation = "did not find expected '!'";
inline constexpr std::string_view kExpectedWhitespace = "did not find expected whitespace";
inline constexpr std::string_view kExpectedDirectiveName = "could not find expected directive name";
inline constexpr std::string_view kNonAlphabeticalCharacter = "found unexpected non-alphabetical character";
inline constexpr std::string_view kUnknownDirective = "found unknown directive name";
inline constexpr std::string_view kExpectedVersionNumber = "did not find expected version number";
inline constexpr std::string_view kLongVersionNumber = "found extremely long version number";
inline constexpr std::string_view kExpectedDigitOrDot = "did not find expected digit or '.' character";
inline constexpr std::string_view kExpectedCommentOrBreak = "did not find expected comment or line break";
inline constexpr std::string_view kIndentationIndicatorZero = "found an indentation indicator equal to 0";
inline constexpr std::string_view kTabInIndentation = "found a tab character where an indentation space is expected";
inline constexpr std::string_view kUnexpectedDocumentIndicator = "found unexpected document indicator";
inline constexpr std::string_view kUnexpectedEndOfStream = "found unexpected end of stream";
inline constexpr std::string_view kUnknownEscape = "found unknown escape character";
inline constexpr std::string_view kExpectedHexNumber = "did not find expected hexdecimal number";
inline constexpr std::string_view kInvalidUnicodeEscape = "found invalid Unicode character escape code";
inline constexpr std::string_view kTabViolatesIndentation = "found a tab character that violates indentation";

// Structure stage.
inline constexpr std::string_view kExpectedDocumentStart = "did not find expected <document start>";
inline constexpr std::string_view kExpectedNodeContent = "did not find expected node content";
inline constexpr std::string_view kUndefinedTagHandle = "found undefined tag handle";
inline constexpr std::string_view kExpectedSequenceEntry = "did not find expected '-' indicator";
inline constexpr std::string_view kExpectedKey = "did not find expected key";
inline constexpr std::string_view kExpectedFlowSequenceEnd = "did not find expected ',' or ']'";
inline constexpr std::string_view kExpectedFlowMappingEnd = "did not find expected ',' or '}'";
// The percent sign is literal. fillMessage takes only "%s", "%d" and "%#v" as placeholders, so
// "%YAML" would pass through it unchanged, as would "%TAG" below.
inline constexpr std::string_view kDuplicateYamlDirective = "found duplicate %YAML directive";
inline constexpr std::string_view kIncompatibleDocument = "found incompatible YAML document";
inline constexpr std::string_view kDuplicateTagDirective = "found duplicate %TAG directive";

// Assembly and value stages; placeholders are filled where raised.
inline constexpr std::string_view kUnknownAnchor = "unknown anchor '%s' referenced";
inline constexpr std::string_view kAnchorContainsItself = "anchor '%s' value contains itself";
inline constexpr std::string_view kMergeValue = "map merge requires map or sequence of maps as the value";
// The argument is a finished notation from valueNotation: a sequence of the signed integer 1 and
// the string a gives: invalid map key: [1, "a"].
inline constexpr std::string_view kInvalidMapKey = "invalid map key: %#v";
// Takes three arguments, filled strictly from left to right. fillMessage does not scan inserted
// text again, so an argument that itself holds "%s" does not use up the next one. With too few
// arguments, the placeholders left over stay in the message as written.
inline constexpr std::string_view kCannotDecode = "cannot decode %s `%s` as a %s";
inline constexpr std::string_view kInvalidBase64 = "!!binary value contains invalid base64 data";

// Type problems, gathered while reading into the settings mapping.
inline constexpr std::string_view kUnmarshalErrors = "unmarshal errors:";
inline constexpr std::string_view kCannotUnmarshal = "line %d: cannot unmarshal %s%s into %s";

}  // namespace document::messages

namespace document::messages {

namespace compiled {

// Zero counts as one digit, which the test for below 10 covers. 250 goes to 25 and then 2, giving
// 3.
constexpr std::size_t decimalLength(std::uint64_t number) { return number < 10 ? 1 : 1 + decimalLength(number / 10); }

// The size of pattern with its one "%d" filled with number.
constexpr std::size_t filledSize(std::string_view pattern, std::uint64_t number) {
  // The 2 is the length of "%d" itself. The nesting pattern has 38 characters, so a bound of 100
  // would need 38 - 2 + 3 = 39. The pattern must hold the placeholder, or the size comes out
  // wrong.
  return pattern.size() - 2 + decimalLength(number);
}

// Pattern with its one "%d" filled with number, made by the compiler: for a
// text whose number is a bound known before the run.
template <std::size_t Size>
constexpr std::array<char, Size> filled(std::string_view pattern, std::uint64_t number) {
  // Size must be what filledSize gives for the same pattern and number. A larger one would leave
  // zero bytes at the end of the text; a smaller one would index past the array, which stops the
  // build when evaluated as a constant.
  std::array<char, Size> text{};
  const std::size_t at = pattern.find("%d");
  std::size_t out = 0;
  for (std::size_t i = 0; i < at; ++i) text[out++] = pattern[i];
  // Taken before the loop below, which divides number down to nothing.
  const std::size_t digits = decimalLength(number);
  // Digits come out lowest first, so they are placed from the right, while out stays at the first
  // digit's place. With out at 29 and number 250, '0' goes to index 31, '5' to 30 and '2' to 29.
  for (std::size_t i = digits; i > 0; --i, number /= 10) text[out + i - 1] = static_cast<char>('0' + number % 10);
  out += digits;
  for (std::size_t i = at + 2; i < pattern.size(); ++i) text[out++] = pattern[i];
  return text;
}

inline constexpr std::string_view kNestingTooDeepPattern = "collections nest deeper than %d levels";
// Without a "%d", find would give npos and the first loop of filled would run past the end of the
// pattern. This check names the cause at once when the wording is changed.
static_assert(kNestingTooDeepPattern.find("%d") != std::string_view::npos);
// A named constant rather than a temporary, because kNestingTooDeep is a view of this array and
// needs it to last. The bound is passed twice, for the size and for the digits, and both must be
// the same number. The array has no terminating zero, so its length has to come from size().
inline constexpr auto kNestingTooDeepText =
    filled<filledSize(kNestingTooDeepPattern, kMaxNestingDepth)>(kNestingTooDeepPattern, kMaxNestingDepth);

}  // namespace compiled

// Bounds of this reader, beyond which a document is refused.
inline constexpr std::string_view kNestingTooDeep(compiled::kNestingTooDeepText.data(),
                                                  compiled::kNestingTooDeepText.size());
// Unlike kNestingTooDeep, this still holds its "%d" and has to be filled before it is shown.
inline constexpr std::string_view kAliasExpansionTooLarge = "aliases expand the document beyond %d bytes";

}  // namespace document::messages

namespace document::messages {

// Type names shown in type problems: the root's target and a key's.
inline constexpr std::string_view kSettingsTypeName = "settings mapping";
inline constexpr std::string_view kStringTypeName = "string";

}  // namespace document::messages
