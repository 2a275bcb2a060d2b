#include "document/base64.h"

// Placeholder: decoding lands next.
namespace document {

Result<std::string> decodeBinary(std::string_view text) { return std::string(text); }

std::string encodeBase64(std::string_view bytes) { return std::string(bytes); }

}  // namespace document
