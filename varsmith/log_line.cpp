#include "varsmith/log_line.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <span>

#include "varsmith/held_signals.h"

namespace varsmith {

namespace {

// "YYYY/MM/DD HH:MM:SS ": six fields of at most 8 digits, each with the
// character after it.
constexpr std::size_t kLongestStamp = std::size_t{6} * (8 + 1);

// Writes value in width digits (more if it needs them, at most 8) at out,
// and returns the end.
char* putDigits(char* out, int value, int width) {
  char digits[8];
  int count = 0;
  // Negative fields only come from a broken tm; they print as zeros.
  unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
  while (count < width || rest > 0) {
    if (count == static_cast<int>(sizeof digits)) break;
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The stamp of a line at out, which has room for kLongestStamp bytes;
// returns its end.
char* putStamp(char* out, const std::tm& local) {
  out = putDigits(out, local.tm_year + 1900, 4);
  *out++ = '/';
  out = putDigits(out, local.tm_mon + 1, 2);
  *out++ = '/';
  out = putDigits(out, local.tm_mday, 2);
  *out++ = ' ';
  out = putDigits(out, local.tm_hour, 2);
  *out++ = ':';
  out = putDigits(out, local.tm_min, 2);
  *out++ = ':';
  out = putDigits(out, local.tm_sec, 2);
  *out++ = ' ';
  return out;
}

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) gmtime_r(&now, &local);
  return local;
}

// A standard error that fails (a pipe nobody reads, a log file at its size
// limit, a closed descriptor) loses the line and nothing else: the signal
// such a write raises is held and dropped, so the run goes on with its work.
// The line goes in pieces, handed over in one call.
void writeAllToStandardError(std::span<iovec> pieces) {
  const HeldSignals held({SIGPIPE, SIGXFSZ});
  while (!pieces.empty()) {
    const ssize_t written = ::writev(STDERR_FILENO, pieces.data(), static_cast<int>(pieces.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      HeldSignals::discardRaisedBy(errno);
      return;
    }
    if (written == 0) return;
    auto rest = static_cast<std::size_t>(written);
    while (!pieces.empty() && rest >= pieces.front().iov_len) {
      rest -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (!pieces.empty()) {
      pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + rest;
      pieces.front().iov_len -= rest;
    }
  }
}

}  // namespace

std::string formatLogLine(const std::tm& local, std::string_view message) {
  char stamp[kLongestStamp];
  const std::string_view stampText(stamp, static_cast<std::size_t>(putStamp(stamp, local) - stamp));
  std::string line;
  line.reserve(stampText.size() + message.size() + 1);
  line += stampText;
  line += message;
  if (!message.ends_with('\n')) line += '\n';
  return line;
}

void logLine(std::string_view message) {
  std::string line = formatLogLine(localNow(), message);
  iovec whole{line.data(), line.size()};
  writeAllToStandardError(std::span<iovec>(&whole, 1));
}

void logLineInParts(std::initializer_list<std::string_view> parts) {
  constexpr std::size_t kMostParts = 15;
  char stamp[kLongestStamp];
  const char* const stampEnd = putStamp(stamp, localNow());
  std::array<iovec, kMostParts + 2> pieces{};
  std::size_t count = 0;
  pieces[count++] = {stamp, static_cast<std::size_t>(stampEnd - stamp)};
  bool endsLine = false;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (count == kMostParts + 1) break;
    pieces[count++] = {const_cast<char*>(part.data()), part.size()};  // NOLINT: writev only reads
    endsLine = part.ends_with('\n');
  }
  static constexpr char kLineFeed = '\n';
  if (!endsLine) pieces[count++] = {const_cast<char*>(&kLineFeed), 1};  // NOLINT: writev only reads
  writeAllToStandardError(std::span<iovec>(pieces.data(), count));
}

}  // namespace varsmith
