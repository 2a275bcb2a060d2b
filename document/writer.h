// The document writer: a settings mapping into the bytes of one block-style
// YAML document with sorted keys and canonical scalar spellings.
#pragma once

#include <string>

#include "document/problem.h"
#include "document/value.h"
#include "document/written_text.h"

namespace document {

// No settings mapping makes writing fail; the Result form keeps the caller's
// error test in place all the same. The text comes in the blocks it was
// written in.
Result<WrittenText> writeDocumentText(const SettingsMapping& settings);

// The same document in one string.
Result<std::string> writeDocument(const SettingsMapping& settings);

// The same layout for any mapping as the root (used by tests and by the
// round-trip checks).
Result<WrittenText> writeDocumentText(const Mapping& root);
Result<std::string> writeDocument(const Mapping& root);

}  // namespace document
