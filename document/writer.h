// The document writer: a settings mapping into the bytes of one block-style
// YAML document with sorted keys and canonical scalar spellings.
#pragma once

#include <string>

#include "document/problem.h"
#include "document/value.h"

namespace document {

// No settings mapping makes writing fail; the Result form keeps the caller's
// error test in place all the same.
Result<std::string> writeDocument(const SettingsMapping& settings);

// The same layout for any mapping as the root (used by tests and by the
// round-trip checks).
Result<std::string> writeDocument(const Mapping& root);

}  // namespace document
