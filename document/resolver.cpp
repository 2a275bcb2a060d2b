#include "document/resolver.h"

// Placeholder: resolution lands next.
namespace document {

Result<Resolved> resolveScalar(std::string_view tag, std::string_view text) {
  (void)tag;
  return Resolved{kTagStr, Value::string(std::string(text))};
}

std::string_view resolvedTagOfPlain(std::string_view text) {
  (void)text;
  return kTagStr;
}

std::string shortTag(std::string_view tag) {
  if (tag.starts_with(kTagStr.substr(0, 18))) return "!!" + std::string(tag.substr(18));
  return std::string(tag);
}

}  // namespace document
