// A compact, kind-revealing text of a Value for test expectations:
//   null  true  8 (signed)  u:8 (unsigned)  f:1.5 f:-0 f:+inf f:nan (float)
//   "text" (string; \n \t \" \\ and \xHH for other bytes outside printable
//   ASCII)  [a, b] (sequence)  {k: v, ...} (mapping, entries sorted by the
//   text of their keys, so that expectations do not depend on entry order).
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "document/value.h"

namespace testing_support {

inline std::string describe(const document::Value& value);

inline std::string describeString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string describeFloat(double d) {
  if (std::isnan(d)) return "f:nan";
  if (std::isinf(d)) return d > 0 ? "f:+inf" : "f:-inf";
  char buffer[40];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
  return "f:" + std::string(buffer, result.ptr);
}

// Test inputs nest only a few levels, so plain recursion is fine here.
inline std::string describe(const document::Value& value) {
  using document::Kind;
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return value.asBool() ? "true" : "false";
    case Kind::Signed:
      return std::to_string(value.asSigned());
    case Kind::Unsigned:
      return "u:" + std::to_string(value.asUnsigned());
    case Kind::Float:
      return describeFloat(value.asFloat());
    case Kind::String:
      return describeString(value.asString());
    case Kind::Sequence: {
      std::string out = "[";
      for (const document::Value& item : value.asSequence()) {
        if (out.size() > 1) out += ", ";
        out += describe(item);
      }
      return out + "]";
    }
    case Kind::Mapping: {
      std::vector<std::pair<std::string, std::string>> entries;
      for (const auto& entry : value.asMapping()) entries.emplace_back(describe(entry.key), describe(entry.value));
      std::sort(entries.begin(), entries.end());
      std::string out = "{";
      for (const auto& [key, item] : entries) {
        if (out.size() > 1) out += ", ";
        out += key + ": " + item;
      }
      return out + "}";
    }
  }
  return "?";
}

inline std::string describe(const document::SettingsMapping& settings) {
  if (settings.isNull()) return "null";
  return describe(document::Value::mapping(settings.entries()));
}

}  // namespace testing_support
