// The run as a whole through the binary: the command line, reading the file,
// the run that matches nothing and the one that rewrites a large file, the
// limits the process runs under and hostile inputs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/read_document.h"
#include "document/writer.h"
#include "run_binary.h"

namespace varsmith {
namespace {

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
// The run's result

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

TEST_F(DriverTest, ClosedStandardErrorStillRewrites) {
  writeFile(file(), "{}\n");
  Invocation how;
  how.env = {"PIPELINE_WORKERS=4"};
  how.closeStandardError = true;
  const Outcome r = run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(file()), "pipeline.workers: 4\n");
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
  // The entries are written as they are read; what is left to the write is
  // putting them in order, which for this many out of order takes megabytes.
  std::string entries;
  for (int i = 100000; i > 0; --i) entries += "k" + std::to_string(i) + ": 1\n";
  // Room for the small allocations on the way (and for the text itself when
  // the limit comes before it is read), not for the tree or the written
  // document, each of which needs several times the text.
  const rlim_t room = rlim_t{512} << 10;
  const struct {
    const char* what;
    const std::string& text;
    std::function<bool(const SystemCall&, pid_t)> limitsAt;
    rlim_t room;
    std::string message;
  } cases[] = {
      {"while reading", numbers,
       [](const SystemCall& call, pid_t child) {
         return call.number == SYS_openat && argumentIsPath(child, call.args[1], "settings.yml");
       },
       numbers.size() + room, "error: read settings.yml: cannot allocate memory"},
      {"while writing", entries,
       [](const SystemCall& call, pid_t) { return call.number == SYS_writev && call.args[0] == STDERR_FILENO; },
       room, "error: write settings.yml: cannot allocate memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(file(), c.text);
    Invocation how;
    how.env = {"PIPELINE_WORKERS=4"};
    FileCalls calls("settings.yml", c.text, "");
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
    EXPECT_TRUE(readFile(file()) == c.text);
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
