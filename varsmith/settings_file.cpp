#include "varsmith/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "varsmith/held_signals.h"

namespace varsmith {

namespace {

constexpr std::size_t kFirstReadSize = std::size_t{64} * 1024;

// errno of a write that made no progress and reported nothing.
constexpr int kNoProgress = -1;

// Stands first in the file while its other bytes are in flux: the reader
// refuses any text that holds it ("control characters are not allowed").
constexpr char kRefusedByte = '\0';

constexpr std::string_view kReplacedSinceRead = "file replaced since it was read";

int openRetrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Waits for the lock (or drops it). A file system without advisory locks
// is no failure: the run goes on unlocked, as it would have anyway.
void lockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0 && errno == EINTR) {
  }
}

// What the rewrite has done to the file so far.
struct Progress {
  bool changed = false;        // some byte may differ from what was read
  std::size_t end = 0;         // the bytes that may differ all lie before it
  bool pastSizeLimit = false;  // a call failed with EFBIG, so SIGXFSZ is pending
};

int failed(int error, Progress& progress) {
  if (error == EFBIG) progress.pastSizeLimit = true;
  return error;
}

// Writes all of bytes at offset; partial writes are continued and
// interrupted ones repeated. Returns 0, an errno, or kNoProgress.
int writeAt(int fd, std::string_view bytes, std::size_t offset, Progress& progress) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(errno, progress);
    }
    if (written == 0) return kNoProgress;
    progress.changed = true;
    done += static_cast<std::size_t>(written);
    progress.end = std::max(progress.end, offset + done);
  }
  return 0;
}

int truncateTo(int fd, std::size_t length, Progress& progress) {
  int result = 0;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0) return failed(errno, progress);
  // A cut may have dropped bytes anywhere past length.
  progress.changed = true;
  progress.end = std::numeric_limits<std::size_t>::max();
  return 0;
}

// Flushing makes delayed write errors (network file systems, some quotas)
// show while the old bytes can still be put back, and orders the steps on
// the disk. fdatasync flushes all that the content needs (its length among
// it) and skips the timestamps. Files that cannot be synced are no failure.
int flush(int fd, Progress& progress) {
  for (;;) {
    if (::fdatasync(fd) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EINVAL || error == EROFS) return 0;
    return failed(error, progress);
  }
}

// Claims the blocks for length bytes without changing the file's size, so
// that a full device or an exhausted quota shows before any byte changes.
// A file system without the operation is no failure: the restore after a
// failed write still guards the file there.
int reserveSpace(int fd, std::size_t length, Progress& progress) {
  if (length == 0) return 0;
  for (;;) {
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EOPNOTSUPP || error == ENOSYS || error == ENODEV) return 0;
    return failed(error, progress);
  }
}

// Blocks reserved past the end go back when the file is cut to its size.
void giveBackReservation(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  while (::ftruncate(fd, status.st_size) != 0 && errno == EINTR) {
  }
}

std::size_t totalSize(std::span<const std::string_view> pieces) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  return total;
}

// A failure path may run short of memory: the comment is written from a
// fixed block rather than a string made for it.
int writeFill(int fd, std::size_t offset, std::size_t length, bool opensLine, Progress& progress) {
  static constexpr std::size_t kChunk = 4096;
  static constexpr std::array<char, kChunk> kComment = [] {
    std::array<char, kChunk> hashes{};
    hashes.fill('#');
    return hashes;
  }();
  if (length > 0 && opensLine) {
    if (const int error = writeAt(fd, "\n", offset, progress); error != 0) return error;
    ++offset;
    --length;
  }
  while (length > 0) {
    const std::size_t now = std::min(length, kChunk);
    if (const int error = writeAt(fd, std::string_view(kComment.data(), now), offset, progress); error != 0) {
      return error;
    }
    offset += now;
    length -= now;
  }
  return 0;
}

// Writes the pieces' bytes that lie in [1, until): all but the file's first.
int writeAfterFirstByte(int fd, std::span<const std::string_view> pieces, std::size_t until, Progress& progress) {
  std::size_t offset = 0;
  for (const std::string_view piece : pieces) {
    const std::size_t from = std::max<std::size_t>(offset, 1);
    const std::size_t to = std::min(offset + piece.size(), until);
    if (from < to) {
      if (const int error = writeAt(fd, piece.substr(from - offset, to - from), from, progress); error != 0) {
        return error;
      }
    }
    offset += piece.size();
  }
  return 0;
}

int writeFirstByte(int fd, char first, Progress& progress) {
  return writeAt(fd, std::string_view(&first, 1), 0, progress);
}

// Puts the pieces in place of the file's bytes in an order that keeps every
// moment readable as old, new or refused: the refused byte over the first
// byte, the rest, the cut to length, then the real first byte, with flushes
// between, so that the disk keeps the order too.
int writeGuarded(int fd, std::span<const std::string_view> pieces, std::size_t size, Progress& progress) {
  if (const int error = writeFirstByte(fd, kRefusedByte, progress); error != 0) return error;
  if (const int error = flush(fd, progress); error != 0) return error;
  if (const int error = writeAfterFirstByte(fd, pieces, size, progress); error != 0) return error;
  if (const int error = truncateTo(fd, size, progress); error != 0) return error;
  if (const int error = flush(fd, progress); error != 0) return error;
  const auto first = std::find_if(pieces.begin(), pieces.end(), [](std::string_view piece) { return !piece.empty(); });
  if (first == pieces.end()) return 0;
  if (const int error = writeFirstByte(fd, first->front(), progress); error != 0) return error;
  return flush(fd, progress);
}

enum class Restored { Exactly, TailCommentedOut, LeftRefused };

bool isUtf16(std::string_view text) { return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"); }

// Puts the bytes that were read back after a failed rewrite, in the same
// guarded order. Only the bytes that may have changed are written again:
// past a file size limit the rest is still the original. Returns 0 or what
// stopped it (how tells what the file holds then).
int restoreOriginal(int fd, std::string_view original, Progress& progress, Restored& how) {
  how = Restored::LeftRefused;
  const std::span<const std::string_view> pieces(&original, 1);
  bool tailCommentedOut = false;
  const std::size_t changedEnd = std::min(progress.end, original.size());
  if (const int error = writeFirstByte(fd, kRefusedByte, progress); error != 0) return error;
  if (const int error = flush(fd, progress); error != 0) return error;
  if (const int error = writeAfterFirstByte(fd, pieces, changedEnd, progress); error != 0) return error;
  int cutError = truncateTo(fd, original.size(), progress);
  if (cutError != 0) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return cutError;
    const auto current = static_cast<std::size_t>(status.st_size);
    if (current < original.size()) return cutError;
    if (current == original.size()) {
      cutError = 0;  // the length is right; only reserved blocks stay
    } else {
      // A comment over the tail keeps the file reading as before, but
      // '#' bytes are no comment in UTF-16: such a file stays refused.
      if (isUtf16(original)) return cutError;
      const bool opensLine = !original.empty() && original.back() != '\n' && original.back() != '\r';
      // Byte 0 stays refused until the flush below, even in an empty file,
      // where the comment starts there.
      const std::size_t from = std::max<std::size_t>(original.size(), 1);
      if (const int error = writeFill(fd, from, current - from, opensLine, progress); error != 0) return error;
      tailCommentedOut = true;
    }
  }
  if (const int error = flush(fd, progress); error != 0) return error;
  if (!original.empty() || tailCommentedOut) {
    if (const int error = writeFirstByte(fd, original.empty() ? '#' : original.front(), progress); error != 0) {
      return error;
    }
    if (const int error = flush(fd, progress); error != 0) return error;
  }
  how = cutError == 0 ? Restored::Exactly : Restored::TailCommentedOut;
  return cutError;
}

std::string describe(int error) { return error == kNoProgress ? std::string(kShortWrite) : errnoDescription(error); }

OsError writeFailure(const std::string& path, int error) {
  if (error == kNoProgress) return OsError{std::string(kShortWrite)};
  return osError(kOperationWrite, path, error);
}

OsError rewriteFailure(const std::string& path, int error, int restoreError, Restored how) {
  OsError failure = writeFailure(path, error);
  if (restoreError == 0) return failure;
  if (how == Restored::TailCommentedOut) {
    failure.message += "; the old content is back, but the file could not be cut to its old length (" +
                       describe(restoreError) + "), so the rest is commented out";
  } else {
    failure.message += "; the old content could not be put back (" + describe(restoreError) +
                       "), so the file is left unreadable";
  }
  return failure;
}

OsStatus replaceContent(int fd, const std::string& path, std::string_view original,
                        std::span<const std::string_view> output) {
  lockFile(fd, LOCK_EX);
  const std::size_t size = totalSize(output);
  Progress progress;
  int error = 0;
  int restoreError = 0;
  Restored how = Restored::Exactly;
  {
    const HeldSignals held;
    error = reserveSpace(fd, size, progress);
    if (error == 0) error = writeGuarded(fd, output, size, progress);
    if (error != 0) {
      if (progress.changed) {
        restoreError = restoreOriginal(fd, original, progress, how);
      } else {
        giveBackReservation(fd);
      }
    }
    if (progress.pastSizeLimit) HeldSignals::discardPending(SIGXFSZ);
  }
  if (error == 0) return OsStatus();
  return rewriteFailure(path, error, restoreError, how);
}

// Devices and FIFOs take the bytes in order; there is nothing to restore.
OsStatus writePlainly(int fd, const std::string& path, std::span<const std::string_view> output) {
  const HeldSignals held;
  for (std::string_view piece : output) {
    while (!piece.empty()) {
      const ssize_t written = ::write(fd, piece.data(), piece.size());
      if (written < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        HeldSignals::discardRaisedBy(error);
        return writeFailure(path, error);
      }
      if (written == 0) return writeFailure(path, kNoProgress);
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  return OsStatus();
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      regular_(other.regular_) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this == &other) return *this;
  if (descriptor_ >= 0) ::close(descriptor_);
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  descriptor_ = std::exchange(other.descriptor_, -1);
  device_ = other.device_;
  inode_ = other.inode_;
  regular_ = other.regular_;
  return *this;
}

FileBytes::~FileBytes() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

OsResult<FileBytes> readSettingsFile(const std::string& path) {
  FileBytes file;
  file.descriptor_ = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.descriptor_ < 0) return osError(kOperationOpen, path, errno);
  const int fd = file.descriptor_;
  // A regular file's size gives the buffer it needs, one byte more so that
  // the read that meets its end needs no growth; anything else grows as read.
  std::size_t capacity = kFirstReadSize;
  struct stat status {};
  if (::fstat(fd, &status) == 0) {
    file.device_ = status.st_dev;
    file.inode_ = status.st_ino;
    file.regular_ = S_ISREG(status.st_mode);
    if (file.regular_ && status.st_size > 0) capacity = static_cast<std::size_t>(status.st_size) + 1;
  }
  // A concurrent rewrite holds the exclusive lock: the read waits for it,
  // so it never sees a file half written.
  if (file.regular_) lockFile(fd, LOCK_SH);
  std::size_t used = 0;
  file.bytes_.reset(new (std::nothrow) char[capacity]);
  int error = file.bytes_ ? 0 : ENOMEM;
  while (error == 0) {
    if (used == capacity) {
      std::unique_ptr<char[]> larger(new (std::nothrow) char[capacity * 2]);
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
  // The rewrite's exclusive lock is taken on a descriptor of its own, which
  // this shared one would block.
  if (file.regular_) lockFile(fd, LOCK_UN);
  if (error != 0) return osError(kOperationRead, path, error);
  file.size_ = used;
  return file;
}

OsStatus rewriteSettingsFile(const std::string& path, const FileBytes& original,
                             std::span<const std::string_view> output) {
  // Only a failure counts here: a path that names nothing by now reads as a
  // "stat" error, before any open.
  struct stat byPath {};
  if (::stat(path.c_str(), &byPath) != 0) return osError(kOperationStat, path, errno);
  // Never O_CREAT: the file existed when it was read, and a path that names
  // nothing now must not become a new file. O_NONBLOCK keeps a FIFO swapped
  // in for a regular file from holding the run; it is cleared before writing.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (original.regular_ ? O_NONBLOCK : 0);
  const int fd = openRetrying(path.c_str(), flags);
  if (fd < 0) return osError(kOperationOpen, path, errno);
  OsStatus status;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    status = osError(kOperationOpen, path, errno);
  } else if (opened.st_dev != original.device_ || opened.st_ino != original.inode_) {
    status = OsError{std::string(kOperationOpen) + " " + path + ": " + std::string(kReplacedSinceRead)};
  } else if (original.regular_) {
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags != -1) (void)::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    status = replaceContent(fd, path, original.view(), output);
  } else {
    status = writePlainly(fd, path, output);
  }
  const int closed = ::close(fd);
  const int closeError = errno;
  if (status.ok() && closed != 0) return osError(kOperationClose, path, closeError);
  return status;
}

}  // namespace varsmith
