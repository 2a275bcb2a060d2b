// What assembly keeps of a node and hands to the value stage. Nodes flow to
// the decoder in document order as they are assembled. Kept, in one flat
// record in document order, are only the anchored nodes with everything
// inside them, so that an alias can be read afresh by replaying its part of
// the record, and, once aliases have copied much, the rest of the document,
// which the decoder then takes at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace document {

enum class NodeKind : std::uint8_t {
  Scalar,
  SequenceStart,
  MappingStart,
  End,  // closes the innermost open sequence or mapping
  Alias,
};

// Marks an alias whose anchored collection was still open when the alias
// was met: the alias lies inside the node it refers to.
inline constexpr std::uint32_t kOpenTarget = 0xffffffffu;

struct Node {
  NodeKind kind = NodeKind::Scalar;
  bool plain = false;  // Scalar: written plain
  // In the record only. SequenceStart, MappingStart: index one past the
  // matching End. Alias: index of the node it refers to, or kOpenTarget.
  std::uint32_t link = 0;
  std::size_t line = 0;   // line index of the node's first token
  std::string_view tag;   // expanded; empty if none
  std::string_view text;  // Scalar: its text; Alias: the anchor name
};

}  // namespace document
