// The quicker parser on arbitrary bytes: it declines a text, or gives the
// full parser's events exactly, from which the value stage made for them
// builds what the general one builds. Its seeds are settings files of the shapes it
// reads, so that the fuzzer works at the edges of those shapes.
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkSimpleParser(fuzzing::asText(data, size)));
  return 0;
}
