#include "varsmith/driver.h"

// Placeholder: the driver lands next.
namespace varsmith {

int runDriver(int argc, const char* const* argv, const char* const* envp) {
  (void)argc;
  (void)argv;
  (void)envp;
  return 1;
}

}  // namespace varsmith
