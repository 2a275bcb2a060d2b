// The catalogue of settings that environment variables may set, and the rule
// that decides whether a variable name denotes one of them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace varsmith {

inline constexpr std::size_t kSettingCount = 57;
extern const std::array<std::string_view, kSettingCount> kValidSettings;

// The name lower-cased (Unicode simple mapping) with every "." and "_" removed.
std::string squashSetting(std::string_view setting);

struct SettingMatch {
  std::string name;   // canonical setting name; empty without a match
  std::string error;  // "Invalid setting: ..." (messages.h) without a match; empty on a match
  bool ok() const { return error.empty(); }
};

SettingMatch normalizeSetting(std::string_view setting);

}  // namespace varsmith
