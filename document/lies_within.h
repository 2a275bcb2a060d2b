// Whether a text's bytes are part of another text's memory (not whether they
// are equal): the reader keeps strings that stand in the source as views of
// it, and the writer takes texts of the file read as views of it.
#pragma once

#include <cstdint>
#include <string_view>

namespace document {

inline bool liesWithin(std::string_view part, std::string_view whole) {
  // As addresses: pointers into different objects do not compare in C++.
  const auto at = reinterpret_cast<std::uintptr_t>(part.data());
  const auto from = reinterpret_cast<std::uintptr_t>(whole.data());
  return at >= from && at - from <= whole.size() && part.size() <= whole.size() - (at - from);
}

}  // namespace document
