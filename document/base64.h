// Standard base 64 (A-Z, a-z, 0-9, "+", "/", "=" padding), as !!binary
// scalars carry it.
#pragma once

#include <string>
#include <string_view>

#include "document/problem.h"

namespace document {

// Decodes a !!binary text; carriage returns and line feeds anywhere are
// skipped. Anything else outside the alphabet, missing padding or text after
// the padding fails with "!!binary value contains invalid base64 data".
Result<std::string> decodeBinary(std::string_view text);

// Encodes bytes with padding, as one line.
std::string encodeBase64(std::string_view bytes);

}  // namespace document
