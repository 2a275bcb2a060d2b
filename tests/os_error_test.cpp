// The texts of operating-system failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

#include "varsmith/messages.h"
#include "varsmith/os_error.h"

namespace varsmith {
namespace {

// Checks the text given for an operating-system error number, first alone and then inside the full
// message osError builds from an operation, a path and that number. A number without a description
// of its own, zero and negatives included, comes out as "errno" and the number.
TEST(OsErrorText, DescriptionsOfErrorNumbers) {
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "no such file or directory"},
      {ENOTDIR, "not a directory"},
      {EACCES, "permission denied"},
      {EROFS, "read-only file system"},
      {EISDIR, "is a directory"},
      {ENOSPC, "no space left on device"},
      {EDQUOT, "disk quota exceeded"},
      {ELOOP, "too many levels of symbolic links"},
      {ENAMETOOLONG, "file name too long"},
      {EFBIG, "file too large"},
      {EIO, "input/output error"},
      {EHWPOISON, "memory page has hardware error"},
      {41, "errno 41"},
      {0, "errno 0"},
      {134, "errno 134"},
      {-3, "errno -3"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(errnoDescription(number), text) << number;
  EXPECT_EQ(osError(messages::kOperationOpen, "/srv/settings.yml", ENOENT).message,
            "open /srv/settings.yml: no such file or directory");
  // An empty path is not left out or replaced: its place stays empty, which leaves the space
  // before the colon.
  EXPECT_EQ(osError(messages::kOperationWrite, "", ENOSPC).message, "write : no space left on device");
}

}  // namespace
}  // namespace varsmith
