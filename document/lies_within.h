// Whether a text's bytes are part of another text's memory (not whether they
// are equal): the reader keeps strings that stand in the source as views of
// it, and the writer takes texts of the file read as views of it.
#pragma once

#include <functional>
#include <string_view>

namespace document {

inline bool liesWithin(std::string_view part, std::string_view whole) {
  // std::less orders any two pointers, which < does not for pointers into
  // different objects.
  const std::less<const char*> before;
  return !before(part.data(), whole.data()) && !before(whole.data() + whole.size(), part.data() + part.size());
}

}  // namespace document
