// The I/O of a varsmith run and nothing else, for the start-up comparison in
// bench/run: reads the file whole, writes the bytes back over it from the
// start, cuts it to their length and flushes it (fdatasync).
//   same_io FILE
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return 1;
  size_t size = (size_t)status.st_size;
  char* bytes = malloc(size + 1);
  size_t used = 0;
  ssize_t got;
  while (bytes != NULL && (got = read(fd, bytes + used, size + 1 - used)) > 0) used += (size_t)got;
  close(fd);
  if (bytes == NULL) return 1;
  fd = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  size_t done = 0;
  while (done < used) {
    const ssize_t written = pwrite(fd, bytes + done, used - done, (off_t)done);
    if (written <= 0) return 1;
    done += (size_t)written;
  }
  if (ftruncate(fd, (off_t)used) != 0 || fdatasync(fd) != 0) return 1;
  return close(fd) == 0 ? 0 : 1;
}
