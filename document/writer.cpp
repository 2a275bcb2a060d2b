#include "document/writer.h"

// Placeholder until the writer lands: every mapping is written empty.
namespace document {

Result<std::string> writeDocument(const SettingsMapping& settings) {
  return writeDocument(settings.entries());
}

Result<std::string> writeDocument(const Mapping& root) {
  (void)root;
  return std::string("{}\n");
}

}  // namespace document
