#include "varsmith/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "varsmith/background_pages.h"

namespace varsmith {

namespace {

constexpr std::size_t kFirstReadSize = 64 * 1024;
constexpr mode_t kCreationModeBits = S_IRWXU | S_IRWXG | S_IRWXO | S_ISUID | S_ISGID | S_ISVTX;

// errno of a write that made no progress and reported nothing.
constexpr int kNoProgress = -1;

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of bytes at offset; partial writes are continued and
// interrupted ones repeated. Returns 0, an errno, or kNoProgress. Sets
// changed once any byte has reached the file.
int writeAt(int fd, std::string_view bytes, std::size_t offset, bool& changed) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return kNoProgress;
    changed = true;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// Pieces at least this large have their way to the disk started as soon as
// they are written, so that the flush at the end finds most of a large
// file on its way already.
constexpr std::size_t kStartWritebackLeast = std::size_t{1} << 20;

// Writes the pieces one after another from offset 0.
int writeFromStart(int fd, std::span<const std::string_view> pieces, bool& changed) {
  std::size_t offset = 0;
  for (const std::string_view piece : pieces) {
    if (const int error = writeAt(fd, piece, offset, changed); error != 0) return error;
    // Only a start: the flush still waits for every byte and reports any
    // failure, so errors here change nothing.
    if (piece.size() >= kStartWritebackLeast) {
      (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(piece.size()),
                              SYNC_FILE_RANGE_WRITE);
    }
    offset += piece.size();
  }
  return 0;
}

std::size_t totalSize(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  return total;
}

int truncateTo(int fd, std::size_t length) {
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Claims the blocks for length bytes without changing the file's size, so
// that a full device or an exhausted quota shows before any byte changes.
// A file system (or file type) without the operation is no failure: the
// restore after a failed write still guards the file there.
int reserveSpace(int fd, std::size_t length) {
  if (length == 0) return 0;
  for (;;) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EOPNOTSUPP || error == ENOSYS || error == ENODEV || error == ESPIPE) return 0;
    return error;
  }
}

// Flushing the bytes and the length to the disk makes delayed write errors
// (network file systems, some quotas) show while the original bytes can
// still be put back. fdatasync flushes everything the content needs (the
// length among it) and skips the timestamps, which saves a journal commit
// where only they changed. Files that cannot be synced are no failure.
int syncFile(int fd) {
  for (;;) {
    if (::fdatasync(fd) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EINVAL || error == EROFS) return 0;
    return error;
  }
}

OsError writeFailure(const std::string& path, int error) {
  if (error == kNoProgress) return OsError{std::string(kShortWrite)};
  return osError(kOperationWrite, path, error);
}

// Best effort: the first failure is what gets reported, whatever happens here.
void restoreOriginal(int fd, std::string_view original) {
  bool changed = false;
  if (writeAt(fd, original, 0, changed) != 0) return;
  (void)truncateTo(fd, original.size());
}

OsStatus replaceContent(int fd, const std::string& path, std::string_view original,
                        std::span<const std::string_view> output) {
  const std::size_t outputSize = totalSize(output);
  if (const int error = reserveSpace(fd, outputSize); error != 0) {
    // Give back blocks reserved before the failure; the size stays as it was.
    struct stat status {};
    if (::fstat(fd, &status) == 0) (void)truncateTo(fd, static_cast<std::size_t>(status.st_size));
    return writeFailure(path, error);
  }
  bool changed = false;
  int error = writeFromStart(fd, output, changed);
  if (error == 0) {
    // Every new byte is in place: a failure from here on must undo them.
    changed = true;
    error = truncateTo(fd, outputSize);
    if (error == 0) error = syncFile(fd);
  }
  if (error == 0) return OsStatus();
  if (changed) restoreOriginal(fd, original);
  return writeFailure(path, error);
}

// Ignores a signal for the lifetime of the guard. With SIGXFSZ ignored, a
// write past the file size limit fails with EFBIG, which is reported,
// instead of killing the process.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signalNumber) : signal_(signalNumber) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    active_ = ::sigaction(signal_, &ignore, &previous_) == 0;
  }
  ~IgnoredSignal() {
    if (active_) ::sigaction(signal_, &previous_, nullptr);
  }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

 private:
  int signal_;
  bool active_ = false;
  struct sigaction previous_ {};
};

}  // namespace

OsResult<FileBytes> readSettingsFile(const std::string& path) {
  const int fd = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osError(kOperationOpen, path, errno);
  // A regular file's size gives the buffer it needs, one byte more so that
  // the read that meets its end needs no growth; anything else grows as read.
  std::size_t capacity = kFirstReadSize;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  FileBytes file;
  std::size_t used = 0;
  file.bytes_.reset(static_cast<char*>(std::malloc(capacity)));
  int error = file.bytes_ ? 0 : ENOMEM;
  if (error == 0) populateInBackground(file.bytes_.get(), capacity, FillOrder::FromEnd);
  while (error == 0) {
    if (used == capacity) {
      std::unique_ptr<char, FileBytes::Free> larger(static_cast<char*>(std::malloc(capacity * 2)));
      if (!larger) {
        error = ENOMEM;
        break;
      }
      std::memcpy(larger.get(), file.bytes_.get(), used);
      file.bytes_ = std::move(larger);
      capacity *= 2;
    }
    const ssize_t got = ::read(fd, file.bytes_.get() + used, capacity - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  // An error on closing a file that was only read changes nothing.
  ::close(fd);
  if (error != 0) return osError(kOperationRead, path, error);
  file.size_ = used;
  return file;
}

OsResult<mode_t> settingsFileMode(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return osError(kOperationStat, path, errno);
  return static_cast<mode_t>(status.st_mode & kCreationModeBits);
}

OsStatus rewriteSettingsFile(const std::string& path, mode_t creationMode, std::string_view original,
                             std::span<const std::string_view> output) {
  const IgnoredSignal fileSizeLimit(SIGXFSZ);
  // No O_TRUNC: the file keeps its bytes until the new ones are sure to fit.
  const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, creationMode);
  if (fd < 0) return osError(kOperationOpen, path, errno);
  OsStatus status = replaceContent(fd, path, original, output);
  const int closed = ::close(fd);
  const int closeError = errno;
  if (status.ok() && closed != 0) return osError(kOperationClose, path, closeError);
  return status;
}

}  // namespace varsmith
