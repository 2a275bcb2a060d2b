// The order in which the writer puts the keys of a mapping: numbers by value
// across their kinds, then null, then strings character by character with
// runs of digits compared by their value and non-letters before letters.
#pragma once

#include <cstddef>
#include <vector>

#include "document/value.h"

namespace document {

// True when key a is written before key b. Classifies both keys on every
// call, so it serves tests and single comparisons; sorting goes through
// sortedEntryOrder, which classifies each key once.
bool keyPrecedes(const Value& a, const Value& b);

// The indexes of mapping.entries() in the order the entries are written.
// The comparison is not a consistent order on every key set (NaN keys, and
// strings such as "a10", "a1b", "a2" that form a cycle); the sort stays
// within bounds and keeps every entry whatever the comparison answers.
std::vector<std::size_t> sortedEntryOrder(const Mapping& mapping);

}  // namespace document
