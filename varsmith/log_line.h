// Log lines on standard error: "YYYY/MM/DD HH:MM:SS ", the message, and a
// line feed unless the message already ends with one. Each line goes out in
// one write, with nothing buffered across lines.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace varsmith {

// The line for a message stamped with the given local time.
std::string formatLogLine(const std::tm& local, std::string_view message);

// Stamps the message with the current local time (the zone TZ names; UTC
// when TZ is empty or names no zone; the system zone when TZ is unset) and
// writes it to standard error. A failing standard error is not reported.
void logLine(std::string_view message);

}  // namespace varsmith
