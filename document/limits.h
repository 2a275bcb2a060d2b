// The reader's bounds: how deep a tree may nest, and how many bytes it may
// hold for the length of the text it is read from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace document {

// Deepest nesting of sequences and mappings, counted after alias expansion;
// every recursive walk over Values (decoding, writing, copying, freeing)
// stays within it.
inline constexpr std::size_t kMaxNestingDepth = 1000;

// The tree read from a text of n bytes may hold at most kExpansionPerByte *
// n + kExpansionFloor bytes, alias copies counted: aliases are where a few
// bytes could become gigabytes. Ordinary documents stay within a few times
// their size; the floor leaves small texts room to spare. The document
// written from a tree has no bound of its own: the nesting bound keeps the
// indentation of every line within about 2000 columns, so the document
// grows linearly with the tree, and memory is its only limit.
inline constexpr std::uint64_t kExpansionPerByte = 32;
inline constexpr std::uint64_t kExpansionFloor = std::uint64_t{4} << 20;

constexpr std::uint64_t expansionBound(std::uint64_t textBytes) {
  return kExpansionPerByte * textBytes + kExpansionFloor;
}

// What a node of the tree costs beside the bytes of its text, as the tree
// read from a text is counted against that text's bound.
inline constexpr std::uint64_t kHeldBytesPerNode = 16;

}  // namespace document
