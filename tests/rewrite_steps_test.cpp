// The steps of a rewrite, in order, and what the file holds between them: a
// kill or a signal at any step, calls that fail or make no progress, and the
// restore of the old bytes after a failure, on a device that keeps failing.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "document/read_document.h"
#include "document/writer.h"
#include "run_binary.h"

namespace varsmith {
namespace {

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

}  // namespace
}  // namespace varsmith
