// Log lines: their stamps, in the run's time zone, and a standard error that
// cannot take them.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"
#include "varsmith/log_line.h"

namespace varsmith {
namespace {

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
// A standard error that cannot take the lines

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

}  // namespace
}  // namespace varsmith
