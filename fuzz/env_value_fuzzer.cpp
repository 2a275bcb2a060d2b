// An environment entry NAME=VALUE: setting-name matching on the name and
// value typing on the value, which keeps a text that does not read as its
// exact bytes.
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkEnvironmentEntry(fuzzing::asText(data, size)));
  return 0;
}
