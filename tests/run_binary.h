// The varsmith binary run on temporary files, each run with an exact
// environment block of its own. Faults are injected with what the machine
// allows (dropped privileges, file size limits, private mount namespaces,
// a tracer that changes the file between two system calls of the run, lists
// the calls that change it, makes chosen calls fail or limits the address
// space mid-run); where that is not allowed the test says why and skips.
// Shared by the tests of every part that is checked through the binary.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "varsmith/os_error.h"

namespace varsmith {

namespace fs = std::filesystem;

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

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

std::vector<char*> cStrings(std::vector<std::string>& texts);
void drain(int fd, std::string& into);
int decodeStatus(int waitStatus);
// Whether the argument at address in the child's memory is the text path.
bool argumentIsPath(pid_t pid, std::uint64_t address, const std::string& path);
// Whether system calls can be made to fail (Invocation::failedCall,
// beforeCall's result).
bool canFailCalls();
// The bytes at address in the child's memory.
std::string childBytes(pid_t pid, std::uint64_t address, std::size_t size);

Outcome runVarsmith(Invocation how);

extern const std::regex kStamp;

// The messages of standard error with their stamps checked and stripped.
std::vector<std::string> messagesOf(const std::string& err);

// ---------------------------------------------------------------------------
// Files

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644);
struct stat statOf(const fs::path& path);
bool isRoot();

// A private directory (mode 755, so that runs as nobody reach its files)
// that each test runs the binary in, and the mounts it made there.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Outcome run(Invocation how);

  fs::path file(const std::string& name = "settings.yml") const { return dir_ / name; }

  // Sets `how` up to meet the file modes as an ordinary user does: as root
  // it drops to nobody and runs a copy of the binary placed in this test's
  // directory, since the build tree may lie where nobody cannot enter (a
  // clone in a private home directory). Returns why the run cannot be denied
  // `deniedMode` (access(2)) on `path`, or nothing when it will be.
  std::string runAsOrdinaryUser(Invocation& how, const fs::path& path, int deniedMode);

  // A private mount namespace for this test process, so that mounts made
  // here are seen by the runs it starts and by nobody else.
  bool enterMountNamespace(std::string& why);
  bool mountAt(const fs::path& at, const char* type, const char* options, std::string& why);

  fs::path dir_;
  std::vector<fs::path> mounts_;
};

inline const std::string kMatchedWorkers = "Setting 'pipeline.workers' from environment.";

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
void traceToTheEnd(Invocation& how, FileCalls& calls);

// A rewrite that takes more than a small file size limit lets through: a
// long pipeline.id added to a short file.
inline const std::string kLongId(6000, 'x');
inline const std::string kOldBytes = "a: 1\n";
inline const std::string kNewBytes = "a: 1\npipeline.id: " + kLongId + "\n";

Invocation longIdInvocation(const fs::path& cwd, rlim_t fileSizeLimit = RLIM_INFINITY);

inline const std::vector<std::string> kTooLarge = {"Setting 'pipeline.id' from environment.",
                                                   "error: write settings.yml: file too large"};

}  // namespace varsmith
