#include "varsmith/log_line.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "varsmith/held_signals.h"

namespace varsmith {

namespace {

void appendDigits(std::string& line, int value, int width) {
  char digits[8];
  int count = 0;
  // Negative fields only come from a broken tm; they print as zeros.
  unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
  while (count < width || rest > 0) {
    if (count == static_cast<int>(sizeof digits)) break;
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  while (count > 0) line += digits[--count];
}

// A standard error that fails (a pipe nobody reads, a log file at its size
// limit, a closed descriptor) loses the line and nothing else: the signal
// such a write raises is held and dropped, so the run goes on with its work.
void writeAllToStandardError(std::string_view bytes) {
  const HeldSignals held({SIGPIPE, SIGXFSZ});
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      HeldSignals::discardRaisedBy(errno);
      return;
    }
    if (written == 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string formatLogLine(const std::tm& local, std::string_view message) {
  std::string line;
  line.reserve(20 + message.size() + 1);
  appendDigits(line, local.tm_year + 1900, 4);
  line += '/';
  appendDigits(line, local.tm_mon + 1, 2);
  line += '/';
  appendDigits(line, local.tm_mday, 2);
  line += ' ';
  appendDigits(line, local.tm_hour, 2);
  line += ':';
  appendDigits(line, local.tm_min, 2);
  line += ':';
  appendDigits(line, local.tm_sec, 2);
  line += ' ';
  line += message;
  if (!message.ends_with('\n')) line += '\n';
  return line;
}

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) gmtime_r(&now, &local);
  writeAllToStandardError(formatLogLine(local, message));
}

}  // namespace varsmith
