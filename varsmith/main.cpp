#include <malloc.h>
#include <unistd.h>

#include "varsmith/driver.h"

int main(int argc, char** argv) {
  // The run's large buffers come one after another (the reader's work areas,
  // the sort's, then the writer's output blocks), each freed before the next
  // is wanted. Kept in the heap rather than each mapped afresh and handed
  // back, the later ones reuse the pages of the earlier ones: a fresh page
  // costs the system more than the bytes written to it. Buffers past 32 MB
  // (a large file's bytes) still get mappings of their own.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  return varsmith::runDriver(argc, argv, environ);
}
