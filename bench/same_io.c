// The I/O of a varsmith run and nothing else, for the start-up comparison in
// bench/run: reads the file whole under a shared lock, then rewrites it in
// place as varsmith does: under an exclusive lock (open-file-description
// locks, as varsmith takes, and the path checked again once it is held),
// the space reserved, a NUL
// over the first byte and a flush, the other bytes, the cut to length and a
// flush, the first byte and a last flush (fdatasync).
//   same_io FILE
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void lockWhole(int fd, short type) {
  struct flock whole = {0};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &whole);
}

static int writeAll(int fd, const char* bytes, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t written = pwrite(fd, bytes + done, size - done, offset + (off_t)done);
    if (written <= 0) return -1;
    done += (size_t)written;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return 1;
  lockWhole(fd, F_RDLCK);
  size_t size = (size_t)status.st_size;
  char* bytes = malloc(size + 1);
  size_t used = 0;
  ssize_t got;
  while (bytes != NULL && (got = read(fd, bytes + used, size + 1 - used)) > 0) used += (size_t)got;
  lockWhole(fd, F_UNLCK);
  if (bytes == NULL || used == 0) return 1;
  if (stat(argv[1], &status) != 0) return 1;
  const int out = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (out < 0 || fstat(out, &status) != 0) return 1;
  lockWhole(out, F_WRLCK);
  if (stat(argv[1], &status) != 0) return 1;
  fallocate(out, FALLOC_FL_KEEP_SIZE, 0, (off_t)used);
  const char refused = '\0';
  if (writeAll(out, &refused, 1, 0) != 0 || fdatasync(out) != 0) return 1;
  if (writeAll(out, bytes + 1, used - 1, 1) != 0 || ftruncate(out, (off_t)used) != 0 || fdatasync(out) != 0) return 1;
  if (writeAll(out, bytes, 1, 0) != 0 || fdatasync(out) != 0) return 1;
  close(fd);
  return close(out) == 0 ? 0 : 1;
}
