/*
 * Runs the tested binary in a forked child and gathers its exit status and both output streams.
 * The parent readies pipes, argv and envp. The child then sets up its descriptors, limits and
 * privileges before execve. When a hook or a failing call is asked for, a ptrace loop steps the
 * child through its system calls and either stays to the end or detaches, after which a plain wait
 * takes over. The fixture methods build on this with a temporary directory per test, a run as an
 * unprivileged user, and mounts that are undone at teardown.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drain_pipes.h"

namespace varsmith {

namespace {

// Turns the system call the child stopped at the entry of into no call; its
// result is then set at its exit.
bool skipCallAtEntry(pid_t pid) {
#if defined(__x86_64__)
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  // The kernel finds no call numbered -1 and makes none. The -ENOSYS it leaves as the result stays
  // until setResultAtExit overwrites it, so the two functions have to be used as a pair.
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
  // The kernel's own convention applies here: -ENOSPC is stored as -28, which the C library in the
  // child turns into a return of -1 with errno 28.
  regs.rax = static_cast<unsigned long long>(result);
  ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
#else
  (void)pid;
  (void)result;
#endif
}

// Waits for the untraced child to end; a stop is reported and continued.
int waitForEnd(pid_t pid, const Invocation& how) {
  int waitStatus = 0;
  for (;;) {
    // Without onStop, stops are not asked for, so waitpid returns only at the child's end and the
    // handler below is not reached with an empty function.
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
  // The first stop is the SIGSTOP the child raises before execve. A child that failed its setup
  // has exited instead, and its code, such as 125, is the result.
  if (::waitpid(pid, &waitStatus, 0) != pid || !WIFSTOPPED(waitStatus)) return decodeStatus(waitStatus);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  // These hooks concern calls up to the very last one, so any of them rules out detaching.
  const bool toTheEnd = how.failedCall >= 0 || how.beforeCall || how.afterCall;
  int calls = 0;
  int numberedCalls = 0;
  bool letGo = false;
  SystemCall current;
  bool forcing = false;  // the call being made is to return forcedResult
  long forcedResult = 0;
  int signalToDeliver = 0;
  for (;;) {
    // Checked before each resume, while the child still stands at the entry of the call just
    // reported. With lastTracedCall 1, the hook runs at the first path call, then the child is
    // detached and makes that call untraced, already seeing what the hook changed.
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
    // PTRACE_O_TRACESYSGOOD adds 0x80 to system call stops, which tells them apart from a plain
    // SIGTRAP.
    if (stopSignal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
      if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        // Results can be replaced only here: a value written at the entry would be overwritten.
        // The call itself is still in `current`, kept from its entry, as the exit stop carries
        // only the result.
        if (forcing) setResultAtExit(pid, forcedResult);
        if (how.afterCall) how.afterCall(current, forcing ? forcedResult : static_cast<long>(info.exit.rval), pid);
        forcing = false;
        continue;
      }
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      current.number = static_cast<long>(info.entry.nr);
      std::copy(std::begin(info.entry.args), std::end(info.entry.args), current.args.begin());
      std::optional<long> wanted;
      // failedCall goes first, so beforeCall is not consulted for a call that already fails by
      // number.
      if (current.number == how.failedCall) wanted = -static_cast<long>(how.failedCallError);
      if (how.beforeCall && !wanted) wanted = how.beforeCall(current, pid);
      // If the call cannot be skipped, forcing stays false: the call is made and afterCall gets
      // its real result.
      if (wanted && skipCallAtEntry(pid)) {
        forcing = true;
        forcedResult = *wanted;
      }
      // Both arguments are tried because open takes its path first while openat takes it second,
      // after the directory descriptor.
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

bool becomeNobody() {
  // Groups have to go before the user: once the user id is no longer root, the process may not
  // change them. Setting real, effective and saved ids together leaves no old id to return to.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}
// NoUser means the question could not be asked: the fork failed, the privileges could not be
// dropped, or the child did not exit normally.
enum class Access { Granted, Denied, NoUser };

// access(2) as the user that `how` runs as, asked in a child that drops its
// privileges as the run would.
Access accessAsTheRun(const Invocation& how, const fs::path& path, int mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Code 2 keeps a failed drop apart from the answers 0 and 1. _exit leaves the test process's
    // exit handlers and buffered output, copied by fork, alone.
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

}  // namespace

// The pointers lead into the strings of `texts`, which must outlive them and stay unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// End of file comes only once every copy of the pipe's writing end is closed, so the caller closes
// its own first.
void drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

// Follows the shell's convention: a child killed by SIGKILL (9) gives 137. A status that is
// neither an exit nor a death by signal gives -1.
int decodeStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

bool argumentIsPath(pid_t pid, std::uint64_t address, const std::string& path) {
  if (address == 0) return false;
  // One byte more than the path is read, and it must be the terminator: for "a.yml" six bytes are
  // compared, so "a.yml.tmp" does not match. The filler is not zero, so unread bytes cannot pass
  // for a terminator.
  std::string seen(path.size() + 1, '\1');
  iovec local{seen.data(), seen.size()};
  iovec remote{reinterpret_cast<void*>(address), seen.size()};
  if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(seen.size())) return false;
  return seen.compare(0, path.size(), path) == 0 && seen.back() == '\0';
}

bool canFailCalls() {
#if defined(__x86_64__)
  return true;
#else
  return false;
#endif
}

std::string childBytes(pid_t pid, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t got = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  // A read that stops early at unmapped memory gives a shorter string, and a failed one gives an
  // empty string.
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// A status of -1 with empty output means that the run could not be started. From the child, 125
// means its setup failed, 124 that tracing was refused and 127 that execve failed.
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
  // With the reading end closed before the fork, no process holds it, so the child's writes to
  // standard error meet a broken pipe.
  if (how.standardErrorUnread) ::close(unreadPipe[0]);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (how.closeStandardError) ::close(STDERR_FILENO);
    if (how.standardErrorUnread) ::dup2(unreadPipe[1], STDERR_FILENO);
    if (!how.standardErrorPath.empty()) {
      // There is no O_CREAT, so the file must exist beforehand. dup2 clears close-on-exec on the
      // copy, while `log` itself closes at execve.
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
      // The limit bounds descriptor numbers, not just new ones: with 4, the highest is 3, which
      // leaves one beyond the standard three. Marking the rest close-on-exec frees those numbers
      // at execve.
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
    }
    // Dropped only after the log is opened and the directory entered, so both are reached with the
    // test process's own rights.
    if (how.dropPrivileges && !becomeNobody()) ::_exit(125);
    if (how.ownProcessGroup && ::setpgid(0, 0) != 0) ::_exit(125);
    ::umask(022);
    if (traced) {
      // The stop that follows holds the child before execve until traceChild has set its options.
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(124);
      ::raise(SIGSTOP);
    }
    ::execve(how.binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // A copy kept here would not end the run, but the parent has no use for it; -1 marks a pipe that
  // was not asked for.
  if (unreadPipe[1] >= 0) ::close(unreadPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }
  // A traced run's output waits in the pipes until traceChild returns, so it has to fit their
  // capacity. An untraced run is read first and waited for afterwards, so that a full pipe does
  // not block it.
  if (traced) {
    run.status = traceChild(pid, how);
    drain(outPipe[0], run.out);
    drain(errPipe[0], run.err);
  } else {
    drainBoth(outPipe[0], errPipe[0], run.out, run.err);
    run.status = waitForEnd(pid, how);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return run;
}

const std::regex kStamp(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) )");

std::vector<std::string> messagesOf(const std::string& err) {
  std::vector<std::string> messages;
  if (err.empty()) return messages;
  EXPECT_EQ(err.back(), '\n') << err;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch stamp;
    EXPECT_TRUE(std::regex_search(line, stamp, kStamp)) << "no stamp: " << line;
    // A line without a stamp fails the expectation above but is kept whole. From "2024/01/02
    // 03:04:05 text" the first 20 characters are cut, leaving "text".
    messages.push_back(stamp.empty() ? line : line.substr(static_cast<std::size_t>(stamp.length(0))));
  }
  return messages;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // The mode given to open is reduced by the umask and ignored for a file that already exists, so
  // it is set again here.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct stat statOf(const fs::path& path) {
  struct stat status {};
  // lstat does not follow a symbolic link but describes the link itself.
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool isRoot() { return ::geteuid() == 0; }

void DriverTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "varsmith-driver-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name. It creates the
  // directory with mode 0700, hence the chmod below.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  // Runs as nobody must reach the files.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
}

void DriverTest::TearDown() {
  // Last mounted, first unmounted, so that a mount inside another comes off before it. This
  // precedes remove_all, which would otherwise descend into the mounted file systems.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

Outcome DriverTest::run(Invocation how) {
  if (how.cwd.empty()) how.cwd = dir_.string();
  return runVarsmith(std::move(how));
}

std::string DriverTest::runAsOrdinaryUser(Invocation& how, const fs::path& path, int deniedMode) {
  if (isRoot()) {
    const fs::path copy = dir_ / "bin" / "varsmith";
    // Each step runs only if the ones before it succeeded, so the message reports the first
    // failure. `how` is changed only after all four.
    std::error_code error;
    fs::create_directory(copy.parent_path(), error);
    if (!error) fs::copy_file(how.binary, copy, error);
    if (!error) fs::permissions(copy.parent_path(), fs::perms(0755), error);
    if (!error) fs::permissions(copy, fs::perms(0755), error);
    if (error) return "copying the binary to " + copy.string() + ": " + error.message();
    how.binary = copy.string();
    how.dropPrivileges = true;
  }
  // Asked before the denial check below: a binary the user cannot execute would make the run fail
  // for a reason unrelated to `path`.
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

bool DriverTest::enterMountNamespace(std::string& why) {
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return false;
  }
  // The new namespace starts with copies of the old mounts, including their sharing. Where / is
  // shared, mounts made here would spread back unless it is made private first.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool DriverTest::mountAt(const fs::path& at, const char* type, const char* options, std::string& why) {
  fs::create_directories(at);
  // The type also serves as the source name, which suits file systems without a device, such as
  // tmpfs.
  if (::mount(type, at.c_str(), type, 0, options) != 0) {
    why = std::string("mount ") + type + ": " + std::strerror(errno);
    return false;
  }
  // Recorded only after success, so TearDown unmounts just what was mounted.
  mounts_.push_back(at);
  return true;
}

void traceToTheEnd(Invocation& how, FileCalls& calls) {
  how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  // Setting afterCall is what makes the run traced to its end. `calls` is held by reference and
  // must outlive the run.
  how.afterCall = [&calls](const SystemCall& call, long result, pid_t child) { calls.after(call, result, child); };
}

Invocation longIdInvocation(const fs::path& cwd, rlim_t fileSizeLimit) {
  Invocation how;
  how.cwd = cwd.string();
  // The new content comes to 6019 bytes: 5 of old text, 13 for the key, 6000 for the id and a
  // newline. A limit of 4096 would thus cut the write short.
  how.env = {"PIPELINE_ID=" + kLongId};
  how.fileSizeLimit = fileSizeLimit;
  return how;
}

}  // namespace varsmith
