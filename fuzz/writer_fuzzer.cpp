// The writer's shortcuts on arbitrary bytes: every text drawn from the input,
// and every document made of it, written with the shortcuts and by the
// general rules alone, gives the same bytes both ways.
#include "fuzz/fuzz_checks.h"
#include "fuzz/writer_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkWriterShortcuts(fuzzing::asText(data, size)));
  return 0;
}
