// Fills the placeholders of a catalogue text ("%s", "%d", "%#v") with
// already formatted arguments, in order, and formats the Value that stands
// for "%#v".
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "document/value.h"

namespace document {

inline std::string fillMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  std::size_t extra = 0;
  for (std::string_view arg : args) extra += arg.size();
  out.reserve(pattern.size() + extra);
  const std::string_view* next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && next != args.end() && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's' || pattern[i + 1] == 'd') {
        out += *next++;
        ++i;
        continue;
      }
      if (pattern.substr(i + 1, 2) == "#v") {
        out += *next++;
        i += 2;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

// The notation of "%#v", as in "invalid map key": strings quoted with
// escapes, unsigned integers as uint(N), floats always with a point or
// exponent, sequences in [...] and mappings in {...}. Iterative, so any
// depth is safe.
std::string valueNotation(const Value& root);

}  // namespace document
