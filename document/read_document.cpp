#include "document/read_document.h"

#include "document/parser.h"

// Placeholder until the value stages land.
namespace document {

Status readDocument(std::string_view text, Value& target) {
  Parser parser(text);
  auto event = parser.next();
  if (!event) return event.problem();
  target = Value();
  return Status::success();
}

Status readDocument(std::string_view text, SettingsMapping& target) {
  Parser parser(text);
  auto event = parser.next();
  if (!event) return event.problem();
  (void)target;
  return Status::success();
}

}  // namespace document
