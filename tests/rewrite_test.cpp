// What a rewrite keeps of the file and what it refuses to write to: its
// inode, mode, owner, links and set-ID bits; no file made beside it; file
// systems that are full, read-only or cannot reserve space; a path that
// names another file by the time of the write; devices and FIFOs.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run_binary.h"

namespace varsmith {
namespace {

// ---------------------------------------------------------------------------
// The rewrite (these runs need the reader and the writer)

TEST_F(DriverTest, RewriteKeepsModeInodeAndHardLinks) {
  writeFile(file(), "pipeline.workers: 2\n", 0640);
  fs::create_hard_link(file(), file("second-name.yml"));
  const struct stat before = statOf(file());
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{kMatchedWorkers});
  EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
  EXPECT_EQ(readFile(file("second-name.yml")), "pipeline.workers: 4\n");
  const struct stat after = statOf(file());
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
}

// The file belongs to a user and group that are not the run's: only a file
// replaced by a new one would come to belong to the run's own.
TEST_F(DriverTest, RewriteKeepsAnOwnerAndGroupThatAreNotTheRuns) {
  if (!isRoot()) GTEST_SKIP() << "giving the file an owner other than the run's user takes root";
  writeFile(file(), "pipeline.workers: 2\n", 0640);
  ASSERT_EQ(::chown(file().c_str(), 1234, 5678), 0);
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
  const struct stat after = statOf(file());
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST_F(DriverTest, SymbolicLinkStaysALink) {
  fs::create_directory(file("real"));
  writeFile(file("real/settings.yml"), "log.level: info\n# a longer old file than the new one\n");
  fs::create_symlink("real/settings.yml", file());
  Invocation how;
  how.env = {"LOG_LEVEL=debug"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"Setting 'log.level' from environment."});
  EXPECT_TRUE(S_ISLNK(statOf(file()).st_mode));
  EXPECT_EQ(fs::read_symlink(file()), "real/settings.yml");
  EXPECT_EQ(readFile(file("real/settings.yml")), "log.level: debug\n");
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The rewrite makes no temporary or backup file: it succeeds for a user who
// cannot write the file's directory, and leaves nothing beside the file in
// one it could write.
TEST_F(DriverTest, RewriteNeedsNoWriteAccessToTheDirectoryAndLeavesNothingBehind) {
  const fs::path conf = file("conf");
  const fs::path settings = conf / "settings.yml";
  for (const bool directoryWritable : {true, false}) {
    SCOPED_TRACE(directoryWritable ? "a directory the run may write" : "a directory the run cannot write");
    fs::remove_all(conf);
    fs::create_directory(conf);
    writeFile(settings, "log.level: info\n# a comment the rewrite drops\n", 0644);
    Invocation how;
    how.args = {"conf/settings.yml"};
    how.env = {"LOG_LEVEL=debug"};
    if (!directoryWritable) {
      ASSERT_EQ(::chmod(conf.c_str(), 0555), 0);
      if (const std::string why = runAsOrdinaryUser(how, conf, W_OK); !why.empty()) {
        ASSERT_EQ(::chmod(conf.c_str(), 0755), 0);
        GTEST_SKIP() << why;
      }
      // The run's user owns the file, as the user whose settings they are.
      if (how.dropPrivileges) {
        ASSERT_EQ(::chown(settings.c_str(), kNobody, kNogroup), 0);
      }
    }
    const ino_t inode = statOf(settings).st_ino;
    const Outcome r = run(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"Setting 'log.level' from environment."});
    EXPECT_EQ(readFile(settings), "log.level: debug\n");
    EXPECT_EQ(statOf(settings).st_ino, inode);
    EXPECT_EQ(namesIn(conf), std::vector<std::string>{"settings.yml"});
    ASSERT_EQ(::chmod(conf.c_str(), 0755), 0);
  }
}

// The set-user-ID and set-group-ID bits stay when root rewrites the file;
// for any other user the kernel clears them at the first write (the
// set-group-ID bit only on a group-executable file), and the run does not
// set them back.
TEST_F(DriverTest, SetIdBitsAfterARewrite) {
  const struct {
    const char* what;
    bool asRoot;
    mode_t mode;
    mode_t after;
  } cases[] = {
      {"root", true, 06755, 06755},
      {"another user", false, 06777, 0777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), "pipeline.workers: 2\n", c.mode);
    if (statOf(file()).st_mode != (S_IFREG | c.mode)) GTEST_SKIP() << "the file cannot have mode " << std::oct << c.mode;
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4"};
    if (c.asRoot && !isRoot()) continue;
    if (!c.asRoot) {
      // A user whom the file modes bind, as they do whoever may not keep
      // these bits.
      writeFile(file("closed"), "", 0000);
      if (const std::string why = runAsOrdinaryUser(how, file("closed"), R_OK); !why.empty()) GTEST_SKIP() << why;
    }
    const Outcome r = run(how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
    EXPECT_EQ(statOf(file()).st_mode & 07777, c.after);
  }
}

TEST_F(DriverTest, ReadOnlyFileForAnOrdinaryUser) {
  writeFile(file(), "pipeline.workers: 2\n", 0444);
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  if (const std::string why = runAsOrdinaryUser(how, file(), W_OK); !why.empty()) GTEST_SKIP() << why;
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err),
            (std::vector<std::string>{kMatchedWorkers, "error: open settings.yml: permission denied"}));
  EXPECT_EQ(readFile(file()), "pipeline.workers: 2\n");
}

// Why the file system under dir does not show space reserved past a file's
// end in st_blocks, and given back when the file is cut to its length; empty
// when it does.
std::string whyBlocksDoNotShowReservations(const fs::path& dir) {
  const fs::path probe = dir / "blocks-probe";
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::string("open ") + probe.string() + ": " + std::strerror(errno);
  std::string why;
  struct stat before {};
  struct stat reserved {};
  struct stat cut {};
  if (::write(fd, kOldBytes.data(), kOldBytes.size()) != static_cast<ssize_t>(kOldBytes.size()) ||
      ::fstat(fd, &before) != 0) {
    why = std::string("writing the probe: ") + std::strerror(errno);
  } else if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) != 0) {
    why = std::string("the file system cannot reserve space: ") + std::strerror(errno);
  } else if (::fstat(fd, &reserved) != 0 || reserved.st_blocks <= before.st_blocks) {
    why = "space reserved past the end does not show in st_blocks";
  } else if (::ftruncate(fd, static_cast<off_t>(kOldBytes.size())) != 0 || ::fstat(fd, &cut) != 0 ||
             cut.st_blocks != before.st_blocks) {
    why = "a cut to the file's own length does not give reserved space back";
  }
  ::close(fd);
  fs::remove(probe);
  return why;
}

// The limit lets part of the new content through before the write fails, so
// the old bytes must be put back: within the first of the blocks the writer
// fills, and past it, in a later one; and with the old file itself past the
// limit, where its bytes beyond the limit never changed. The blocks reserved
// for the new content are given back, where the file system shows them.
TEST_F(DriverTest, FileSizeLimitBelowTheNewContent) {
  const std::string blocksUnseen = whyBlocksDoNotShowReservations(dir_);
  const std::string longOldBytes = "a: 1\n# " + std::string(3000, 'o') + "\n";
  const struct {
    const std::string& oldBytes;
    rlim_t limit;
  } cases[] = {{kOldBytes, 1024}, {kOldBytes, 5000}, {longOldBytes, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", old size " + std::to_string(c.oldBytes.size()));
    writeFile(file(), c.oldBytes);
    const blkcnt_t blocksBefore = statOf(file()).st_blocks;
    const Outcome r = run(longIdInvocation(dir_, c.limit));
    EXPECT_EQ(r.status, 1) << "a status above 128 means a signal ended the run";
    EXPECT_EQ(messagesOf(r.err), kTooLarge);
    EXPECT_EQ(readFile(file()), c.oldBytes);
    if (blocksUnseen.empty()) {
      EXPECT_EQ(statOf(file()).st_blocks, blocksBefore);
    }
  }
  if (!blocksUnseen.empty()) GTEST_SKIP() << "the content was checked, the blocks were not: " << blocksUnseen;
}

// ---------------------------------------------------------------------------
// Fault injection in a private mount namespace

TEST_F(DriverTest, FullFileSystem) {
  std::string why;
  const fs::path mounted = dir_ / "tiny";
  if (!enterMountNamespace(why) || !mountAt(mounted, "tmpfs", "size=32k,mode=0755", why)) GTEST_SKIP() << why;
  writeFile(mounted / "settings.yml", kOldBytes);
  {
    // Fill every free block.
    const int fd = ::open((mounted / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  Outcome r = run(longIdInvocation(mounted));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err), (std::vector<std::string>{"Setting 'pipeline.id' from environment.",
                                                          "error: write settings.yml: no space left on device"}));
  EXPECT_EQ(readFile(mounted / "settings.yml"), kOldBytes);

  fs::remove(mounted / "filler");
  r = run(longIdInvocation(mounted));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(mounted / "settings.yml"), kNewBytes);
}

// A rewrite refused at the space reservation writes nothing and leaves the
// file as it was, its times too, where the reservation took no block (ext4
// takes what it finds before it refuses, and changes the times itself): on
// a full tmpfs, and where the reservation is refused at once.
TEST_F(DriverTest, RefusedReservationTouchesNothing) {
  const std::vector<std::string> kNoSpace = {"Setting 'pipeline.id' from environment.",
                                             "error: write settings.yml: no space left on device"};
  const auto refusedAndUntouched = [&](const fs::path& where, Invocation how) {
    const fs::path settings = where / "settings.yml";
    writeFile(settings, kOldBytes);
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, settings.c_str(), longAgo, 0), 0);
    const struct stat before = statOf(settings);
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messagesOf(r.err), kNoSpace);
    EXPECT_EQ(readFile(settings), kOldBytes);
    const struct stat after = statOf(settings);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
  };
  {
    SCOPED_TRACE("the reservation refused at once");
    if (canFailCalls()) {
      Invocation how = longIdInvocation(dir_);
      how.failedCall = SYS_fallocate;
      how.failedCallError = ENOSPC;
      how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
      refusedAndUntouched(dir_, how);
    }
  }
  SCOPED_TRACE("a full tmpfs");
  std::string why;
  const fs::path mounted = dir_ / "tiny";
  if (!enterMountNamespace(why) || !mountAt(mounted, "tmpfs", "size=32k,mode=0755", why)) GTEST_SKIP() << why;
  {
    const int fd = ::open((mounted / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    writeFile(mounted / "settings.yml", kOldBytes);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  refusedAndUntouched(mounted, longIdInvocation(mounted));
}

// ramfs has no way to reserve space: the rewrite carries on without it, and
// a limit hit halfway is undone by putting the old bytes back.
TEST_F(DriverTest, FileSystemWithoutSpaceReservation) {
  std::string why;
  const fs::path mounted = dir_ / "ram";
  if (!enterMountNamespace(why) || !mountAt(mounted, "ramfs", "mode=0755", why)) GTEST_SKIP() << why;
  writeFile(mounted / "settings.yml", kOldBytes);
  Outcome r = run(longIdInvocation(mounted, 1024));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err), kTooLarge);
  EXPECT_EQ(readFile(mounted / "settings.yml"), kOldBytes);

  r = run(longIdInvocation(mounted));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(mounted / "settings.yml"), kNewBytes);
}

TEST_F(DriverTest, ReadOnlyBindMount) {
  std::string why;
  const fs::path mounted = dir_ / "ro";
  fs::create_directory(mounted);
  writeFile(mounted / "settings.yml", kOldBytes);
  if (!enterMountNamespace(why)) GTEST_SKIP() << why;
  if (::mount(mounted.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mount: " << std::strerror(errno);
  }
  mounts_.push_back(mounted);
  if (::mount(nullptr, mounted.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "read-only remount: " << std::strerror(errno);
  }
  Invocation how;
  how.cwd = mounted.string();
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err),
            (std::vector<std::string>{kMatchedWorkers, "error: open settings.yml: read-only file system"}));
  EXPECT_EQ(readFile(mounted / "settings.yml"), kOldBytes);
}

// ---------------------------------------------------------------------------
// The file changed under the run, between its system calls on the path: the
// first is the open for reading, the second the status, the third the open
// for writing.

void replaceByFifo(const fs::path& p) {
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << std::strerror(errno);
}

TEST_F(DriverTest, FileChangedBetweenReadingAndWriting) {
  const struct {
    const char* what;
    int beforeCall;
    std::function<void(const fs::path&)> change;
    std::string message;  // empty: the run succeeds
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"removed before its status is taken", 2, [](const fs::path& p) { fs::remove(p); },
       "error: stat settings.yml: no such file or directory",
       [](const fs::path& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p))); }},
      {"replaced by a directory before the open for writing", 3,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "error: open settings.yml: is a directory",
       [](const fs::path& p) {
         EXPECT_TRUE(fs::is_directory(p));
         EXPECT_TRUE(fs::is_empty(p));
       }},
      {"removed after its status was taken: never made anew", 3, [](const fs::path& p) { fs::remove(p); },
       "error: open settings.yml: no such file or directory",
       [](const fs::path& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p))); }},
      {"swapped for a link to a file only root may read", 3,
       [](const fs::path& p) {
         writeFile(p.parent_path() / "secret", "root only\n", 0600);
         fs::remove(p);
         fs::create_symlink("secret", p);
       },
       "error: open settings.yml: file replaced since it was read",
       [](const fs::path& p) {
         EXPECT_EQ(readFile(p.parent_path() / "secret"), "root only\n");
         EXPECT_EQ(statOf(p.parent_path() / "secret").st_mode & 07777, 0600u);
       }},
      {"swapped for a dangling link: nothing is made", 3,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("made-by-root", p);
       },
       "error: open settings.yml: no such file or directory",
       [](const fs::path& p) { EXPECT_FALSE(fs::exists(p.parent_path() / "made-by-root")); }},
      {"replaced by another file renamed over it", 3,
       [](const fs::path& p) {
         writeFile(p.parent_path() / "other", "other: 1\n", 0640);
         fs::rename(p.parent_path() / "other", p);
       },
       "error: open settings.yml: file replaced since it was read",
       [](const fs::path& p) { EXPECT_EQ(readFile(p), "other: 1\n"); }},
      // Nobody reads these FIFOs: a run that opened one for writing the way
      // it opens a FIFO it read from would wait here for good.
      {"replaced by a FIFO before its status is taken", 2, replaceByFifo,
       "error: open settings.yml: file replaced since it was read",
       [](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(p)); }},
      {"replaced by a FIFO before the open for writing", 3, replaceByFifo,
       "error: open settings.yml: file replaced since it was read",
       [](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(p)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file());
    writeFile(file(), "pipeline.workers: 2\n", 0640);
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4"};
    how.tracedPath = "settings.yml";
    how.lastTracedCall = c.beforeCall;
    const fs::path target = file();
    bool changed = false;
    how.onPathCall = [&](int call) {
      if (call != c.beforeCall) return;
      c.change(target);
      changed = true;
    };
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_TRUE(changed) << "the run never reached that call";
    std::vector<std::string> expected{kMatchedWorkers};
    if (!c.message.empty()) expected.push_back(c.message);
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(messagesOf(r.err), expected);
    c.check(target);
  }
}

// ---------------------------------------------------------------------------
// Devices and FIFOs

// The signals a process holds (blocks), from /proc/PID/status, as a mask
// with bit N - 1 for signal N.
std::uint64_t heldSignalsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  ADD_FAILURE() << "no SigBlk line for process " << pid;
  return ~std::uint64_t{0};
}

std::uint64_t signalBit(int signalNumber) { return std::uint64_t{1} << (signalNumber - 1); }

// How many descriptors of the process refer to the file at path.
int descriptorsOn(pid_t pid, const fs::path& path) {
  const struct stat target = statOf(path);
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == target.st_dev &&
        status.st_ino == target.st_ino) {
      ++count;
    }
  }
  return count;
}

// Writes bytes into the FIFO once a reader opens it, from a child process.
pid_t feedFifo(const fs::path& fifo, const std::string& bytes) {
  const pid_t writer = ::fork();
  if (writer != 0) return writer;
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(done == bytes.size() ? 0 : 1);
}

// Devices and FIFOs are written as they come, with nothing to restore, so
// no signal that ends a run is held while they are written: a write that
// blocks (a FIFO nobody reads) ends with the run. And a FIFO read from is
// not held open, where the run would take in its own output.
TEST_F(DriverTest, DevicesAndFifosAreWrittenWithoutHoldingSignals) {
  const std::string longId(100 * 1024, 'x');  // more than a pipe holds
  const struct {
    const char* what;
    bool fifo;  // else /dev/null
    std::string id;
    bool terminate;  // nobody reads the FIFO: SIGTERM at the first write
  } cases[] = {
      {"/dev/null", false, "main", false},
      {"a FIFO that another process reads", true, "main", false},
      {"a FIFO nobody reads, the run blocked writing to it", true, longId, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    const std::string oldBytes = c.fifo ? "log.level: info\n" : "";
    const std::string newBytes = oldBytes + "pipeline.id: " + c.id + "\n";
    Invocation how;
    how.env = {"PIPELINE_ID=" + c.id, "ASAN_OPTIONS=detect_leaks=0"};
    const std::string path = c.fifo ? "settings.yml" : "/dev/null";
    how.args = {path};
    pid_t writer = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0) << std::strerror(errno);
      writer = feedFifo(file(), oldBytes);
      ASSERT_GE(writer, 0);
    }
    int reader = -1;
    int writtenDescriptor = -1;
    int writes = 0;
    std::uint64_t held = 0;
    int descriptorsAtWrite = 0;
    std::string written;
    const auto opensForWriting = [&](const SystemCall& call, pid_t child) {
      return call.number == SYS_openat && (call.args[2] & O_ACCMODE) != O_RDONLY &&
             argumentIsPath(child, call.args[1], path);
    };
    how.beforeCall = [&](const SystemCall& call, pid_t child) -> std::optional<long> {
      // The reader comes once the run has read the FIFO to its end.
      if (c.fifo && opensForWriting(call, child)) reader = ::open(file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (call.number != SYS_write || writtenDescriptor < 0 ||
          call.args[0] != static_cast<std::uint64_t>(writtenDescriptor)) {
        return std::nullopt;
      }
      if (++writes == 1) {
        held = heldSignalsOf(child);
        if (c.fifo) descriptorsAtWrite = descriptorsOn(child, file());
      }
      written += childBytes(child, call.args[1], static_cast<std::size_t>(call.args[2]));
      // Were SIGTERM held, the write would wait for good: SIGKILL ends it.
      if (c.terminate && writes == 1) ::kill(child, (held & signalBit(SIGTERM)) != 0 ? SIGKILL : SIGTERM);
      return std::nullopt;
    };
    how.afterCall = [&](const SystemCall& call, long result, pid_t child) {
      if (opensForWriting(call, child) && result >= 0) writtenDescriptor = static_cast<int>(result);
    };
    const Outcome r = run(how);
    std::string received;
    if (reader >= 0) {
      drain(reader, received);
      ::close(reader);
    }
    if (writer > 0) {
      int writerStatus = 0;
      ASSERT_EQ(::waitpid(writer, &writerStatus, 0), writer);
    }
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(r.status, c.terminate ? 128 + SIGTERM : 0);
    EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"Setting 'pipeline.id' from environment."});
    EXPECT_GE(writes, 1);
    for (const int ending : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2}) {
      EXPECT_EQ(held & signalBit(ending), 0u) << strsignal(ending) << " held while the device was written";
    }
    if (c.fifo) {
      EXPECT_EQ(descriptorsAtWrite, 1) << "the run holds the FIFO open besides its write";
    }
    if (c.terminate) continue;
    EXPECT_TRUE(written == newBytes) << written.size() << " bytes written";
    if (c.fifo) {
      EXPECT_TRUE(received == newBytes) << received.size() << " bytes received";
    }
  }
}

// A device that takes no byte of a write and reports no error: the run says
// so rather than counting the write done.
TEST_F(DriverTest, DeviceThatTakesNothingIsAShortWrite) {
  if (!canFailCalls()) GTEST_SKIP() << "changing the results of system calls is only done on x86-64";
  Invocation how;
  // Traced to its end: the leak checker of sanitizer builds cannot run.
  how.env = {"PIPELINE_ID=main", "ASAN_OPTIONS=detect_leaks=0"};
  how.args = {"/dev/null"};
  int writtenDescriptor = -1;
  int writes = 0;
  how.beforeCall = [&](const SystemCall& call, pid_t) -> std::optional<long> {
    if (call.number != SYS_write || writtenDescriptor < 0 ||
        call.args[0] != static_cast<std::uint64_t>(writtenDescriptor)) {
      return std::nullopt;
    }
    ++writes;
    return 0;
  };
  how.afterCall = [&](const SystemCall& call, long result, pid_t child) {
    if (call.number == SYS_openat && (call.args[2] & O_ACCMODE) != O_RDONLY && result >= 0 &&
        argumentIsPath(child, call.args[1], "/dev/null")) {
      writtenDescriptor = static_cast<int>(result);
    }
  };
  const Outcome r = run(how);
  if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err), (std::vector<std::string>{"Setting 'pipeline.id' from environment.", "error: short write"}));
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace varsmith
