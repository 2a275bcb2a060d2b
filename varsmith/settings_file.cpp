#include "varsmith/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <utility>

#include "document/message_format.h"
#include "varsmith/held_signals.h"
#include "varsmith/messages.h"

namespace varsmith {

namespace {

constexpr std::size_t kFirstReadSize = std::size_t{64} * 1024;

// errno of a write that made no progress and reported nothing.
constexpr int kNoProgress = -1;

// Stands first in the file while its other bytes are in flux: the reader
// refuses any text that holds it ("control characters are not allowed").
constexpr char kRefusedByte = '\0';

int openRetrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr long kLockWaitMilliseconds = long{kLockWaitSeconds} * 1000;
constexpr long kLongestPauseMilliseconds = 100;

// Waits for something another process holds: pauses that grow to a tenth
// of a second, up to a total, rather than a blocking call that only a timer
// signal could cut short. The program catches no signal, so no pause is cut
// short either.
class Pauses {
 public:
  explicit Pauses(long totalMilliseconds) : total_(totalMilliseconds) {}
  // Pauses once; false, without a pause, once the total is used up.
  bool pause() {
    if (paused_ >= total_) return false;
    const long now = std::min(next_, total_ - paused_);
    const timespec length{now / 1000, (now % 1000) * 1000000};
    (void)::clock_nanosleep(CLOCK_MONOTONIC, 0, &length, nullptr);
    paused_ += now;
    next_ = std::min(next_ * 2, kLongestPauseMilliseconds);
    return true;
  }

 private:
  long total_;
  long paused_ = 0;
  long next_ = 1;
};

enum class Locking { Done, TimedOut };

// A lock of the given type (F_RDLCK, F_WRLCK, F_UNLCK) over the whole file.
struct flock wholeFile(short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  return whole;
}

// Locks the whole file as an open file description (F_RDLCK or F_WRLCK).
// Such locks exclude one another and classic fcntl locks, but on local file
// systems not flock(2) locks, so a run under `flock FILE varsmith FILE` is
// not held up by its own wrapper. The wait is a retry after pauses that
// grow to a tenth of a second, kLockWaitSeconds of pauses in all, rather
// than a blocking call that only a timer signal could cut short. A file
// system without these locks is no failure: the run goes on unlocked, as
// it would have anyway.
Locking lockFile(int fd, short type) {
  struct flock whole = wholeFile(type);
  Pauses pauses(kLockWaitMilliseconds);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return Locking::Done;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EACCES) return Locking::Done;
    if (!pauses.pause()) return Locking::TimedOut;
  }
}

void unlockFile(int fd) {
  struct flock whole = wholeFile(F_UNLCK);
  (void)::fcntl(fd, F_OFD_SETLK, &whole);
}

// Tries the open again, after pauses, while a lease on the file is being
// broken: at most the kernel's lease-break-time (after which it removes the
// lease itself) and a second more. Fails as the open does.
int openOnceLeaseBroken(const char* path, int flags) {
  constexpr long kDefaultBreakSeconds = 45;
  long breakSeconds = kDefaultBreakSeconds;
  if (std::FILE* setting = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
    long read = 0;
    if (std::fscanf(setting, "%ld", &read) == 1 && read >= 0 && read < kDefaultBreakSeconds * 100) breakSeconds = read;
    (void)std::fclose(setting);
  }
  Pauses pauses((breakSeconds + 1) * 1000);
  for (;;) {
    const int fd = openRetrying(path, flags);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    if (!pauses.pause()) {
      errno = EWOULDBLOCK;
      return -1;
    }
  }
}

OsError lockedTooLong(const std::string& path) {
  return osFailure(messages::kOperationLock, path,
                   document::fillMessage(messages::kStillLocked, {std::to_string(kLockWaitSeconds)}));
}

OsError replacedSinceRead(const std::string& path) {
  return osFailure(messages::kOperationOpen, path, messages::kReplacedSinceRead);
}

// What stands first in the file: the byte that was read, the refused byte,
// or the new content's first byte, written last.
enum class FirstByte { Old, Refused, New };

// What the rewrite has done to the file so far.
struct Progress {
  bool changed = false;        // some byte may differ from what was read
  std::size_t end = 0;         // the bytes that may differ all lie before it
  bool pastSizeLimit = false;  // a call failed with EFBIG, so SIGXFSZ is pending
  FirstByte first = FirstByte::Old;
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

blkcnt_t blocksOf(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? status.st_blocks : -1;
}

// A reservation that failed may have kept blocks past the end (ext4 keeps
// what it found before the device ran full; tmpfs gives its own back). Only
// a cut to the file's size returns them, and a cut sets the file's times:
// it is made only when the file holds more blocks than before.
void giveBackReservation(int fd, blkcnt_t blocksBefore) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || blocksBefore < 0 || status.st_blocks <= blocksBefore) return;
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

int writeFirstByte(int fd, char first, FirstByte which, Progress& progress) {
  const int error = writeAt(fd, std::string_view(&first, 1), 0, progress);
  if (error == 0) progress.first = which;
  return error;
}

// Puts the pieces in place of the file's bytes in an order that keeps every
// moment readable as old, new or refused: the refused byte over the first
// byte, the rest, the cut to length, then the real first byte, with flushes
// between, so that the disk keeps the order too.
int writeGuarded(int fd, std::span<const std::string_view> pieces, std::size_t size, Progress& progress) {
  if (const int error = writeFirstByte(fd, kRefusedByte, FirstByte::Refused, progress); error != 0) return error;
  if (const int error = flush(fd, progress); error != 0) return error;
  if (const int error = writeAfterFirstByte(fd, pieces, size, progress); error != 0) return error;
  if (const int error = truncateTo(fd, size, progress); error != 0) return error;
  if (const int error = flush(fd, progress); error != 0) return error;
  const auto first = std::find_if(pieces.begin(), pieces.end(), [](std::string_view piece) { return !piece.empty(); });
  if (first == pieces.end()) return 0;
  if (const int error = writeFirstByte(fd, first->front(), FirstByte::New, progress); error != 0) return error;
  return flush(fd, progress);
}

bool isUtf16(std::string_view text) { return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"); }

// What a restore left in the file.
struct Restore {
  enum class Left { OldBytes, OldBytesTailCommentedOut, Refused, NewBytes };
  Left left = Left::OldBytes;
  int writeError = 0;  // what stopped it (Refused, NewBytes)
  int cutError = 0;    // why the tail is commented out
  int flushError = 0;  // the last flush failed: the old bytes are back, maybe not on the disk
};

// Puts the bytes that were read back after a failed rewrite, in the same
// guarded order. Only the bytes that may have changed are written again:
// past a file size limit the rest is still the original. A flush that fails
// does not stop it: the old bytes in the file are worth more than the order
// of their way to a disk that fails. A write that fails does: what the file
// holds then is told by its first byte.
Restore restoreOriginal(int fd, std::string_view original, Progress& progress) {
  Restore restore;
  const auto stoppedBy = [&](int error) {
    restore.left = progress.first == FirstByte::New ? Restore::Left::NewBytes : Restore::Left::Refused;
    restore.writeError = error;
    return restore;
  };
  const auto flushed = [&] { restore.flushError = flush(fd, progress); };
  const std::span<const std::string_view> pieces(&original, 1);
  bool tailCommentedOut = false;
  const std::size_t changedEnd = std::min(progress.end, original.size());
  if (const int error = writeFirstByte(fd, kRefusedByte, FirstByte::Refused, progress); error != 0) {
    return stoppedBy(error);
  }
  flushed();
  if (const int error = writeAfterFirstByte(fd, pieces, changedEnd, progress); error != 0) return stoppedBy(error);
  if (const int cutError = truncateTo(fd, original.size(), progress); cutError != 0) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return stoppedBy(cutError);
    const auto current = static_cast<std::size_t>(status.st_size);
    if (current < original.size()) return stoppedBy(cutError);
    // At the old length only reserved blocks stay, which do no harm.
    if (current > original.size()) {
      // A comment over the tail keeps the file reading as before, but
      // '#' bytes are no comment in UTF-16: such a file stays refused.
      if (isUtf16(original)) return stoppedBy(cutError);
      const bool opensLine = !original.empty() && original.back() != '\n' && original.back() != '\r';
      // Byte 0 stays refused until the flush below, even in an empty file,
      // where the comment starts there.
      const std::size_t from = std::max<std::size_t>(original.size(), 1);
      if (const int error = writeFill(fd, from, current - from, opensLine, progress); error != 0) {
        return stoppedBy(error);
      }
      tailCommentedOut = true;
      restore.cutError = cutError;
    }
  }
  flushed();
  if (!original.empty() || tailCommentedOut) {
    if (const int error = writeFirstByte(fd, original.empty() ? '#' : original.front(), FirstByte::Old, progress);
        error != 0) {
      return stoppedBy(error);
    }
    flushed();
  }
  restore.left = tailCommentedOut ? Restore::Left::OldBytesTailCommentedOut : Restore::Left::OldBytes;
  return restore;
}

std::string describe(int error) {
  return error == kNoProgress ? std::string(messages::kShortWrite) : errnoDescription(error);
}

OsError writeFailure(const std::string& path, int error) {
  if (error == kNoProgress) return OsError{std::string(messages::kShortWrite)};
  return osError(messages::kOperationWrite, path, error);
}

OsError rewriteFailure(const std::string& path, int error, const Restore& restore) {
  using document::fillMessage;
  OsError failure = writeFailure(path, error);
  const std::string notFlushed =
      restore.flushError == 0 ? "" : fillMessage(messages::kNotFlushed, {describe(restore.flushError)});
  switch (restore.left) {
    case Restore::Left::OldBytes:
      if (!notFlushed.empty()) failure.message += fillMessage(messages::kBackButNotFlushed, {notFlushed});
      break;
    case Restore::Left::OldBytesTailCommentedOut:
      failure.message += fillMessage(messages::kBackTailCommentedOut, {describe(restore.cutError)});
      if (!notFlushed.empty()) failure.message += fillMessage(messages::kAndNotFlushed, {notFlushed});
      break;
    case Restore::Left::Refused:
      failure.message += fillMessage(messages::kNotBackUnreadable, {describe(restore.writeError)});
      break;
    case Restore::Left::NewBytes:
      failure.message += fillMessage(messages::kNotBackNewUnflushed, {describe(restore.writeError)});
      break;
  }
  return failure;
}

OsStatus replaceContent(int fd, const std::string& path, std::string_view original,
                        std::span<const std::string_view> output) {
  const std::size_t size = totalSize(output);
  Progress progress;
  int error = 0;
  Restore restore;
  {
    const HeldSignals held;
    const blkcnt_t blocksBefore = blocksOf(fd);
    error = reserveSpace(fd, size, progress);
    if (error == 0) error = writeGuarded(fd, output, size, progress);
    if (error != 0) {
      if (progress.changed) {
        restore = restoreOriginal(fd, original, progress);
      } else {
        giveBackReservation(fd, blocksBefore);
      }
    }
    if (progress.pastSizeLimit) HeldSignals::discardPending(SIGXFSZ);
  }
  if (error == 0) return OsStatus();
  return rewriteFailure(path, error, restore);
}

// Devices and FIFOs take the bytes in order; there is nothing to restore,
// so nothing to wait for either: a signal ends a write that blocks (a FIFO
// nobody reads). Only the signals a failing write raises itself are held,
// so that the failure is reported.
OsStatus writePlainly(int fd, const std::string& path, std::span<const std::string_view> output) {
  const HeldSignals held({SIGPIPE, SIGXFSZ});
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

// The file as it was read, for the rewrite.
struct ReadFile {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;
  std::string_view bytes;

  bool is(const struct stat& status) const { return status.st_dev == device && status.st_ino == inode; }
};

// Writes to the descriptor opened for writing, once it is known to be the
// file that was read, under the exclusive lock for a regular file.
OsStatus writeOpened(int fd, const std::string& path, const ReadFile& read, std::span<const std::string_view> output) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return osError(messages::kOperationOpen, path, errno);
  if (!read.is(opened)) return replacedSinceRead(path);
  if (!read.regular) return writePlainly(fd, path, output);
  const int statusFlags = ::fcntl(fd, F_GETFL);
  if (statusFlags != -1) (void)::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
  if (lockFile(fd, F_WRLCK) == Locking::TimedOut) return lockedTooLong(path);
  // The path may have been renamed over or removed while the run waited for
  // the lock: the new content would then reach no file that anyone reads.
  struct stat byPath {};
  if (::stat(path.c_str(), &byPath) != 0) return osError(messages::kOperationStat, path, errno);
  if (!read.is(byPath)) return replacedSinceRead(path);
  return replaceContent(fd, path, read.bytes, output);
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      regular_(other.regular_) {}

FileBytes::~FileBytes() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

OsResult<FileBytes> readSettingsFile(const std::string& path) {
  FileBytes file;
  file.descriptor_ = openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.descriptor_ < 0) return osError(messages::kOperationOpen, path, errno);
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
  if (file.regular_ && lockFile(fd, F_RDLCK) == Locking::TimedOut) return lockedTooLong(path);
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
  // this shared one would block. Anything but a regular file has no inode
  // worth guarding, and a FIFO held open here would make the run its own
  // reader, taking in what it writes.
  if (file.regular_) {
    unlockFile(fd);
  } else {
    ::close(file.descriptor_);
    file.descriptor_ = -1;
  }
  if (error != 0) return osError(messages::kOperationRead, path, error);
  file.size_ = used;
  return file;
}

OsStatus rewriteSettingsFile(const std::string& path, const FileBytes& original,
                             std::span<const std::string_view> output) {
  // A path that names nothing by now reads as a "stat" error, and one that
  // names another file is refused, both before any open.
  const ReadFile read{original.device_, original.inode_, original.regular_, original.view()};
  struct stat byPath {};
  if (::stat(path.c_str(), &byPath) != 0) return osError(messages::kOperationStat, path, errno);
  if (!read.is(byPath)) return replacedSinceRead(path);
  // Never O_CREAT: the file existed when it was read, and a path that names
  // nothing now must not become a new file.
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  if (read.regular) {
    // O_NONBLOCK keeps a FIFO swapped in for the file from holding the run
    // (it fails with ENXIO). A lease on the file (Samba, the NFS server)
    // fails it with EWOULDBLOCK once its holder has been told to let go;
    // the open is then tried again until the lease is gone, as a plain open
    // would wait, but never on a FIFO swapped in meanwhile.
    fd = openRetrying(path.c_str(), kFlags | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) fd = openOnceLeaseBroken(path.c_str(), kFlags | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) return replacedSinceRead(path);
  } else {
    // A device or a FIFO opens as it would for any writer: a FIFO waits for
    // a reader, and any signal ends that wait.
    fd = openRetrying(path.c_str(), kFlags);
  }
  if (fd < 0) return osError(messages::kOperationOpen, path, errno);
  OsStatus status = writeOpened(fd, path, read, output);
  const int closed = ::close(fd);
  const int closeError = errno;
  if (status.ok() && closed != 0) return osError(messages::kOperationClose, path, closeError);
  return status;
}

}  // namespace varsmith
