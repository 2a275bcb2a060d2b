// Bounds that keep every input within fixed stack and memory use.
#pragma once

#include <cstddef>

namespace document {

// Deepest nesting of sequences and mappings, counted after alias expansion;
// every recursive walk over Values (decoding, writing, copying, freeing)
// stays within it.
inline constexpr std::size_t kMaxNestingDepth = 1000;

// Alias expansion may make a document at most this many nodes, or
// kAliasBudgetPerByte nodes per byte of its text when that is more.
inline constexpr std::size_t kAliasBudgetFloor = 1'000'000;
inline constexpr std::size_t kAliasBudgetPerByte = 16;

}  // namespace document
