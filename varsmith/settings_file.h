// The settings file on disk: read whole at the start, rewritten in place at
// the end.
//
// What the rewrite guarantees, for a regular file:
// - It writes to the very file that was read, or to nothing: the file stays
//   open from the read, and the path is checked before the open for writing
//   and again once the exclusive lock is held; a path that names another
//   file by then (swapped for a symbolic link or a FIFO, renamed over, also
//   while the run waited for the lock) is refused, and one that names
//   nothing fails. No file is ever created. A symbolic link is followed, as
//   the command must: whoever may change the link or a directory on the
//   path can point the run at another file before it starts; only a swap
//   during the run is caught. The file keeps its inode, owner, group, mode
//   and hard links; a symbolic link to it stays a link. The set-user-ID and
//   set-group-ID bits stay for a process with CAP_FSETID (root); for any
//   other the kernel clears them at the first write, and they are not set
//   back.
// - Concurrent runs never interleave: an exclusive lock is held around the
//   write, the truncation and the flushes, and a shared one around the read,
//   so a run neither tears another's output nor reads it half written. They
//   are open-file-description locks on the whole file, which exclude classic
//   fcntl and lockf locks but not flock(2) ones (on local file systems; NFS
//   and SMB make flock locks byte-range locks, which do exclude them). A
//   reader that takes such a shared lock sees the old or the new content
//   (or what a failed or killed rewrite left); one that takes none can see
//   the old start followed by new bytes. Every wait for a lock ends after
//   kLockWaitSeconds of waiting with "lock PATH: still locked by another
//   process after 10 seconds", the file untouched. Where the file system has
//   no such locks, runs go on without them.
// - The open for writing breaks a read lease, trying again after pauses
//   for the holder to let go, at most the kernel's lease-break-time and a
//   second more; a FIFO swapped in meanwhile is refused, never waited on.
// - The signals that would end or stop the process wait until the file is
//   whole again (the new content in place and flushed, or the old one put
//   back), then take effect.
// - At every moment, even after a kill, the file holds its old bytes, its
//   new bytes, or bytes that begin with a NUL byte, which the reader refuses
//   ("control characters are not allowed"): never a file that reads as
//   settings with entries missing. The first byte is written last, with
//   flushes between the steps, so a disk that keeps what it flushed sees
//   them in order too.
// - A refusal at the space reservation writes nothing, and touches the
//   file's times only where the file system took blocks before it refused.
// - After a failure the old bytes are put back, every one of them even when
//   the flushes fail. When the file cannot be cut back to its old length,
//   the leftover tail is overwritten with a comment, so the file reads as
//   before (a UTF-16 file is left refused instead). Only a write that fails
//   stops the restore; the message tells what the file holds then, and
//   whether its old content could not be flushed.
// Files that are not regular (devices, FIFOs) are written plainly from their
// start, not held open from their read, and without holding the signals
// that end a run: they have no length to restore and no bytes to keep, so a
// write that blocks ends with the run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "varsmith/os_error.h"

namespace varsmith {

// The longest a run waits, in all, for a lock another process holds on the
// file, at the read and again at the rewrite.
inline constexpr int kLockWaitSeconds = 10;

// The bytes of a file as read, in one buffer that is never filled with
// zeros first, and the file they came from, held open until the rewrite.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&&) = delete;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  friend OsResult<FileBytes> readSettingsFile(const std::string& path);
  friend OsStatus rewriteSettingsFile(const std::string& path, const FileBytes& original,
                                      std::span<const std::string_view> output);
  std::unique_ptr<char[]> bytes_;  // new char[]: left uninitialised
  std::size_t size_ = 0;
  // Open from the read to the end of the run, for a regular file: while it
  // is, the inode cannot be freed, so no other file can come to carry the
  // same number.
  int descriptor_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool regular_ = false;
};

// The whole content of the file, or an "open", "lock" or "read" failure.
OsResult<FileBytes> readSettingsFile(const std::string& path);

// Writes output (its pieces one after another) over the file that original
// was read from, with the guarantees above. Failures read as "stat", "open",
// "lock", "write" or "close" texts, or "short write"; a path that no longer
// names the file that was read fails with "open PATH: file replaced since it
// was read".
OsStatus rewriteSettingsFile(const std::string& path, const FileBytes& original,
                             std::span<const std::string_view> output);

}  // namespace varsmith
