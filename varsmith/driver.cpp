#include "varsmith/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "document/read_document.h"
#include "document/writer.h"
#include "varsmith/environment.h"
#include "varsmith/log_line.h"
#include "varsmith/setting_names.h"
#include "varsmith/settings_file.h"
#include "varsmith/value_typing.h"

// The run: read the settings file into the settings mapping, fold in every
// environment variable that names a setting, and write the mapping back over
// the file only if something matched. Every failure ends the run with one
// "error: " line and status 1.
namespace varsmith {

namespace {

constexpr std::string_view kUsage = "usage: varsmith FILENAME";
constexpr std::string_view kErrorPrefix = "error: ";
constexpr std::string_view kSettingPrefix = "Setting '";
constexpr std::string_view kSettingSuffix = "' from environment.";

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

int fail(std::string_view message) {
  std::string line(kErrorPrefix);
  line += message;
  logLine(line);
  return kExitFailure;
}

// A process started with standard error closed would otherwise hand that
// descriptor to the settings file, and log lines would land in it.
void keepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// The run's data live until the process ends: a large settings tree freed
// piece by piece at exit would only cost time. Held through a pointer that
// stays reachable, so leak checkers see nothing lost.
struct RunData {
  FileBytes settingsFile;
  document::SettingsMapping settings;
  document::WrittenText output;
};

RunData*& runDataHolder() {
  // Meant to stay reachable until the process ends.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static RunData* data = nullptr;
  return data;
}

RunData& freshRunData() {
  RunData*& data = runDataHolder();
  delete data;
  data = new RunData;
  return *data;
}

void releaseRunData() {
  RunData*& data = runDataHolder();
  delete data;
  data = nullptr;
}

// The run after the argument check. `operation` tells, for a failure to get
// memory, which part of the run it hit: reading the file into the settings,
// or writing them out.
int runWithPath(const std::string& settingsFilePath, const char* const* envp, std::string_view& operation) {
  RunData& run = freshRunData();
  OsResult<FileBytes> readResult = readSettingsFile(settingsFilePath);
  if (!readResult) return fail(readResult.error().message);
  run.settingsFile = std::move(readResult.value());
  const std::string_view settingsFile = run.settingsFile.view();

  document::SettingsMapping& settings = run.settings;
  const document::Status read = document::readDocument(settingsFile, settings);
  if (!read) return fail(document::readerMessage(read.problem()));

  bool foundNewSettings = false;
  for (const EnvironmentEntry& entry : environmentEntries(envp)) {
    SettingMatch match = normalizeSetting(entry.name);
    if (!match.ok()) continue;
    std::string message(kSettingPrefix);
    message += match.name;
    message += kSettingSuffix;
    logLine(message);
    // A null settings mapping (a file holding only a null document) turns
    // into an empty one here, so the variable lands in a fresh mapping.
    settings.set(std::move(match.name), FromYamlIfPossible(entry.value));
    foundNewSettings = true;
  }
  if (!foundNewSettings) return kExitSuccess;

  // Writing fails for no settings mapping, and a document too large for
  // memory comes as bad_alloc; the error is tested all the same.
  operation = kOperationWrite;
  document::Result<document::WrittenText> written = document::writeDocumentText(settings);
  if (!written) return fail(document::readerMessage(written.problem()));
  run.output = std::move(written.value());
  const document::WrittenText& output = run.output;

  const OsStatus rewritten = rewriteSettingsFile(settingsFilePath, run.settingsFile, output.pieces());
  if (!rewritten) return fail(rewritten.error().message);
  return kExitSuccess;
}

}  // namespace

int runDriver(int argc, const char* const* argv, const char* const* envp) {
  keepStandardDescriptorsOpen();
  if (argc != 2) {
    logLine(kUsage);
    return kExitFailure;
  }
  const std::string settingsFilePath(argv[1]);
  // Memory running out is the one failure that comes as an exception, from
  // the standard containers anywhere in the run. It ends the run like any
  // other failure, with the file as it was unless its rewrite had begun
  // (which allocates nothing). The run's data go first, so that the message
  // finds memory again.
  std::string_view operation = kOperationRead;
  try {
    return runWithPath(settingsFilePath, envp, operation);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  releaseRunData();
  return fail(osError(operation, settingsFilePath, ENOMEM).message);
}

}  // namespace varsmith
