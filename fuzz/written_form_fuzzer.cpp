// Trees made from arbitrary bytes, written: the line parser takes every
// written text and reads it as the full stages do.
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkWrittenForm(fuzzing::asText(data, size)));
  return 0;
}
