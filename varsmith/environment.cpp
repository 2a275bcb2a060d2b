/*
 * Splits the block in a single pass, keeping a set of views into it to spot repeated names.
 */
#include "varsmith/environment.h"

#include <unordered_set>

namespace varsmith {

std::vector<EnvironmentEntry> environmentEntries(const char* const* envp) {
  std::vector<EnvironmentEntry> entries;
  if (envp == nullptr) return entries;
  std::unordered_set<std::string_view> seenNames;
  for (const char* const* at = envp; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals);
    // A=1, B=2, A=3 yields A=1, B=2; an entry such as "=x" stays, with an empty name.
    if (!seenNames.insert(name).second) continue;
    entries.push_back(EnvironmentEntry{name, entry.substr(equals + 1)});
  }
  return entries;
}

}  // namespace varsmith
