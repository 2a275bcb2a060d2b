// The settings file on disk: read whole at the start, rewritten in place at
// the end.
//
// What the rewrite guarantees, for a regular file:
// - It writes to the very file that was read, or to nothing: the file stays
//   open from the read, and a path that by the time of the rewrite names
//   another file (swapped for a symbolic link, say) is refused. No file is
//   ever created. The file keeps its inode, owner, group, mode and hard
//   links; a symbolic link to it is followed and stays a link.
// - Concurrent runs never interleave: an exclusive advisory lock (flock) is
//   held around the write, the truncation and the flushes, and a shared one
//   around the read, so a run neither tears another's output nor reads it
//   half written. Where the file system has no such locks, runs go on
//   without them.
// - The signals that would end or stop the process wait until the file is
//   whole again (the new content in place and flushed, or the old one put
//   back), then take effect.
// - At every moment, even after a kill or a power loss, the file holds its
//   old bytes, its new bytes, or bytes that begin with a NUL byte, which the
//   reader refuses ("control characters are not allowed"): never a file that
//   reads as settings with entries missing. The first byte is written last,
//   with flushes between the steps, so the disk sees them in order.
// - After a failure the old bytes are put back. When the file cannot be cut
//   back to its old length, the leftover tail is overwritten with a comment,
//   so the file reads as before (a UTF-16 file is left refused instead);
//   either outcome, and any failure of putting the bytes back, is part of
//   the message.
// Files that are not regular (devices, FIFOs) are written plainly from their
// start: they have no length to restore and no bytes to keep.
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
  FileBytes& operator=(FileBytes&& other) noexcept;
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
  // Open from the read to the end of the run: while it is, the inode cannot
  // be freed, so no other file can come to carry the same number.
  int descriptor_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool regular_ = false;
};

// The whole content of the file, or an "open" or "read" failure.
OsResult<FileBytes> readSettingsFile(const std::string& path);

// Writes output (its pieces one after another) over the file that original
// was read from, with the guarantees above. Failures read as "stat", "open",
// "write" or "close" texts, or "short write"; a path that no longer names
// the file that was read fails with "open PATH: file replaced since it was
// read".
OsStatus rewriteSettingsFile(const std::string& path, const FileBytes& original,
                             std::span<const std::string_view> output);

}  // namespace varsmith
