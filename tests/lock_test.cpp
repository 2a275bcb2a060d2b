// Runs on one file at once, and locks and leases that other processes hold
// on it.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "run_binary.h"

namespace varsmith {
namespace {

// ---------------------------------------------------------------------------
// Runs at once on one file

pid_t startQuietly(const fs::path& cwd, std::vector<std::string> env) {
  std::vector<std::string> argvTexts{"varsmith", "settings.yml"};
  std::vector<char*> argv = cStrings(argvTexts);
  std::vector<char*> envp = cStrings(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull < 0 || ::dup2(devNull, STDERR_FILENO) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(125);
    ::execve(VARSMITH_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Runs at once on one file, each setting a value of its own length: every
// run succeeds, and the file ends as one of them wrote it, whole.
TEST_F(DriverTest, ConcurrentRunsNeverTearTheFile) {
  const std::string oldBytes = "log.level: info\npipeline.id: " + std::string(1000, 'p') + "\n";
  for (const int runs : {2, 8}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    std::vector<std::string> values;
    std::vector<std::string> outcomes;
    for (int i = 0; i < runs; ++i) {
      values.push_back(std::string(static_cast<std::size_t>(1 + 300 * i), static_cast<char>('a' + i)));
      outcomes.push_back("log.level: " + values.back() + "\npipeline.id: " + std::string(1000, 'p') + "\n");
    }
    for (int round = 0; round < 25; ++round) {
      writeFile(file(), oldBytes);
      std::vector<pid_t> started;
      for (const std::string& value : values) started.push_back(startQuietly(dir_, {"LOG_LEVEL=" + value}));
      for (const pid_t pid : started) {
        int waitStatus = 0;
        ASSERT_EQ(::waitpid(pid, &waitStatus, 0), pid);
        EXPECT_EQ(decodeStatus(waitStatus), 0) << "round " << round;
      }
      const std::string left = readFile(file());
      EXPECT_NE(std::find(outcomes.begin(), outcomes.end(), left), outcomes.end())
          << "round " << round << ": " << left.size() << " bytes";
    }
  }
}

// ---------------------------------------------------------------------------
// Locks that other processes hold on the file

enum class LockKind { FlockExclusive, FlockShared, RunRewriting, RunReading, ClassicFcntl };

// Takes a lock on the whole file in this test process, as another process
// would hold it: flock(2) as `flock FILE` and `flock -s FILE` take it, the
// locks of a run that rewrites or reads the file, and a classic fcntl lock
// (lockf). Closing the descriptor lets go of it; -1 when it is not taken.
int holdLock(const fs::path& path, LockKind kind) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock whole {};
  whole.l_whence = SEEK_SET;
  whole.l_type = kind == LockKind::RunReading ? F_RDLCK : F_WRLCK;
  int taken = -1;
  switch (kind) {
    case LockKind::FlockExclusive: taken = ::flock(fd, LOCK_EX | LOCK_NB); break;
    case LockKind::FlockShared: taken = ::flock(fd, LOCK_SH | LOCK_NB); break;
    case LockKind::RunRewriting:
    case LockKind::RunReading: taken = ::fcntl(fd, F_OFD_SETLK, &whole); break;
    case LockKind::ClassicFcntl: taken = ::fcntl(fd, F_SETLK, &whole); break;
  }
  if (taken != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// On NFS and SMB mounts flock(2) locks are byte-range locks in disguise,
// which do exclude the run's.
bool flockIsEmulated(const fs::path& dir) {
  struct statfs mounted {};
  if (::statfs(dir.c_str(), &mounted) != 0) return false;
  const unsigned long type = static_cast<unsigned long>(mounted.f_type) & 0xFFFFFFFFUL;
  return type == 0x6969 || type == 0xFF534D42 || type == 0xFE534D42 || type == 0x517B;
}

const std::string kStillLocked = "error: lock settings.yml: still locked by another process after 10 seconds";

enum class AtFirstPause { Nothing, LetGo, RenameOtherOver, Remove, Terminate };

// Another process holds a lock on the file. The runs are traced, and every
// pause a run makes between two tries for a lock returns at once, so that a
// whole wait passes in a moment: the lengths it asked for are summed. What
// the test does at the first pause happens while the run waits.
TEST_F(DriverTest, LocksOtherProcessesHold) {
  if (!canFailCalls()) GTEST_SKIP() << "changing the results of system calls is only done on x86-64";
  const std::string oldBytes = "pipeline.workers: 2\n";
  const std::string newBytes = "pipeline.workers: 4\n";
  const bool flockExcludes = flockIsEmulated(dir_);
  constexpr int kWholeWait = -1;
  const struct {
    const char* what;
    LockKind lock;
    AtFirstPause action;
    std::vector<std::string> messages;
    int status;
    int pauses;         // kWholeWait: as many as make up the whole wait
    std::string left;   // at the path afterwards; empty: nothing is there
  } cases[] = {
      {"flock(2), exclusive", LockKind::FlockExclusive, AtFirstPause::Nothing, {kMatchedWorkers}, 0, 0, newBytes},
      {"flock(2), shared", LockKind::FlockShared, AtFirstPause::Nothing, {kMatchedWorkers}, 0, 0, newBytes},
      {"a rewriting run's lock, never let go: the read gives up", LockKind::RunRewriting, AtFirstPause::Nothing,
       {kStillLocked}, 1, kWholeWait, oldBytes},
      {"a classic fcntl lock, never let go: the read gives up", LockKind::ClassicFcntl, AtFirstPause::Nothing,
       {kStillLocked}, 1, kWholeWait, oldBytes},
      {"a reading run's lock, never let go: the rewrite gives up", LockKind::RunReading, AtFirstPause::Nothing,
       {kMatchedWorkers, kStillLocked}, 1, kWholeWait, oldBytes},
      {"a rewriting run's lock, let go while the read waits", LockKind::RunRewriting, AtFirstPause::LetGo,
       {kMatchedWorkers}, 0, 1, newBytes},
      {"a reading run's lock, let go while the rewrite waits", LockKind::RunReading, AtFirstPause::LetGo,
       {kMatchedWorkers}, 0, 1, newBytes},
      {"another file renamed over the path while the rewrite waits", LockKind::RunReading,
       AtFirstPause::RenameOtherOver,
       {kMatchedWorkers, "error: open settings.yml: file replaced since it was read"}, 1, 1, "other: 1\n"},
      {"the path removed while the rewrite waits", LockKind::RunReading, AtFirstPause::Remove,
       {kMatchedWorkers, "error: stat settings.yml: no such file or directory"}, 1, 1, ""},
      {"SIGTERM while the rewrite waits", LockKind::RunReading, AtFirstPause::Terminate, {kMatchedWorkers},
       128 + SIGTERM, 1, oldBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool isFlock = c.lock == LockKind::FlockExclusive || c.lock == LockKind::FlockShared;
    if (isFlock && flockExcludes) continue;
    fs::remove(file());
    fs::remove(file("read-file"));
    writeFile(file(), oldBytes);
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), longAgo, 0), 0);
    // The file that was read, by a name the run does not use.
    fs::create_hard_link(file(), file("read-file"));
    const struct stat before = statOf(file("read-file"));
    int lock = holdLock(file(), c.lock);
    ASSERT_GE(lock, 0) << std::strerror(errno);
    const auto letGo = [&] {
      ::close(lock);
      lock = -1;
    };
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4", "ASAN_OPTIONS=detect_leaks=0"};
    int pauses = 0;
    long pausedMilliseconds = 0;
    long longestPause = 0;
    how.beforeCall = [&](const SystemCall& call, pid_t child) -> std::optional<long> {
      if (call.number != SYS_clock_nanosleep) return std::nullopt;
      timespec asked{};
      const std::string bytes = childBytes(child, call.args[2], sizeof asked);
      if (bytes.size() == sizeof asked) std::memcpy(&asked, bytes.data(), sizeof asked);
      const long milliseconds = asked.tv_sec * 1000 + asked.tv_nsec / 1000000;
      pausedMilliseconds += milliseconds;
      longestPause = std::max(longestPause, milliseconds);
      if (++pauses > 1) return 0;
      switch (c.action) {
        case AtFirstPause::Nothing: break;
        case AtFirstPause::LetGo: letGo(); break;
        case AtFirstPause::RenameOtherOver:
          writeFile(file("other"), "other: 1\n");
          fs::rename(file("other"), file());
          letGo();
          break;
        case AtFirstPause::Remove:
          fs::remove(file());
          letGo();
          break;
        case AtFirstPause::Terminate: ::kill(child, SIGTERM); break;
      }
      return 0;
    };
    const Outcome r = run(how);
    if (lock >= 0) letGo();
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(messagesOf(r.err), c.messages);
    if (c.pauses == kWholeWait) {
      EXPECT_EQ(pausedMilliseconds, 10000);
      EXPECT_LE(longestPause, 100) << "a lock let go is noticed within a tenth of a second";
    } else {
      EXPECT_EQ(pauses, c.pauses);
    }
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
    } else {
      EXPECT_EQ(readFile(file()), c.left);
    }
    if (c.status == 0) continue;
    const struct stat after = statOf(file("read-file"));
    EXPECT_EQ(readFile(file("read-file")), oldBytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // A name taken away from the file changes its status time.
    if (c.action == AtFirstPause::RenameOtherOver || c.action == AtFirstPause::Remove) continue;
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  }
}

// The lease this test holds on the file, let go of when the kernel says
// that an open wants the file.
int gLeaseDescriptor = -1;                // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
volatile sig_atomic_t gLeaseBreaks = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void letGoOfLease(int) {
  gLeaseBreaks = gLeaseBreaks + 1;
  ::fcntl(gLeaseDescriptor, F_SETLEASE, F_UNLCK);
}

// A read lease (Samba and the kernel's NFS server take them) is broken by
// the open for writing, which waits for its holder to let go, as any open
// would; the run does not fail for it.
TEST_F(DriverTest, ReadLeaseIsBrokenAndWaitedFor) {
  writeFile(file(), "pipeline.workers: 2\n");
  gLeaseDescriptor = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(gLeaseDescriptor, 0);
  gLeaseBreaks = 0;
  struct sigaction breaking {};
  breaking.sa_handler = letGoOfLease;
  sigemptyset(&breaking.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGIO, &breaking, &previous), 0);
  if (::fcntl(gLeaseDescriptor, F_SETLEASE, F_RDLCK) != 0) {
    const int error = errno;
    ::sigaction(SIGIO, &previous, nullptr);
    ::close(gLeaseDescriptor);
    GTEST_SKIP() << "a read lease cannot be taken here: " << std::strerror(error);
  }
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  ::sigaction(SIGIO, &previous, nullptr);
  ::close(gLeaseDescriptor);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{kMatchedWorkers});
  EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
  EXPECT_EQ(gLeaseBreaks, 1);
}

// An open that meets a lease being broken is tried again; a FIFO swapped in
// for the file meanwhile is refused, where a plain open would wait for a
// reader for good.
TEST_F(DriverTest, FifoSwappedInWhileALeaseBreaksIsRefused) {
  if (!canFailCalls()) GTEST_SKIP() << "changing the results of system calls is only done on x86-64";
  writeFile(file(), "pipeline.workers: 2\n");
  const fs::path target = file();
  bool swapped = false;
  Invocation how;
  // Traced to its end: the leak checker of sanitizer builds cannot run.
  how.env = {"PIPELINE_WORKERS=4", "ASAN_OPTIONS=detect_leaks=0"};
  how.beforeCall = [&](const SystemCall& call, pid_t child) -> std::optional<long> {
    if (swapped || call.number != SYS_openat || (call.args[2] & O_ACCMODE) != O_WRONLY ||
        !argumentIsPath(child, call.args[1], "settings.yml")) {
      return std::nullopt;
    }
    swapped = true;
    fs::remove(target);
    EXPECT_EQ(::mkfifo(target.c_str(), 0644), 0) << std::strerror(errno);
    return -EWOULDBLOCK;  // what the open meets while the lease's holder lets go
  };
  const Outcome r = run(how);
  EXPECT_TRUE(swapped) << "the run never opened the file for writing";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err),
            (std::vector<std::string>{kMatchedWorkers, "error: open settings.yml: file replaced since it was read"}));
  EXPECT_TRUE(fs::is_fifo(target));
}

}  // namespace
}  // namespace varsmith
