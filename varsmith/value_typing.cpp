#include "varsmith/value_typing.h"

#include <utility>

#include "document/limits.h"
#include "document/read_document.h"
#include "document/writer.h"

namespace varsmith {

namespace {

// A collection, written as a setting's value, must stay within the bound of
// the text it was read from: nesting indents every line below it, so a
// short value can write out to far more than its length.
bool writesWithinBound(document::Value& entity, std::string_view str) {
  if (entity.isScalar()) return true;
  document::Mapping setting;
  const document::Value key = document::Value::string("k");
  setting.set(key, std::move(entity));
  const bool within = static_cast<bool>(document::writeDocumentText(setting, document::expansionBound(str.size())));
  entity = std::move(*setting.find(key));
  return within;
}

}  // namespace

// Any refusal, whatever its reason, keeps the value as its exact bytes; a
// fresh reading each time, so nothing carries over between values.
document::Value FromYamlIfPossible(std::string_view str) {
  document::Value entity;
  const document::Status status = document::readDocument(str, entity);
  if (!status || !writesWithinBound(entity, str)) return document::Value::string(str);
  return entity;
}

}  // namespace varsmith
