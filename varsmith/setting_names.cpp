#include "varsmith/setting_names.h"

// Placeholder: the catalogue lands next.
namespace varsmith {

const std::array<std::string_view, kSettingCount> kValidSettings{};

std::string squashSetting(std::string_view setting) { return std::string(setting); }

SettingMatch normalizeSetting(std::string_view setting) {
  return SettingMatch{"", "Invalid setting: " + std::string(setting)};
}

}  // namespace varsmith
