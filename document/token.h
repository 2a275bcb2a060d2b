// The token stage's output: one token per indicator, scalar, anchor, alias,
// tag or directive, plus the block structure (starts and ends) that the
// indentation implies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace document {

enum class TokenKind : std::uint8_t {
  StreamStart,
  StreamEnd,
  VersionDirective,
  TagDirective,
  DocumentStart,
  DocumentEnd,
  BlockSequenceStart,
  BlockMappingStart,
  BlockEnd,
  FlowSequenceStart,
  FlowSequenceEnd,
  FlowMappingStart,
  FlowMappingEnd,
  BlockEntry,
  FlowEntry,
  Key,
  Value,
  Alias,
  Anchor,
  Tag,
  Scalar,
};

enum class ScalarStyle : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// A place in the decoded text, both counted from 0 in characters.
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

struct Token {
  TokenKind kind = TokenKind::StreamStart;
  ScalarStyle style = ScalarStyle::Plain;  // Scalar only
  // VersionDirective: the version numbers (at most two digits each).
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  // Line index of the token's first character.
  std::size_t line = 0;
  // Scalar: its text. Alias, Anchor: the name. Tag, TagDirective: the handle.
  std::string_view value;
  // Tag: the suffix. TagDirective: the prefix.
  std::string_view suffix;
};

}  // namespace document
