// The structure stage's output: one event per document part, pulled one at a
// time from the Parser. Texts are views that stay valid as long as the Parser
// that made them lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace document {

enum class EventKind : std::uint8_t {
  StreamStart,
  StreamEnd,
  DocumentStart,
  DocumentEnd,
  Alias,
  Scalar,
  SequenceStart,
  SequenceEnd,
  MappingStart,
  MappingEnd,
};

// The full form of the standard tags: "!!int" expands to kStandardTagPrefix
// followed by "int".
inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

struct Event {
  EventKind kind = EventKind::StreamStart;
  // Line index (from 0) of the event's first token: its anchor or tag if it
  // has one, else the scalar, the opening bracket, or the first key or "-" of
  // a block collection.
  std::size_t line = 0;
  // Scalar, SequenceStart, MappingStart: the anchor name, empty if none.
  std::string_view anchor;
  // Scalar, SequenceStart, MappingStart: the tag with its handle expanded
  // ("!!int" gives "tag:yaml.org,2002:int", "!" stays "!"); empty if none.
  std::string_view tag;
  // Scalar: its text after unquoting, escapes, folding and chomping.
  // Alias: the anchor name referred to.
  std::string_view text;
  // Scalar: written plain (neither quoted nor a block scalar).
  bool plain = false;
};

}  // namespace document
