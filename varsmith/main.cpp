#include <malloc.h>
#include <unistd.h>

#include "varsmith/driver.h"

int main(int argc, char** argv) {
  // Large buffers (the file's bytes, the reader's work areas, the writer's
  // output blocks) get pages of their own that go back to the system when
  // freed, rather than staying resident in the heap for the rest of the run.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  return varsmith::runDriver(argc, argv, environ);
}
