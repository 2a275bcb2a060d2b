// Typing of an environment value: read as a YAML document where it reads,
// kept as its own bytes where it does not.
#pragma once

#include <string_view>

#include "document/value.h"

namespace varsmith {

// Never fails: a value that does not read is returned as the string of its
// exact bytes, untrimmed.
document::Value FromYamlIfPossible(std::string_view str);

}  // namespace varsmith
