// Every shortcut on arbitrary bytes against its general path: the value
// stage's common path for the usual scalars, the key sorter's memory, codes
// and passed-over merges, and a new mapping's take of distinct keys.
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkShortcuts(fuzzing::asText(data, size)));
  return 0;
}
