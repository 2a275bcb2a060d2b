// Any text whose root reads as a mapping, written and read back, gives the
// same Value, but for the float spellings that read back as integers and for
// string keys "<<", which read back as merge keys.
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkRoundTrip(fuzzing::asText(data, size)));
  return 0;
}
