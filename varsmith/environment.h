// The environment block as the run sees it: entries split into name and
// value, in block order.
#pragma once

#include <string_view>
#include <vector>

namespace varsmith {

struct EnvironmentEntry {
  std::string_view name;   // the text before the first "="
  std::string_view value;  // everything after it, further "=" included
};

// The entries of a null-terminated environment block, in order. Empty
// entries are left out; so are entries without "=" (only a hand-made block
// has them, and they name nothing). Of entries that share a name only the
// first is kept, in its place. The views point into the block.
std::vector<EnvironmentEntry> environmentEntries(const char* const* envp);

}  // namespace varsmith
