// Bounds that keep every input within fixed stack and memory use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace document {

// Deepest nesting of sequences and mappings, counted after alias expansion;
// every recursive walk over Values (decoding, writing, copying, freeing)
// stays within it.
inline constexpr std::size_t kMaxNestingDepth = 1000;

// A text of n bytes may grow to at most kExpansionPerByte * n +
// kExpansionFloor bytes: in the tree read from it, where alias copies
// count, and in the document written from it, where every level of nesting
// indents each line below it. Ordinary documents stay within a few times
// their size; the floor leaves small texts room to spare.
inline constexpr std::uint64_t kExpansionPerByte = 32;
inline constexpr std::uint64_t kExpansionFloor = std::uint64_t{4} << 20;

constexpr std::uint64_t expansionBound(std::uint64_t textBytes) {
  return kExpansionPerByte * textBytes + kExpansionFloor;
}

// What a node of the tree costs beside the bytes of its text, as the tree
// read from a text is counted against that text's bound.
inline constexpr std::uint64_t kHeldBytesPerNode = 16;

}  // namespace document
