// The reader on arbitrary bytes, into a Value and into the settings mapping:
// no crash, no hang, and every refusal reads "yaml: ...".
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::require(fuzzing::checkReader(fuzzing::asText(data, size)));
  return 0;
}
