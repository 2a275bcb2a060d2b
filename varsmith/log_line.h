// Log lines on standard error: "YYYY/MM/DD HH:MM:SS ", the message, and a
// line feed unless the message already ends with one. Each line goes out in
// one write, with nothing buffered across lines.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace varsmith {

// The line for a message stamped with the given local time.
std::string formatLogLine(const std::tm& local, std::string_view message);

// Stamps the message with the current local time (the zone TZ names; UTC
// when TZ is empty or names no zone; the system zone when TZ is unset) and
// writes it to standard error. A failing standard error is not reported.
void logLine(std::string_view message);

// The same for a message given in parts, made without taking any memory:
// for a run that has none left.
void logLineInParts(std::initializer_list<std::string_view> parts);

}  // namespace varsmith
