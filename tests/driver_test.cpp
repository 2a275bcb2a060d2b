// The varsmith binary run on temporary files, each run with an exact
// environment block of its own. Faults are injected with what the machine
// allows (dropped privileges, file size limits, private mount namespaces,
// a tracer that changes the file between two system calls of the run, lists
// the calls that change it, makes chosen calls fail or limits the address
// space mid-run); where that is not allowed the test says why and skips.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "document/read_document.h"
#include "document/writer.h"
#include "varsmith/environment.h"
#include "varsmith/log_line.h"
#include "varsmith/messages.h"
#include "varsmith/os_error.h"

namespace varsmith {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// ---------------------------------------------------------------------------
// Running the binary

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// One system call of a traced child, as seen at its entry.
struct SystemCall {
  long number = -1;
  std::array<std::uint64_t, 6> args{};
};

struct Invocation {
  std::vector<std::string> args{"settings.yml"};
  std::vector<std::string> env;
  bool withProgramName = true;
  std::string programName = "varsmith";
  std::string cwd;
  bool closeStandardError = false;
  bool dropPrivileges = false;              // run as nobody (only possible as root)
  std::string binary = VARSMITH_BINARY;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t addressSpaceLimit = RLIM_INFINITY;
  rlim_t dataSizeLimit = RLIM_INFINITY;
  // The binary starts with descriptors 0 to 2 alone, under this limit.
  rlim_t descriptorLimit = RLIM_INFINITY;
  // Traced runs: called at the entry of each system call of the child whose
  // first or second argument is the path tracedPath; the count starts at 1.
  // The child is let go after the call numbered lastTracedCall.
  std::string tracedPath;
  std::function<void(int)> onPathCall;
  int lastTracedCall = 0;
  // Traced runs by system call number: called at the entry of each call
  // whose number is in tracedNumbers, with the count of such calls so far
  // (from 1) and the call's number; returning false lets the child go.
  std::vector<long> tracedNumbers;
  std::function<bool(int count, long number, pid_t child)> onNumberedCall;
  // Calls of this number fail with failedCallError every time, without
  // being made (x86-64 only; the child stays traced to its end).
  long failedCall = -1;
  int failedCallError = 0;
  // Runs traced to their end: called at the entry of every system call; a
  // value returned means the call is not made and returns that value instead
  // (a negative errno, or a count; x86-64 only). Then called at the exit of
  // every call, with what it returned.
  std::function<std::optional<long>(const SystemCall&, pid_t child)> beforeCall;
  std::function<void(const SystemCall&, long result, pid_t child)> afterCall;
  // Called when the child, let go by the tracer, stops (by a stop signal);
  // it is then continued.
  std::function<void(int stopSignal)> onStop;
  bool ownProcessGroup = false;  // the child leads a process group of its own
  std::string standardErrorPath;  // standard error appends to this file
  bool standardErrorUnread = false;  // standard error is a pipe nobody reads
};

std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

void drainBoth(int outFd, int errFd, Outcome& run) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
      if (got > 0) {
        (p.fd == outFd ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        p.fd = -1;
        --open;
      }
    }
  }
}

int decodeStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

bool argumentIsPath(pid_t pid, std::uint64_t address, const std::string& path) {
  if (address == 0) return false;
  std::string seen(path.size() + 1, '\1');
  iovec local{seen.data(), seen.size()};
  iovec remote{reinterpret_cast<void*>(address), seen.size()};
  if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(seen.size())) return false;
  return seen.compare(0, path.size(), path) == 0 && seen.back() == '\0';
}

// Turns the system call the child stopped at the entry of into no call; its
// result is then set at its exit.
bool skipCallAtEntry(pid_t pid) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  regs.orig_rax = static_cast<unsigned long long>(-1);
  return ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
#else
  (void)pid;
  return false;
#endif
}

void setResultAtExit(pid_t pid, long result) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return;
  regs.rax = static_cast<unsigned long long>(result);
  ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
#else
  (void)pid;
  (void)result;
#endif
}

bool canFailCalls() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

// Waits for the untraced child to end; a stop is reported and continued.
int waitForEnd(pid_t pid, const Invocation& how) {
  int waitStatus = 0;
  for (;;) {
    if (::waitpid(pid, &waitStatus, how.onStop ? WUNTRACED : 0) != pid) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (!WIFSTOPPED(waitStatus)) return decodeStatus(waitStatus);
    how.onStop(WSTOPSIG(waitStatus));
    ::kill(pid, SIGCONT);
  }
}

// Steps the stopped child from system call to system call until it exits or
// the last interesting call has been seen, then lets it run untraced (the
// leak checker of sanitizer builds refuses to run under a tracer).
int traceChild(pid_t pid, const Invocation& how) {
  int waitStatus = 0;
  if (::waitpid(pid, &waitStatus, 0) != pid || !WIFSTOPPED(waitStatus)) return decodeStatus(waitStatus);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  const bool toTheEnd = how.failedCall >= 0 || how.beforeCall || how.afterCall;
  int calls = 0;
  int numberedCalls = 0;
  bool letGo = false;
  SystemCall current;
  bool forcing = false;  // the call being made is to return forcedResult
  long forcedResult = 0;
  int signalToDeliver = 0;
  for (;;) {
    const bool pathsDone = !how.onPathCall || calls >= how.lastTracedCall;
    const bool numbersDone = !how.onNumberedCall || letGo;
    if (pathsDone && numbersDone && !toTheEnd) {
      ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signalToDeliver)));
      break;
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signalToDeliver)));
    signalToDeliver = 0;
    if (::waitpid(pid, &waitStatus, 0) != pid) return -1;
    if (WIFEXITED(waitStatus) || WIFSIGNALED(waitStatus)) return decodeStatus(waitStatus);
    const int stopSignal = WSTOPSIG(waitStatus);
    if (stopSignal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
      if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        if (forcing) setResultAtExit(pid, forcedResult);
        if (how.afterCall) how.afterCall(current, forcing ? forcedResult : static_cast<long>(info.exit.rval), pid);
        forcing = false;
        continue;
      }
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      current.number = static_cast<long>(info.entry.nr);
      std::copy(std::begin(info.entry.args), std::end(info.entry.args), current.args.begin());
      std::optional<long> wanted;
      if (current.number == how.failedCall) wanted = -static_cast<long>(how.failedCallError);
      if (how.beforeCall && !wanted) wanted = how.beforeCall(current, pid);
      if (wanted && skipCallAtEntry(pid)) {
        forcing = true;
        forcedResult = *wanted;
      }
      if (how.onPathCall && calls < how.lastTracedCall &&
          (argumentIsPath(pid, info.entry.args[0], how.tracedPath) ||
           argumentIsPath(pid, info.entry.args[1], how.tracedPath))) {
        how.onPathCall(++calls);
      }
      if (how.onNumberedCall && !letGo &&
          std::find(how.tracedNumbers.begin(), how.tracedNumbers.end(), current.number) != how.tracedNumbers.end()) {
        letGo = !how.onNumberedCall(++numberedCalls, current.number, pid);
      }
    } else if (stopSignal != SIGTRAP) {
      signalToDeliver = stopSignal;
    }
  }
  return waitForEnd(pid, how);
}

// The bytes at address in the child's memory.
std::string childBytes(pid_t pid, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

bool becomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

Outcome runVarsmith(Invocation how) {
  Outcome run;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argvTexts;
  if (how.withProgramName) argvTexts.push_back(how.programName);
  argvTexts.insert(argvTexts.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv = cStrings(argvTexts);
  std::vector<char*> envp = cStrings(how.env);
  const bool traced = static_cast<bool>(how.onPathCall) || static_cast<bool>(how.onNumberedCall) ||
                      how.failedCall >= 0 || static_cast<bool>(how.beforeCall) || static_cast<bool>(how.afterCall);
  int unreadPipe[2] = {-1, -1};
  if (how.standardErrorUnread && ::pipe2(unreadPipe, O_CLOEXEC) != 0) return run;
  if (how.standardErrorUnread) ::close(unreadPipe[0]);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (how.closeStandardError) ::close(STDERR_FILENO);
    if (how.standardErrorUnread) ::dup2(unreadPipe[1], STDERR_FILENO);
    if (!how.standardErrorPath.empty()) {
      const int log = ::open(how.standardErrorPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) ::_exit(125);
    }
    if (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0) ::_exit(125);
    if (how.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{how.fileSizeLimit, how.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    if (how.addressSpaceLimit != RLIM_INFINITY) {
      const rlimit limit{how.addressSpaceLimit, how.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    }
    if (how.dataSizeLimit != RLIM_INFINITY) {
      const rlimit limit{how.dataSizeLimit, how.dataSizeLimit};
      if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(125);
    }
    if (how.descriptorLimit != RLIM_INFINITY) {
      const rlimit limit{how.descriptorLimit, how.descriptorLimit};
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    if (how.dropPrivileges && !becomeNobody()) ::_exit(125);
    if (how.ownProcessGroup && ::setpgid(0, 0) != 0) ::_exit(125);
    ::umask(022);
    if (traced) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(124);
      ::raise(SIGSTOP);
    }
    ::execve(how.binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (unreadPipe[1] >= 0) ::close(unreadPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }
  if (traced) {
    run.status = traceChild(pid, how);
    drain(outPipe[0], run.out);
    drain(errPipe[0], run.err);
  } else {
    drainBoth(outPipe[0], errPipe[0], run);
    run.status = waitForEnd(pid, how);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return run;
}

const std::regex kStamp(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) )");

// The messages of standard error with their stamps checked and stripped.
std::vector<std::string> messagesOf(const std::string& err) {
  std::vector<std::string> messages;
  if (err.empty()) return messages;
  EXPECT_EQ(err.back(), '\n') << err;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch stamp;
    EXPECT_TRUE(std::regex_search(line, stamp, kStamp)) << "no stamp: " << line;
    messages.push_back(stamp.empty() ? line : line.substr(static_cast<std::size_t>(stamp.length(0))));
  }
  return messages;
}

// ---------------------------------------------------------------------------
// Files

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct stat statOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool isRoot() { return ::geteuid() == 0; }

enum class Access { Granted, Denied, NoUser };

// access(2) as the user that `how` runs as, asked in a child that drops its
// privileges as the run would.
Access accessAsTheRun(const Invocation& how, const fs::path& path, int mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (how.dropPrivileges && !becomeNobody()) ::_exit(2);
    ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  if (pid < 0) return Access::NoUser;
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) == 2) return Access::NoUser;
  return WEXITSTATUS(waitStatus) == 0 ? Access::Granted : Access::Denied;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varsmith-driver-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Runs as nobody must reach the files.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  Outcome run(Invocation how) {
    if (how.cwd.empty()) how.cwd = dir_.string();
    return runVarsmith(std::move(how));
  }

  fs::path file(const std::string& name = "settings.yml") const { return dir_ / name; }

  // Sets `how` up to meet the file modes as an ordinary user does: as root
  // it drops to nobody and runs a copy of the binary placed in this test's
  // directory, since the build tree may lie where nobody cannot enter (a
  // clone in a private home directory). Returns why the run cannot be denied
  // `deniedMode` (access(2)) on `path`, or nothing when it will be.
  std::string runAsOrdinaryUser(Invocation& how, const fs::path& path, int deniedMode) {
    if (isRoot()) {
      const fs::path copy = dir_ / "bin" / "varsmith";
      std::error_code error;
      fs::create_directory(copy.parent_path(), error);
      if (!error) fs::copy_file(how.binary, copy, error);
      if (!error) fs::permissions(copy.parent_path(), fs::perms(0755), error);
      if (!error) fs::permissions(copy, fs::perms(0755), error);
      if (error) return "copying the binary to " + copy.string() + ": " + error.message();
      how.binary = copy.string();
      how.dropPrivileges = true;
    }
    switch (accessAsTheRun(how, how.binary, X_OK)) {
      case Access::NoUser:
        return "cannot drop privileges to nobody here";
      case Access::Denied:
        return "the run's user cannot reach " + how.binary + " (a directory above " + dir_.string() +
               " is closed to other users: set TMPDIR to one that is open)";
      case Access::Granted:
        break;
    }
    if (accessAsTheRun(how, path, deniedMode) != Access::Denied) {
      return "the run's user is not denied " + path.string() + " (it has privileges beyond the file modes)";
    }
    return {};
  }

  // A private mount namespace for this test process, so that mounts made
  // here are seen by the runs it starts and by nobody else.
  bool enterMountNamespace(std::string& why) {
    if (::unshare(CLONE_NEWNS) != 0) {
      why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("making / private: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool mountAt(const fs::path& at, const char* type, const char* options, std::string& why) {
    fs::create_directories(at);
    if (::mount(type, at.c_str(), type, 0, options) != 0) {
      why = std::string("mount ") + type + ": " + std::strerror(errno);
      return false;
    }
    mounts_.push_back(at);
    return true;
  }

  fs::path dir_;
  std::vector<fs::path> mounts_;
};

const std::string kMatchedWorkers = "Setting 'pipeline.workers' from environment.";

// ---------------------------------------------------------------------------
// Command line

// An old modification time for a file, so that any rewrite shows.
constexpr timespec kOldTime{1000000000, 123456789};

void ageFile(const fs::path& path) {
  const timespec times[2] = {kOldTime, kOldTime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Byte for byte and modification time as before.
void expectUntouched(const fs::path& path, const std::string& bytes) {
  EXPECT_EQ(readFile(path), bytes);
  const struct stat status = statOf(path);
  EXPECT_EQ(status.st_mtim.tv_sec, kOldTime.tv_sec);
  EXPECT_EQ(status.st_mtim.tv_nsec, kOldTime.tv_nsec);
}

TEST_F(DriverTest, UsageUnlessExactlyOneArgument) {
  writeFile(file(), "a: 1\n");
  ageFile(file());
  const struct {
    std::vector<std::string> args;
    bool withProgramName;
  } cases[] = {
      {{}, true},
      {{"settings.yml", "settings.yml"}, true},
      {{"settings.yml", "-h", "x"}, true},
      {{}, false},  // not even a program name
  };
  for (const auto& c : cases) {
    Invocation how;
    how.args = c.args;
    how.withProgramName = c.withProgramName;
    how.programName = "/usr/local/bin/othername";
    how.env = {"PIPELINE_WORKERS=4", "LOG_LEVEL=debug"};
    const Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"usage: varsmith FILENAME"});
    expectUntouched(file(), "a: 1\n");
  }
}

// A file whose size is not known before it is read (a named pipe here) is
// read whole through a growing buffer: the problem on its last line is
// found on the right line.
TEST_F(DriverTest, FileOfUnknownSizeIsReadWhole) {
  ASSERT_EQ(::mkfifo(file().c_str(), 0644), 0) << std::strerror(errno);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + ": [a, b, \"c\"]\n";
  text += "broken: [\n";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(file().c_str(), O_WRONLY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(done == text.size() ? 0 : 1);
  }
  const Outcome r = run(Invocation{});
  int writerStatus = 0;
  ASSERT_EQ(::waitpid(writer, &writerStatus, 0), writer);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"error: yaml: line 20001: did not find expected node content"});
}

// Each failure to open or read gives one message and status 1, with or
// without a matching variable, and leaves the file alone (its bytes and its
// modification time).
TEST_F(DriverTest, OpenAndReadErrors) {
  writeFile(file(), "a: 1\n");
  ageFile(file());
  fs::create_directory(file("conf.d"));
  fs::create_symlink("loop.yml", file("loop.yml"));
  fs::create_symlink("gone.yml", file("dangling.yml"));
  const std::string longName(300, 'n');
  const struct {
    std::string argument;
    std::string message;
  } cases[] = {
      {"conf.d", "error: read conf.d: is a directory"},
      {".", "error: read .: is a directory"},
      {dir_.string(), "error: read " + dir_.string() + ": is a directory"},
      {"missing.yml", "error: open missing.yml: no such file or directory"},
      {"dangling.yml", "error: open dangling.yml: no such file or directory"},
      {"settings.yml/inner.yml", "error: open settings.yml/inner.yml: not a directory"},
      {"loop.yml", "error: open loop.yml: too many levels of symbolic links"},
      {longName, "error: open " + longName + ": file name too long"},
      {"", "error: open : no such file or directory"},
      {"-h", "error: open -h: no such file or directory"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{}, std::vector<std::string>{"PIPELINE_WORKERS=4"}}) {
      Invocation how;
      how.args = {c.argument};
      how.env = env;
      const Outcome r = run(how);
      EXPECT_EQ(r.status, 1) << c.argument;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{c.message});
      expectUntouched(file(), "a: 1\n");
    }
  }
}

TEST_F(DriverTest, UnreadableFileForAnOrdinaryUser) {
  writeFile(file(), "a: 1\n", 0000);
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  if (const std::string why = runAsOrdinaryUser(how, file(), R_OK); !why.empty()) GTEST_SKIP() << why;
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"error: open settings.yml: permission denied"});
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  EXPECT_EQ(readFile(file()), "a: 1\n");
}

// ---------------------------------------------------------------------------
// Log stamps

int hourOfStamp(const std::string& err) {
  std::smatch stamp;
  if (!std::regex_search(err, stamp, kStamp)) return -1;
  return std::stoi(stamp[4].str());
}

TEST_F(DriverTest, StampsFollowTheTimeZone) {
  if (!fs::exists("/usr/share/zoneinfo/Etc/GMT-14")) GTEST_SKIP() << "no zone Etc/GMT-14 on this machine";
  auto hourUnder = [&](std::vector<std::string> env) {
    Invocation how;
    how.args = {};
    how.env = std::move(env);
    const Outcome r = run(how);
    EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{"usage: varsmith FILENAME"});
    return hourOfStamp(r.err);
  };
  // Runs that straddle an hour are repeated.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int utc = hourUnder({"TZ=UTC"});
    const int ahead = hourUnder({"TZ=Etc/GMT-14"});
    const int empty = hourUnder({"TZ="});
    const int unknown = hourUnder({"TZ=No/Such_Zone"});
    if (hourUnder({"TZ=UTC"}) != utc) continue;
    EXPECT_EQ(ahead, (utc + 14) % 24);
    EXPECT_EQ(empty, utc);
    EXPECT_EQ(unknown, utc);
    return;
  }
  FAIL() << "the hour changed during every attempt";
}

TEST(LogLine, StampForm) {
  std::tm local{};
  local.tm_year = 2017 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 1;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 3;
  EXPECT_EQ(formatLogLine(local, "hello"), "2017/06/01 09:05:03 hello\n");
  EXPECT_EQ(formatLogLine(local, "ends\n"), "2017/06/01 09:05:03 ends\n");
  EXPECT_EQ(formatLogLine(local, "two\n  lines"), "2017/06/01 09:05:03 two\n  lines\n");
  EXPECT_EQ(formatLogLine(local, ""), "2017/06/01 09:05:03 \n");
}

// ---------------------------------------------------------------------------
// Error texts and the environment block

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
  EXPECT_EQ(osError(messages::kOperationWrite, "", ENOSPC).message, "write : no space left on device");
}

TEST(EnvironmentBlock, OrderEmptyEntriesDuplicatesAndEntriesWithoutEquals) {
  const char* const block[] = {"LOG_LEVEL=a=b", "", "NOEQUALS", "PIPELINE_WORKERS=", "LOG_LEVEL=second",
                               "=anonymous", "log.level=other", "NOEQUALS=later", nullptr};
  const std::vector<EnvironmentEntry> entries = environmentEntries(block);
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"LOG_LEVEL", "a=b"}, {"PIPELINE_WORKERS", ""}, {"", "anonymous"},
      {"log.level", "other"}, {"NOEQUALS", "later"}};
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].value, expected[i].second);
  }
  EXPECT_TRUE(environmentEntries(nullptr).empty());
}

// ---------------------------------------------------------------------------
// The rewrite (these runs need the reader and the writer)

TEST_F(DriverTest, NoMatchLeavesTheFileAndItsTimeAlone) {
  const std::string odd = "# kept as it is\npipeline.workers:    2   \n\n";
  writeFile(file(), odd);
  ageFile(file());
  Invocation how;
  how.env = {"PATH=/usr/bin", "HOME=/root", "", "PIPELINE-WORKERS=4", "PIPELINE_WORKERS2=4", "NOEQUALS",
             "PIPELINE WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expectUntouched(file(), odd);
}

// A file of megabytes and tens of thousands of settings in assorted styles
// (flow collections, quoted strings, a literal block, comments) comes out in
// the written form, built here line by line: block style, keys in order
// (digit runs by value), quotes dropped where a plain scalar reads the same,
// floats in their shortest form.
TEST_F(DriverTest, LargeFileComesOutInTheWrittenForm) {
  constexpr int kEntries = 40000;
  std::string text = "# generated\n";
  std::vector<std::string> written(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    const std::string n = std::to_string(i);
    const std::string key = "entry_" + std::to_string(kEntries - i);
    const std::string padding(static_cast<std::size_t>(i % 30), 'x');
    text += key + ":\n  id: \"main-" + n + "\"\n  batch: {size: " + n + ", ratio: 0." + n +
            "}\n  note: 'it''s entry " + n + " of a long file, " + padding + "'\n  tags: [a" + n +
            ", b]  # two\n  script: |\n    echo " + n + "\n";
    // 0.N read as a float is written without the zeros that end N.
    std::string ratio = "0." + n;
    while (ratio.back() == '0') ratio.pop_back();
    if (ratio == "0.") ratio = "0";
    // A blank at its end keeps the note in quotes.
    const std::string note = padding.empty() ? "'it''s entry " + n + " of a long file, '"
                                             : "it's entry " + n + " of a long file, " + padding;
    // The keys count down to entry_1 as i counts up; in order, by the value
    // of their digits (entry_2 before entry_10), i runs backwards.
    written[static_cast<std::size_t>(kEntries - 1 - i)] = key + ":\n  batch:\n    ratio: " + ratio +
                                                          "\n    size: " + n + "\n  id: main-" + n + "\n  note: " +
                                                          note + "\n  script: |\n    echo " + n + "\n  tags:\n  - a" +
                                                          n + "\n  - b\n";
  }
  std::string expected;
  for (const std::string& entry : written) expected += entry;
  expected += "pipeline.workers: 4\n";
  writeFile(file(), text);
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{kMatchedWorkers});
  const std::string left = readFile(file());
  const auto differ = static_cast<std::size_t>(
      std::mismatch(left.begin(), left.end(), expected.begin(), expected.end()).first - left.begin());
  EXPECT_TRUE(left == expected) << "first difference at byte " << differ << ":\n"
                                << left.substr(differ < 200 ? 0 : differ - 200, 400);
}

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

TEST_F(DriverTest, ClosedStandardErrorStillRewrites) {
  writeFile(file(), "{}\n");
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  how.closeStandardError = true;
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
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

const std::string kLongId(6000, 'x');
const std::string kOldBytes = "a: 1\n";
const std::string kNewBytes = "a: 1\npipeline.id: " + kLongId + "\n";

Invocation longIdInvocation(const fs::path& cwd, rlim_t fileSizeLimit = RLIM_INFINITY) {
  Invocation how;
  how.cwd = cwd.string();
  how.env = {"PIPELINE_ID=" + kLongId};
  how.fileSizeLimit = fileSizeLimit;
  return how;
}

const std::vector<std::string> kTooLarge = {"Setting 'pipeline.id' from environment.",
                                            "error: write settings.yml: file too large"};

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
// The rewrite stopped, signalled, raced and failing at chosen system calls

// The calls that change the file, in the order a rewrite makes them.
const std::vector<long> kFileChangingCalls = {SYS_fallocate, SYS_pwrite64, SYS_ftruncate, SYS_fdatasync};

enum class Left { Old, New, Refused, TornButReadable, TornAndRefused };

const char* nameOf(Left left) {
  switch (left) {
    case Left::Old: return "old";
    case Left::New: return "new";
    case Left::Refused: return "refused";
    case Left::TornButReadable: return "torn but readable";
    case Left::TornAndRefused: return "torn and refused otherwise";
  }
  return "?";
}

// A file counts as refused when the reader turns it away as it does a
// rewrite in progress.
Left whatIsLeft(const std::string& bytes, const std::string& oldBytes, const std::string& newBytes) {
  if (bytes == oldBytes) return Left::Old;
  if (bytes == newBytes) return Left::New;
  document::SettingsMapping settings;
  const document::Status read = document::readDocument(bytes, settings);
  if (read) return Left::TornButReadable;
  if (!bytes.empty() && bytes[0] == '\0' &&
      document::readerMessage(read.problem()) == "yaml: control characters are not allowed") {
    return Left::Refused;
  }
  return Left::TornAndRefused;
}

// The calls a traced run makes on the file it writes, on the descriptor it
// opened for writing: reservations, writes, cuts and flushes, in order.
// Each write is listed by the range it covered and what it put there (the
// refused byte, new bytes, old bytes, a comment, or other bytes); writes that
// continue one another with the same kind of bytes are listed as one.
class FileCalls {
 public:
  FileCalls(std::string path, std::string oldBytes, std::string newBytes)
      : path_(std::move(path)), old_(std::move(oldBytes)), new_(std::move(newBytes)) {}

  // Whether the call, seen at its entry, is made on the written file.
  bool onWrittenFile(const SystemCall& call) const {
    return descriptor_ >= 0 && call.args[0] == static_cast<std::uint64_t>(descriptor_);
  }

  // To be called at the exit of every call.
  void after(const SystemCall& call, long result, pid_t child) {
    if (call.number == SYS_openat && result >= 0 && (call.args[2] & O_ACCMODE) != O_RDONLY &&
        argumentIsPath(child, call.args[1], path_)) {
      descriptor_ = static_cast<int>(result);
      if ((call.args[2] & O_TRUNC) != 0) add("open truncating", result);
      return;
    }
    if (!onWrittenFile(call)) return;
    const auto offset = static_cast<std::size_t>(call.args[3]);
    switch (call.number) {
      case SYS_fallocate:
        add((call.args[1] == FALLOC_FL_KEEP_SIZE ? "reserve " : "fallocate mode " + std::to_string(call.args[1]) + " ") +
                range(static_cast<std::size_t>(call.args[2]), static_cast<std::size_t>(call.args[3])),
            result);
        break;
      case SYS_pwrite64:
        wrote(child, call.args[1], offset, result);
        break;
      case SYS_write:
        wrote(child, call.args[1], position_, result);
        if (result > 0) position_ += static_cast<std::size_t>(result);
        break;
      case SYS_ftruncate:
        add("cut to " + std::to_string(call.args[1]), result);
        break;
      case SYS_fdatasync:
        add("fdatasync", result);
        break;
      case SYS_fsync:
        add("fsync", result);
        break;
      case SYS_pwritev:
      case SYS_pwritev2:
      case SYS_writev:
        add("vectored write", result);
        break;
      case SYS_close:
        descriptor_ = -1;
        break;
      default:
        break;
    }
  }

  std::vector<std::string> listing() const { return listing_; }
  // Only the writes.
  std::vector<std::string> writes() const {
    std::vector<std::string> only;
    std::copy_if(listing_.begin(), listing_.end(), std::back_inserter(only),
                 [](const std::string& line) { return line.starts_with("write "); });
    return only;
  }

 private:
  static std::string range(std::size_t from, std::size_t length) {
    return std::to_string(from) + ".." + std::to_string(from + length);
  }

  void add(std::string line, long result) {
    if (result < 0) line += " -> " + errnoDescription(static_cast<int>(-result));
    listing_.push_back(std::move(line));
    lastWriteEnd_ = std::string::npos;
  }

  std::string kindOf(const std::string& bytes, std::size_t offset) const {
    if (offset == 0 && bytes == std::string(1, '\0')) return "refused byte";
    if (new_.compare(offset, bytes.size(), bytes) == 0 && offset + bytes.size() <= new_.size()) return "new";
    if (old_.compare(offset, bytes.size(), bytes) == 0 && offset + bytes.size() <= old_.size()) return "old";
    if (bytes.find_first_not_of("#\n") == std::string::npos) return "comment";
    return "other";
  }

  void wrote(pid_t child, std::uint64_t address, std::size_t offset, long result) {
    if (result <= 0) {
      add("write at " + std::to_string(offset) + (result == 0 ? ": nothing written" : ""), result);
      return;
    }
    const std::string kind = kindOf(childBytes(child, address, static_cast<std::size_t>(result)), offset);
    const std::size_t end = offset + static_cast<std::size_t>(result);
    if (lastWriteEnd_ == offset && kind == lastWriteKind_) {
      listing_.back() = "write " + std::to_string(lastWriteStart_) + ".." + std::to_string(end) + " " + kind;
    } else {
      listing_.push_back("write " + range(offset, static_cast<std::size_t>(result)) + " " + kind);
      lastWriteStart_ = offset;
      lastWriteKind_ = kind;
    }
    lastWriteEnd_ = end;
  }

  std::string path_;
  std::string old_;
  std::string new_;
  int descriptor_ = -1;
  std::size_t position_ = 0;
  std::vector<std::string> listing_;
  std::size_t lastWriteStart_ = 0;
  std::size_t lastWriteEnd_ = std::string::npos;
  std::string lastWriteKind_;
};

// Runs traced to their end keep the leak checker of sanitizer builds off,
// which refuses to run under a tracer.
void traceToTheEnd(Invocation& how, FileCalls& calls) {
  how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  how.afterCall = [&calls](const SystemCall& call, long result, pid_t child) { calls.after(call, result, child); };
}

// The whole sequence of changes one rewrite makes: the space reserved before
// any byte changes, the refused first byte and its flush, the rest, the cut
// to length, a flush, then the real first byte and the last flush; and after
// a write fails, the old bytes put back in the same order.
TEST_F(DriverTest, RewriteChangesTheFileInOrder) {
  const std::string longId(6000, 'x');
  const std::string oldShort = "zz: 1\n";
  const std::string newLong = "pipeline.id: " + longId + "\nzz: 1\n";
  const std::string oldLong = "pipeline.id: " + std::string(3000, 'o') + "\nzz: 1\n";
  const std::string newShort = "pipeline.id: short\nzz: 1\n";
  const auto guarded = [](std::size_t size) {
    const std::string n = std::to_string(size);
    return std::vector<std::string>{"reserve 0.." + n, "write 0..1 refused byte", "fdatasync", "write 1.." + n + " new",
                                    "cut to " + n,     "fdatasync",               "write 0..1 new", "fdatasync"};
  };
  const struct {
    const char* what;
    const std::string& oldBytes;
    std::string value;
    const std::string& newBytes;
    rlim_t fileSizeLimit;
    std::vector<std::string> expected;
    std::string message;  // empty: the run succeeds
  } cases[] = {
      {"longer new content", oldShort, longId, newLong, RLIM_INFINITY, guarded(newLong.size()), ""},
      {"shorter new content", oldLong, "short", newShort, RLIM_INFINITY, guarded(newShort.size()), ""},
      {"a write past the file size limit, undone",
       oldShort,
       longId,
       newLong,
       1024,
       {"reserve 0.." + std::to_string(newLong.size()), "write 0..1 refused byte", "fdatasync", "write 1..1024 new",
        "write at 1024 -> file too large", "write 0..1 refused byte", "fdatasync", "write 1..6 old", "cut to 6",
        "fdatasync", "write 0..1 old", "fdatasync"},
       "error: write settings.yml: file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.oldBytes);
    Invocation how;
    how.env = {"PIPELINE_ID=" + c.value};
    how.fileSizeLimit = c.fileSizeLimit;
    FileCalls calls("settings.yml", c.oldBytes, c.newBytes);
    traceToTheEnd(how, calls);
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    std::vector<std::string> messages{"Setting 'pipeline.id' from environment."};
    if (!c.message.empty()) messages.push_back(c.message);
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(messagesOf(r.err), messages);
    EXPECT_EQ(calls.listing(), c.expected);
    EXPECT_TRUE(readFile(file()) == (c.message.empty() ? c.newBytes : c.oldBytes));
  }
}

// Calls on the written file made to fail (or to make no progress), and what
// the run then reports and leaves: a refused reservation writes nothing; a
// failure after the first change puts the old bytes back, and when even
// that fails the file is left refused and the message says so.
TEST_F(DriverTest, FailuresAtChosenCallsAndTheirMessages) {
  if (!canFailCalls()) GTEST_SKIP() << "failing system calls is only done on x86-64";
  const std::string oldBytes = "zz: 1\n";
  const std::string newBytes = "pipeline.id: " + kLongId + "\nzz: 1\n";
  const std::string refused = '\0' + oldBytes.substr(1);
  const std::string n = std::to_string(newBytes.size());
  const struct {
    const char* what;
    long number;      // the call made to fail, on the written file
    int first;        // its first failing occurrence, from 1
    int last;         // its last one (0: every later one)
    long result;      // what it returns instead
    std::string message;
    const std::string& left;
    std::vector<std::string> writes;
  } cases[] = {
      {"the reservation refused", SYS_fallocate, 1, 1, -ENOSPC,
       "error: write settings.yml: no space left on device", oldBytes, {}},
      {"the first write makes no progress", SYS_pwrite64, 1, 1, 0, "error: short write", oldBytes,
       {"write at 0: nothing written"}},
      {"a flush fails", SYS_fdatasync, 2, 2, -EIO, "error: write settings.yml: input/output error", oldBytes,
       {"write 0..1 refused byte", "write 1.." + n + " new", "write 0..1 refused byte", "write 1..6 old",
        "write 0..1 old"}},
      {"every write after the refused byte makes no progress", SYS_pwrite64, 2, 0, 0,
       "error: short write; the old content could not be put back (short write), so the file is left unreadable",
       refused, {"write 0..1 refused byte", "write at 1: nothing written", "write at 0: nothing written"}},
      {"every write after the refused byte fails", SYS_pwrite64, 2, 0, -EIO,
       "error: write settings.yml: input/output error; the old content could not be put back (input/output "
       "error), so the file is left unreadable",
       refused, {"write 0..1 refused byte", "write at 1 -> input/output error", "write at 0 -> input/output error"}},
      {"the close fails", SYS_close, 1, 1, -EIO, "error: close settings.yml: input/output error", newBytes,
       {"write 0..1 refused byte", "write 1.." + n + " new", "write 0..1 new"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), oldBytes);
    Invocation how;
    how.env = {"PIPELINE_ID=" + kLongId};
    FileCalls calls("settings.yml", oldBytes, newBytes);
    traceToTheEnd(how, calls);
    int seen = 0;
    how.beforeCall = [&](const SystemCall& call, pid_t) -> std::optional<long> {
      if (call.number != c.number || !calls.onWrittenFile(call)) return std::nullopt;
      ++seen;
      if (seen < c.first || (c.last != 0 && seen > c.last)) return std::nullopt;
      return c.result;
    };
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messagesOf(r.err), (std::vector<std::string>{"Setting 'pipeline.id' from environment.", c.message}));
    EXPECT_EQ(calls.writes(), c.writes);
    EXPECT_TRUE(readFile(file()) == c.left);
    if (&c.left == &refused) {
      EXPECT_EQ(whatIsLeft(readFile(file()), oldBytes, newBytes), Left::Refused);
    }
  }
}

// A kill before each call that changes the file, in a rewrite that succeeds
// and in one whose write fails and is undone, leaves the file old, new or
// refused: never torn into something that still reads.
TEST_F(DriverTest, KillBeforeEachStepLeavesOldNewOrRefused) {
  // New content shorter than the old: the cut to length removes bytes.
  const std::string longOldBytes = "a: 1\npipeline.id: " + std::string(8000, 'o') + "\n";
  const std::string shortNewBytes = "a: 1\npipeline.id: short\n";
  const std::string shorterNewBytes = "a: 1\npipeline.id: " + kLongId + "\n";
  const struct {
    const char* what;
    const std::string& oldBytes;
    std::string value;
    const std::string& newBytes;
    rlim_t fileSizeLimit;
    std::vector<Left> allowed;
  } cases[] = {
      {"rewrite", kOldBytes, kLongId, kNewBytes, RLIM_INFINITY, {Left::Old, Left::New, Left::Refused}},
      {"rewrite undone past the file size limit", kOldBytes, kLongId, kNewBytes, 1024, {Left::Old, Left::Refused}},
      {"rewrite to shorter content", longOldBytes, "short", shortNewBytes, RLIM_INFINITY,
       {Left::Old, Left::New, Left::Refused}},
      {"rewrite to shorter content undone past the file size limit", longOldBytes, kLongId, shorterNewBytes, 1024,
       {Left::Old, Left::Refused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int refused = 0;
    for (int step = 1;; ++step) {
      SCOPED_TRACE("killed before call " + std::to_string(step));
      writeFile(file(), c.oldBytes);
      Invocation how;
      // The run that no kill reaches stays traced to its end, where the leak
      // checker of sanitizer builds would refuse to run.
      how.env = {"PIPELINE_ID=" + c.value, "ASAN_OPTIONS=detect_leaks=0"};
      how.fileSizeLimit = c.fileSizeLimit;
      how.tracedNumbers = kFileChangingCalls;
      bool reached = false;
      how.onNumberedCall = [&](int count, long, pid_t child) {
        if (count < step) return true;
        reached = true;
        ::kill(child, SIGKILL);
        return false;
      };
      const Outcome r = run(how);
      if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
      if (!reached) {
        // The run that no kill reached ends as it would untraced.
        EXPECT_EQ(r.status, c.fileSizeLimit == RLIM_INFINITY ? 0 : 1);
        EXPECT_EQ(whatIsLeft(readFile(file()), c.oldBytes, c.newBytes),
                  c.fileSizeLimit == RLIM_INFINITY ? Left::New : Left::Old);
        break;
      }
      EXPECT_EQ(r.status, 128 + SIGKILL);
      const Left left = whatIsLeft(readFile(file()), c.oldBytes, c.newBytes);
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), left), c.allowed.end()) << nameOf(left);
      if (left == Left::Refused) ++refused;
      ASSERT_LT(step, 100) << "the rewrite never ends";
    }
    EXPECT_GT(refused, 0) << "no kill fell between the first changed byte and the last";
  }
}

// Each signal that would end or stop the process waits until the file is
// whole: the new content in place, or the old one put back; then it ends
// the run, or stops it (the file already whole at that moment), and a
// continued run ends normally.
TEST_F(DriverTest, SignalsWaitForTheFileToBeWhole) {
  const struct {
    int signalNumber;
    rlim_t fileSizeLimit;
    const std::string& expected;
  } cases[] = {
      {SIGTERM, RLIM_INFINITY, kNewBytes},   {SIGINT, RLIM_INFINITY, kNewBytes},
      {SIGHUP, RLIM_INFINITY, kNewBytes},    {SIGQUIT, RLIM_INFINITY, kNewBytes},
      {SIGPIPE, RLIM_INFINITY, kNewBytes},   {SIGALRM, RLIM_INFINITY, kNewBytes},
      {SIGUSR1, RLIM_INFINITY, kNewBytes},   {SIGUSR2, RLIM_INFINITY, kNewBytes},
      {SIGXFSZ, RLIM_INFINITY, kNewBytes},   {SIGVTALRM, RLIM_INFINITY, kNewBytes},
      {SIGPROF, RLIM_INFINITY, kNewBytes},   {SIGRTMIN + 2, RLIM_INFINITY, kNewBytes},
      {SIGRTMAX, RLIM_INFINITY, kNewBytes},  {SIGTSTP, RLIM_INFINITY, kNewBytes},
      {SIGTERM, 1024, kOldBytes},            {SIGTSTP, 1024, kOldBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.fileSizeLimit == RLIM_INFINITY ? "" : ", undone"));
    const bool stops = c.signalNumber == SIGTSTP;
    writeFile(file(), kOldBytes);
    Invocation how = longIdInvocation(dir_, c.fileSizeLimit);
    how.tracedNumbers = kFileChangingCalls;
    // Sent at the flush after the first byte was made refused, so the
    // rewrite has begun and has all of its changes still to make.
    bool sent = false;
    how.onNumberedCall = [&](int count, long number, pid_t child) {
      if (count < 3) return true;
      EXPECT_EQ(number, SYS_fdatasync) << "the third call that changes the file is not the flush";
      EXPECT_EQ(readFile(file()).substr(0, 1), std::string(1, '\0')) << "the first byte is not refused yet";
      sent = ::kill(child, c.signalNumber) == 0;
      return false;
    };
    // Not in an orphaned process group, where a stop signal would be dropped.
    how.ownProcessGroup = true;
    int stopsSeen = 0;
    how.onStop = [&](int stopSignal) {
      ++stopsSeen;
      EXPECT_EQ(stopSignal, c.signalNumber);
      EXPECT_TRUE(readFile(file()) == c.expected) << "stopped before the file was whole";
    };
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_TRUE(sent);
    EXPECT_EQ(stopsSeen, stops ? 1 : 0);
    const int ended = stops ? (c.fileSizeLimit == RLIM_INFINITY ? 0 : 1) : 128 + c.signalNumber;
    EXPECT_EQ(r.status, ended);
    EXPECT_TRUE(readFile(file()) == c.expected);
  }
}

// The path is made to name another file just before the open for writing,
// in a run whose write would fail: nothing is written, so nothing needs
// putting back, neither into the file that was read nor into the other.
TEST_F(DriverTest, FileReplacedBeforeAFailingWriteIsLeftAlone) {
  writeFile(file(), kOldBytes);
  fs::create_hard_link(file(), file("read-file"));
  writeFile(file("other"), "other: 1\n");
  Invocation how = longIdInvocation(dir_, 1024);
  how.tracedPath = "settings.yml";
  how.lastTracedCall = 3;
  how.onPathCall = [&](int call) {
    if (call == 3) fs::rename(file("other"), file());
  };
  const Outcome r = run(how);
  if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(messagesOf(r.err), (std::vector<std::string>{"Setting 'pipeline.id' from environment.",
                                                          "error: open settings.yml: file replaced since it was read"}));
  EXPECT_EQ(readFile(file()), "other: 1\n");
  EXPECT_EQ(readFile(file("read-file")), kOldBytes);
}

// Truncation fails on every call: a new content shorter than the old one is
// undone exactly, since the old bytes fill the old length again; a longer
// one leaves a tail that cannot be cut, and it is commented out so that the
// file reads as the old one did; in a UTF-16 file, where '#' bytes are no
// comment, the file is left refused instead.
TEST_F(DriverTest, TruncationThatAlwaysFailsLeavesTheOldSettings) {
  if (!canFailCalls()) GTEST_SKIP() << "failing system calls is only done on x86-64";
  const std::string kNotCut =
      "error: write settings.yml: input/output error; the old content is back, but the file could not be cut "
      "to its old length (input/output error), so the rest is commented out";
  const std::string utf16 = std::string("\xFF\xFE" "a\0:\0 \0" "1\0\n\0", 12);
  enum class Tail { None, Comment, Refused };
  const struct {
    const char* what;
    std::string oldBytes;
    std::string message;
    Tail tail;
    std::string tailStart;
  } cases[] = {
      {"shorter new content", "a: 1\nlog.level: info\n" + std::string(200, '#') + "\n",
       "error: write settings.yml: input/output error", Tail::None, ""},
      {"longer new content", "a: 1\nlog.level: |+\n  kept\n\n", kNotCut, Tail::Comment, "#"},
      {"longer, the old content without a line end", "a: 1\nlog.level: info", kNotCut, Tail::Comment, "\n#"},
      {"longer, the old content in UTF-16", utf16,
       "error: write settings.yml: input/output error; the old content could not be put back (input/output "
       "error), so the file is left unreadable",
       Tail::Refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.oldBytes);
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4", "ASAN_OPTIONS=detect_leaks=0"};
    how.failedCall = SYS_ftruncate;
    how.failedCallError = EIO;
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messagesOf(r.err), (std::vector<std::string>{kMatchedWorkers, c.message}));
    const std::string left = readFile(file());
    if (c.tail == Tail::Refused) {
      // The old bytes after a refused first byte, then what is left of the
      // new content, which the cut could not remove.
      const std::string newBytes = "a: 1\npipeline.workers: 4\n";
      ASSERT_GT(newBytes.size(), c.oldBytes.size());
      EXPECT_EQ(left, '\0' + c.oldBytes.substr(1) + newBytes.substr(c.oldBytes.size()));
      EXPECT_EQ(whatIsLeft(left, c.oldBytes, newBytes), Left::Refused);
      continue;
    }
    ASSERT_TRUE(left.starts_with(c.oldBytes));
    const std::string tail = left.substr(c.oldBytes.size());
    if (c.tail == Tail::None) {
      EXPECT_EQ(tail, "");
      continue;
    }
    EXPECT_TRUE(tail.starts_with(c.tailStart)) << tail;
    EXPECT_EQ(tail.find_first_not_of('#', c.tailStart.size() - 1), std::string::npos) << tail;
    document::SettingsMapping before;
    document::SettingsMapping after;
    ASSERT_TRUE(document::readDocument(c.oldBytes, before));
    ASSERT_TRUE(document::readDocument(left, after));
    EXPECT_EQ(document::writeDocument(after).value(), document::writeDocument(before).value());
  }
}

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

// Log lines that cannot be written are lost, and nothing else: the run does
// its work and its status tells how that went.
TEST_F(DriverTest, BrokenStandardErrorNeverStopsTheRun) {
  const std::string logBytes(100, 'l');
  const struct {
    const char* what;
    bool unreadPipe;
    bool logAtSizeLimit;
  } cases[] = {
      {"a pipe nobody reads", true, false},
      {"a log file at the file size limit", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), "{}\n");
    writeFile(file("log"), logBytes);
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4"};
    how.standardErrorUnread = c.unreadPipe;
    if (c.logAtSizeLimit) {
      how.standardErrorPath = file("log").string();
      how.fileSizeLimit = logBytes.size();
    }
    const Outcome r = run(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
    EXPECT_EQ(readFile(file("log")), logBytes);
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

// ---------------------------------------------------------------------------
// A device that fails from some call on

// The restore puts every old byte back even when its flushes fail, and says
// that they may not be on the disk; only a write that fails leaves the file
// other than old, and the message says what it holds then.
TEST_F(DriverTest, RestoreOnAFailingDevice) {
  if (!canFailCalls()) GTEST_SKIP() << "changing the results of system calls is only done on x86-64";
  const std::string kFailed = "error: write settings.yml: input/output error";
  const std::string kNotFlushed = "could not be flushed to the disk (input/output error)";
  enum class Expect { Old, ReadsAsOld, New, Refused };
  const struct {
    const char* what;
    long from;        // the calls fail from the fromCount-th of this number on
    int fromCount;
    std::vector<long> failing;
    bool cutsFail;    // every ftruncate fails besides
    std::string message;
    Expect left;
  } cases[] = {
      {"every flush", SYS_fdatasync, 1, {SYS_fdatasync}, false,
       kFailed + "; the old content is back, but it " + kNotFlushed, Expect::Old},
      {"the flushes from the one after the new content was complete", SYS_fdatasync, 3, {SYS_fdatasync}, false,
       kFailed + "; the old content is back, but it " + kNotFlushed, Expect::Old},
      {"the cuts, and the flushes from the restore's first", SYS_fdatasync, 2, {SYS_fdatasync}, true,
       kFailed + "; the old content is back, but the file could not be cut to its old length (input/output error), "
                 "so the rest is commented out, and it " + kNotFlushed,
       Expect::ReadsAsOld},
      {"the writes from the first after the refused byte", SYS_pwrite64, 2, {SYS_pwrite64}, false,
       kFailed + "; the old content could not be put back (input/output error), so the file is left unreadable",
       Expect::Refused},
      {"writes and flushes from the flush after the new content was complete", SYS_fdatasync, 3,
       {SYS_fdatasync, SYS_pwrite64}, false,
       kFailed + "; the old content could not be put back (input/output error), so the file holds the new "
                 "content, which could not be flushed to the disk",
       Expect::New},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), kOldBytes);
    Invocation how = longIdInvocation(dir_);
    how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    int seen = 0;
    bool failing = false;
    how.beforeCall = [&](const SystemCall& call, pid_t) -> std::optional<long> {
      if (call.number == c.from && ++seen == c.fromCount) failing = true;
      const bool fails = (failing && std::find(c.failing.begin(), c.failing.end(), call.number) != c.failing.end()) ||
                         (c.cutsFail && call.number == SYS_ftruncate);
      if (fails) return -EIO;
      return std::nullopt;
    };
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messagesOf(r.err), (std::vector<std::string>{"Setting 'pipeline.id' from environment.", c.message}));
    const std::string left = readFile(file());
    switch (c.left) {
      case Expect::Old: EXPECT_TRUE(left == kOldBytes) << nameOf(whatIsLeft(left, kOldBytes, kNewBytes)); break;
      case Expect::New: EXPECT_TRUE(left == kNewBytes) << nameOf(whatIsLeft(left, kOldBytes, kNewBytes)); break;
      case Expect::Refused: EXPECT_EQ(whatIsLeft(left, kOldBytes, kNewBytes), Left::Refused); break;
      case Expect::ReadsAsOld: {
        document::SettingsMapping before;
        document::SettingsMapping after;
        ASSERT_TRUE(document::readDocument(kOldBytes, before));
        ASSERT_TRUE(document::readDocument(left, after));
        EXPECT_EQ(document::writeDocument(after).value(), document::writeDocument(before).value());
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Limits the process runs under

// Under every limit on its memory that the binary can start with, a run
// ends with its result, or with one message, status 1 and the file as it
// was: never by a signal. The limits rise a page at a time from below the
// least the binary starts with (a run that never reaches the program's own
// first call tells nothing about it) until the runs have memory enough.
TEST_F(DriverTest, EveryMemoryLimitEndsInAResultOrAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
#endif
  std::string larger;
  for (int i = 0; i < 500; ++i) larger += "key" + std::to_string(i) + ": [a, " + std::to_string(i) + "]\n";
  const struct {
    const char* what;
    int resource;
    std::string oldBytes;
  } cases[] = {
      {"address space, a small file", RLIMIT_AS, "a: 1\n"},
      {"address space, a file of 8 KB", RLIMIT_AS, larger},
      {"data segment, a small file", RLIMIT_DATA, "a: 1\n"},
      {"data segment, a file of 8 KB", RLIMIT_DATA, larger},
  };
  constexpr rlim_t kPage = 4096;
  constexpr rlim_t kCoarseStep = 64 * kPage;
  constexpr int kEnoughInARow = 16;
  int memoryMessages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string newBytes;
    {
      document::SettingsMapping settings;
      ASSERT_TRUE(document::readDocument(c.oldBytes, settings));
      settings.set("pipeline.workers", document::Value::signedInt(4));
      newBytes = document::writeDocument(settings).value();
    }
    // Whether the run reached the program's first call of its own, and how
    // it ended.
    const auto runUnder = [&](rlim_t limit, bool& started) {
      writeFile(file(), c.oldBytes);
      Invocation how;
      how.env = {"PIPELINE_WORKERS=4"};
      (c.resource == RLIMIT_AS ? how.addressSpaceLimit : how.dataSizeLimit) = limit;
      started = false;
      how.tracedNumbers = {SYS_fcntl};
      how.onNumberedCall = [&](int, long, pid_t) {
        started = true;
        return false;
      };
      return run(how);
    };
    rlim_t limit = kCoarseStep;
    bool started = false;
    for (; limit < (rlim_t{1} << 30); limit += kCoarseStep) {
      const Outcome r = runUnder(limit, started);
      if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
      if (started) break;
    }
    ASSERT_TRUE(started) << "the binary never started";
    int enoughInARow = 0;
    for (limit -= kCoarseStep; enoughInARow < kEnoughInARow; limit += kPage) {
      SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KB");
      const Outcome r = runUnder(limit, started);
      if (!started) continue;
      const std::vector<std::string> messages = messagesOf(r.err);
      const std::string left = readFile(file());
      if (r.status == 0) {
        ++enoughInARow;
        EXPECT_EQ(messages, std::vector<std::string>{kMatchedWorkers});
        EXPECT_TRUE(left == newBytes);
        continue;
      }
      enoughInARow = 0;
      ASSERT_EQ(r.status, 1) << "a status above 128 means a signal ended the run: " << r.err;
      ++memoryMessages;
      ASSERT_FALSE(messages.empty());
      EXPECT_TRUE(messages.back() == "error: read settings.yml: cannot allocate memory" ||
                  messages.back() == "error: write settings.yml: cannot allocate memory")
          << messages.back();
      EXPECT_LE(messages.size(), 2u);
      if (messages.size() == 2) {
        EXPECT_EQ(messages.front(), kMatchedWorkers);
      }
      EXPECT_TRUE(left == c.oldBytes);
    }
  }
  EXPECT_GT(memoryMessages, 0) << "no limit fell between the start and enough memory";
}

// A run holds the file open from its read to its end and opens it again to
// write it: with standard input, output and error, five descriptors. One
// fewer fails at the open for writing, before anything is written.
TEST_F(DriverTest, DescriptorLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
#endif
#endif
  const struct {
    rlim_t limit;
    int status;
    std::vector<std::string> messages;
    std::string left;
  } cases[] = {
      {4, 1, {kMatchedWorkers, "error: open settings.yml: too many open files"}, "pipeline.workers: 2\n"},
      {5, 0, {kMatchedWorkers}, "pipeline.workers: 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    writeFile(file(), "pipeline.workers: 2\n");
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4"};
    how.descriptorLimit = c.limit;
    const Outcome r = run(how);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(messagesOf(r.err), c.messages);
    EXPECT_EQ(readFile(file()), c.left);
  }
}

// ---------------------------------------------------------------------------
// Hostile inputs: each ends with its message or its result, never by a signal

// Nine levels of ten aliases each: a few hundred bytes that would expand to
// a billion nodes.
std::string aliasBomb(const char* separator) {
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]";
  for (char level = 'b'; level <= 'i'; ++level) {
    text += separator;
    text += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i == 0 ? "" : ", ") + "*" + static_cast<char>(level - 1);
    text += "]";
  }
  return text;
}

// The bound on what a text may expand to: 32 bytes for each of its own and
// 4 MiB besides.
std::string expansionBound(std::size_t textBytes) { return std::to_string(32 * textBytes + (4 << 20)); }

std::string aliasRefusal(std::size_t textBytes) {
  return "error: yaml: aliases expand the document beyond " + expansionBound(textBytes) + " bytes";
}

TEST_F(DriverTest, AliasBombInTheFileIsRefused) {
  const std::string bomb = aliasBomb("\n") + "\n";
  writeFile(file(), bomb);
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 1);
  // The file is read before the environment is looked at.
  EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{aliasRefusal(bomb.size())});
  EXPECT_EQ(readFile(file()), bomb);
}

TEST_F(DriverTest, AliasBombInAVariableStaysItsText) {
  writeFile(file(), "log.level: info\n");
  const std::string bomb = "{" + aliasBomb(", ") + "}";
  Invocation how;
  how.env = {"LOG_LEVEL=" + bomb};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0) << r.err;
  document::Value written;
  ASSERT_TRUE(document::readDocument(readFile(file()), written));
  const document::Value* level = written.asMapping().find(document::Value::string("log.level"));
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->asString(), bomb);
}

TEST_F(DriverTest, MillionDeepNestingIsRefused) {
  const std::string kTooDeep = "error: yaml: collections nest deeper than 1000 levels";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"flow sequences", "k: " + std::string(1000000, '[') + "\n"},
      {"block sequences", [] {
         std::string dashes;
         for (int i = 0; i < 1000000; ++i) dashes += "- ";
         return dashes + "x\n";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.text);
    const Outcome r = run(Invocation{});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(messagesOf(r.err), std::vector<std::string>{kTooDeep});
  }
}

// The address space the child uses now, in bytes, from /proc.
std::optional<rlim_t> addressSpaceOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
  }
  return std::nullopt;
}

// Memory that runs out ends the run with an error naming the part of the run
// it hit, and the file as it was. The address space is limited, as the run
// goes, to what the child uses at a chosen call and a little more: at the
// open for reading, with a text that is small beside the tree it reads into
// (a long flow sequence of small numbers); at the log line of the match, with
// a tree whose written form is large (the same sequence, already read).
TEST_F(DriverTest, MemoryRunningOutIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs address space that no limit may take";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer needs address space that no limit may take";
#endif
#endif
  std::string numbers = "k: [1";
  for (int i = 0; i < 500000; ++i) numbers += ",1";
  numbers += "]\n";
  // Room for the small allocations on the way (and for the text itself when
  // the limit comes before it is read), not for the tree or the written
  // document, each of which needs several times the text.
  const rlim_t room = rlim_t{512} << 10;
  const struct {
    const char* what;
    std::function<bool(const SystemCall&, pid_t)> limitsAt;
    rlim_t room;
    std::string message;
  } cases[] = {
      {"while reading",
       [](const SystemCall& call, pid_t child) {
         return call.number == SYS_openat && argumentIsPath(child, call.args[1], "settings.yml");
       },
       numbers.size() + room, "error: read settings.yml: cannot allocate memory"},
      {"while writing",
       [](const SystemCall& call, pid_t) { return call.number == SYS_write && call.args[0] == STDERR_FILENO; },
       room, "error: write settings.yml: cannot allocate memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), numbers);
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4"};
    FileCalls calls("settings.yml", numbers, "");
    traceToTheEnd(how, calls);
    bool limited = false;
    how.beforeCall = [&](const SystemCall& call, pid_t child) -> std::optional<long> {
      if (limited || !c.limitsAt(call, child)) return std::nullopt;
      const std::optional<rlim_t> used = addressSpaceOf(child);
      if (!used) return std::nullopt;
      const rlimit limit{*used + c.room, *used + c.room};
      limited = ::prlimit(child, RLIMIT_AS, &limit, nullptr) == 0;
      return std::nullopt;
    };
    const Outcome r = run(how);
    if (r.status == 124) GTEST_SKIP() << "tracing is not allowed here";
    ASSERT_TRUE(limited) << "the run never reached the call, or its address space could not be limited";
    EXPECT_EQ(r.status, 1) << "a status above 128 means a signal ended the run";
    ASSERT_FALSE(messagesOf(r.err).empty());
    EXPECT_EQ(messagesOf(r.err).back(), c.message);
    EXPECT_TRUE(calls.listing().empty());
    EXPECT_TRUE(readFile(file()) == numbers);
  }
}

// No text may make the run hold more than its bound: aliases copying a long
// string. A file beyond it is refused and left alone; a variable's value
// beyond it is kept as its text.
TEST_F(DriverTest, ExpansionIsBoundedInBytes) {
  std::string copies = "s: &s " + std::string(1 << 20, 'x') + "\nc: [";
  for (int i = 0; i < 2000; ++i) copies += "*s,";
  copies += "*s]\n";
  std::string copiedValue = "[&s " + std::string(60000, 'y');
  for (int i = 0; i < 15000; ++i) copiedValue += ",*s";
  copiedValue += "]";
  const struct {
    const char* what;
    const std::string& file;
    const std::string& value;
    std::string message;  // empty: the value is kept as text
  } cases[] = {
      {"a megabyte string aliased 2000 times in the file", copies, "4", aliasRefusal(copies.size())},
      {"a 60 KB string aliased 15000 times in a value", "{}\n", copiedValue, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.file);
    Invocation how;
    how.env = {"PIPELINE_WORKERS=" + c.value};
    const Outcome r = run(how);
    if (!c.message.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(messagesOf(r.err).back(), c.message);
      EXPECT_TRUE(readFile(file()) == c.file);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    document::Value written;
    ASSERT_TRUE(document::readDocument(readFile(file()), written));
    const document::Value* workers = written.asMapping().find(document::Value::string("pipeline.workers"));
    ASSERT_NE(workers, nullptr);
    EXPECT_TRUE(workers->kind() == document::Kind::String && workers->asString() == c.value);
  }
}

// Nesting indents every line below it, so a short text writes out to
// hundreds of times its length; the whole document is written all the same.
// A text of words 500 mappings deep folds each word onto a line of its own,
// since every line there is past the width already.
TEST_F(DriverTest, DeepNestingIsWrittenWhole) {
  constexpr int kMappings = 500;
  constexpr int kWords = 20000;
  std::string words = "x";
  for (int i = 1; i < kWords; ++i) words += " x";
  std::string wordsFile = "a: ";
  for (int i = 0; i < kMappings; ++i) wordsFile += "{a: ";
  wordsFile += "\"" + words + "\"" + std::string(kMappings, '}') + "\n";
  std::string wordsWritten = "a:\n";
  for (int level = 1; level < kMappings; ++level) wordsWritten += std::string(2 * level, ' ') + "a:\n";
  wordsWritten += std::string(2 * kMappings, ' ') + "a: x\n";
  for (int i = 1; i < kWords; ++i) wordsWritten += std::string(2 * kMappings + 2, ' ') + "x\n";
  wordsWritten += "log.level: x\n";

  constexpr int kSequences = 998;
  constexpr int kItems = 5000;
  std::string itemsValue = std::string(kSequences, '[') + "a";
  for (int i = 1; i < kItems; ++i) itemsValue += ",a";
  itemsValue += std::string(kSequences, ']');
  std::string itemsWritten = "pipeline.workers:\n";
  for (int level = 0; level < kSequences; ++level) itemsWritten += "- ";
  itemsWritten += "a\n";
  for (int i = 1; i < kItems; ++i) itemsWritten += std::string(2 * (kSequences - 1), ' ') + "- a\n";

  const struct {
    const char* what;
    const std::string& file;
    std::string variable;
    const std::string& written;
  } cases[] = {
      {"20000 words 500 mappings deep in the file", wordsFile, "LOG_LEVEL=x", wordsWritten},
      {"5000 items 998 sequences deep in a value", "{}\n", "PIPELINE_WORKERS=" + itemsValue, itemsWritten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.file);
    Invocation how;
    how.env = {c.variable};
    const Outcome r = run(how);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = readFile(file());
    EXPECT_EQ(written.size(), c.written.size());
    EXPECT_TRUE(written == c.written);
  }
}

TEST_F(DriverTest, HundredMegabyteScalarIsRewrittenWhole) {
  const std::string scalar(100 * 1024 * 1024, 'x');
  writeFile(file(), "blob: " + scalar + "\n");
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string written = readFile(file());
  EXPECT_TRUE(written == "blob: " + scalar + "\npipeline.workers: 4\n") << "size " << written.size();
}

TEST_F(DriverTest, TwoHundredThousandKeysComeOutSorted) {
  constexpr int kKeys = 200000;
  std::vector<std::string> lines;
  lines.reserve(kKeys + 1);
  for (int i = 0; i < kKeys; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "key%06d: %d\n", (i * 7919) % kKeys, i);
    lines.emplace_back(line);
  }
  std::string text;
  for (const std::string& line : lines) text += line;
  writeFile(file(), text);
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0) << r.err;
  lines.emplace_back("pipeline.workers: 4\n");
  // Fixed-width digits order as text does.
  std::sort(lines.begin(), lines.end());
  std::string expected;
  for (const std::string& line : lines) expected += line;
  EXPECT_TRUE(readFile(file()) == expected);
}

}  // namespace
}  // namespace varsmith
