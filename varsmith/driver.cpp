#include "varsmith/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

int runDriver(int argc, const char* const* argv, const char* const* envp) {
  keepStandardDescriptorsOpen();
  if (argc != 2) {
    logLine(kUsage);
    return kExitFailure;
  }
  const std::string settingsFilePath(argv[1]);

  const OsResult<std::string> settingsFile = readSettingsFile(settingsFilePath);
  if (!settingsFile) return fail(settingsFile.error().message);

  document::SettingsMapping settings;
  const document::Status read = document::readDocument(settingsFile.value(), settings);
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

  const document::Result<std::string> output = document::writeDocument(settings);
  if (!output) return fail(document::readerMessage(output.problem()));

  const OsResult<mode_t> mode = settingsFileMode(settingsFilePath);
  if (!mode) return fail(mode.error().message);

  const OsStatus written =
      rewriteSettingsFile(settingsFilePath, mode.value(), settingsFile.value(), output.value());
  if (!written) return fail(written.error().message);
  return kExitSuccess;
}

}  // namespace varsmith
