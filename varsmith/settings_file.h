// The settings file on disk: read whole at the start, rewritten in place at
// the end. The rewrite keeps the file's identity (inode, owner, group, mode,
// hard links; a symbolic link is followed) and never leaves it half written:
// after a failure it holds its old bytes again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "varsmith/os_error.h"

namespace varsmith {

// The bytes of a file as read, in one buffer that is never filled with
// zeros first: a large file's pages are written once, by the read.
class FileBytes {
 public:
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  friend OsResult<FileBytes> readSettingsFile(const std::string& path);
  struct Free {
    void operator()(char* bytes) const noexcept { std::free(bytes); }
  };
  // From malloc rather than operator new, whose large blocks have their
  // pages made present from the start: here the read fills them from the
  // start, so they are asked for from the end instead.
  std::unique_ptr<char, Free> bytes_;
  std::size_t size_ = 0;
};

// The whole content of the file, or an "open" or "read" failure.
OsResult<FileBytes> readSettingsFile(const std::string& path);

// The creation mode for the rewrite, from the status of the path (symbolic
// links followed): permission bits with set-user-ID, set-group-ID and sticky.
OsResult<mode_t> settingsFileMode(const std::string& path);

// Writes output (its pieces one after another) over the file at path, which
// held original when it was read. Opens without truncating, reserves the
// space for output, writes it from offset 0 and cuts the file to its length;
// a failure once bytes have changed puts original back. Failures read as
// "open", "write" or "close" texts, or "short write".
OsStatus rewriteSettingsFile(const std::string& path, mode_t creationMode, std::string_view original,
                             std::span<const std::string_view> output);

}  // namespace varsmith
