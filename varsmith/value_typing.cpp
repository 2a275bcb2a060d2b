#include "varsmith/value_typing.h"

#include <string>

#include "document/read_document.h"

namespace varsmith {

document::Value FromYamlIfPossible(std::string_view str) {
  document::Value entity;
  const document::Status status = document::readDocument(str, entity);
  if (!status) return document::Value::string(std::string(str));
  return entity;
}

}  // namespace varsmith
