#include "varsmith/value_typing.h"

#include "document/read_document.h"

namespace varsmith {

// Any refusal, whatever its reason, keeps the value as its exact bytes; a
// fresh reading each time, so nothing carries over between values.
document::Value FromYamlIfPossible(std::string_view str) {
  document::Value entity;
  const document::Status status = document::readDocument(str, entity);
  if (!status) return document::Value::string(str);
  return entity;
}

}  // namespace varsmith
