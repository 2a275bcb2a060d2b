#include "varsmith/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "document/message_format.h"
#include "document/read_document.h"
#include "document/read_for_rewrite.h"
#include "document/writer.h"
#include "varsmith/environment.h"
#include "varsmith/log_line.h"
#include "varsmith/messages.h"
#include "varsmith/setting_names.h"
#include "varsmith/settings_file.h"
#include "varsmith/value_typing.h"

// The run: read the settings file into the settings mapping, fold in every
// environment variable that names a setting, and write the mapping back over
// the file only if something matched. Every failure ends the run with one
// "error: " line and status 1.
namespace varsmith {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

int fail(std::string_view message) {
  std::string line(messages::kErrorPrefix);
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

// What a failure to get memory is reported as: the part of the run it hit
// (reading the file into the settings, or writing them out) and the path.
struct MemoryFailure {
  std::string_view operation = messages::kOperationRead;
  std::string_view path;
};

MemoryFailure& memoryFailure() {
  // Read by the terminate handler, which has no other way to it.
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static MemoryFailure failure;
  return failure;
}

// The message for a lack of memory, made without any.
int failForLackOfMemory() {
  const MemoryFailure& failure = memoryFailure();
  logLineInParts({messages::kErrorPrefix, failure.operation, messages::kAfterOperation, failure.path,
                  messages::kAfterPath, knownErrnoDescription(ENOMEM)});
  return kExitFailure;
}

// Under a small enough address space the C++ runtime cannot set its
// emergency memory for exceptions aside at start-up, and then a failed
// allocation cannot even throw: the runtime ends the process through
// std::terminate. The run ends as for any other lack of memory instead, and
// with the file as it was (the rewrite allocates nothing). Any other reason
// to terminate keeps its usual course.
std::terminate_handler& usualTerminate() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
  static std::terminate_handler usual = nullptr;
  return usual;
}

[[noreturn]] void terminateForLackOfMemory() {
  bool lackOfMemory = std::current_exception() == nullptr;
  if (!lackOfMemory) {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      lackOfMemory = true;
    } catch (const std::length_error&) {
      lackOfMemory = true;
    } catch (...) {
    }
  }
  if (lackOfMemory) std::_Exit(failForLackOfMemory());
  if (usualTerminate() != nullptr) usualTerminate()();
  std::abort();
}

// The run after the argument check. Its data go when it returns: the tree
// lives in arenas, freed a chunk at a time, so that costs next to nothing.
int runWithPath(const std::string& settingsFilePath, const char* const* envp) {
  OsResult<FileBytes> settingsFile = readSettingsFile(settingsFilePath);
  if (!settingsFile) return fail(settingsFile.error().message);

  // The variables that name a setting, each matched once. A run that is to
  // write the file back writes the file's entries as it reads them; one that
  // only reads it builds the tree alone.
  struct Setting {
    std::string name;
    std::string_view value;
  };
  std::vector<Setting> found;
  for (const EnvironmentEntry& entry : environmentEntries(envp)) {
    SettingMatch match = normalizeSetting(entry.name);
    if (match.ok()) found.push_back({std::move(match.name), entry.value});
  }
  document::SettingsMapping settings;
  const document::Status read = found.empty() ? document::readDocument(settingsFile.value().view(), settings)
                                              : document::readForRewrite(settingsFile.value().view(), settings);
  if (!read) return fail(document::readerMessage(read.problem()));

  for (Setting& setting : found) {
    logLine(document::fillMessage(messages::kSettingFromEnvironment, {setting.name}));
    // A null settings mapping (a file holding only a null document) turns
    // into an empty one here, so the variable lands in a fresh mapping.
    settings.set(std::move(setting.name), FromYamlIfPossible(setting.value));
  }
  if (found.empty()) return kExitSuccess;

  // Writing fails for no settings mapping, and a document too large for
  // memory comes as bad_alloc; the error is tested all the same. The blocks
  // that repeat the file read are views of its bytes, held to the end.
  memoryFailure().operation = messages::kOperationWrite;
  const document::Result<document::WrittenText> written =
      document::writeDocumentText(settings, document::Reference{settingsFile.value().view()});
  if (!written) return fail(document::readerMessage(written.problem()));

  const OsStatus rewritten = rewriteSettingsFile(settingsFilePath, settingsFile.value(), written.value().pieces());
  if (!rewritten) return fail(rewritten.error().message);
  return kExitSuccess;
}

}  // namespace

int runDriver(int argc, const char* const* argv, const char* const* envp) {
  usualTerminate() = std::set_terminate(terminateForLackOfMemory);
  keepStandardDescriptorsOpen();
  if (argc != 2) {
    logLine(messages::kUsage);
    return kExitFailure;
  }
  memoryFailure().path = argv[1];
  // Memory running out is the one failure that comes as an exception, from
  // the standard containers anywhere in the run. It ends the run like any
  // other failure, with the file as it was unless its rewrite had begun
  // (which allocates nothing), and its message takes no memory; the run's
  // data are gone by the time it is made.
  try {
    const std::string settingsFilePath(argv[1]);
    return runWithPath(settingsFilePath, envp);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return failForLackOfMemory();
}

}  // namespace varsmith
