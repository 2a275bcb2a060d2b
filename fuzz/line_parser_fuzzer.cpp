// The line parser on arbitrary bytes: it declines a text, or gives the full
// parser's events exactly; either way both reader paths give the same
// result. Its seeds are settings files of the shapes it reads, so that the
// fuzzer works at the edges of those shapes.
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkLineParser(fuzzing::asText(data, size)));
  return 0;
}
