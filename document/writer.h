// The document writer: a settings mapping into the bytes of one block-style
// YAML document with sorted keys and canonical scalar spellings.
#pragma once

#include <cstdint>
#include <string>

#include "document/problem.h"
#include "document/value.h"
#include "document/written_text.h"

namespace document {

// No settings mapping makes writing fail; the Result form keeps the caller's
// error test in place all the same. The text comes in the blocks it was
// written in; against a reference (for a rewrite, the bytes the settings
// were read from), those that repeat it are views of it, so the reference
// must outlive the text. The bytes are the same with any reference.
Result<WrittenText> writeDocumentText(const SettingsMapping& settings, Reference reference = {});

// The same document in one string.
Result<std::string> writeDocument(const SettingsMapping& settings);

// Which way the writer goes: with its shortcuts (texts that are plain at a
// glance, keys remembered once they went out plain), or by the general rules
// alone. Both give the same bytes for every mapping; the writer's checks in
// fuzz/ compare them on any input.
enum class WriterPath : std::uint8_t { Shortcuts, GeneralOnly };

// The same layout for any mapping as the root (used by tests and by the
// checks).
Result<WrittenText> writeDocumentText(const Mapping& root, WriterPath path = WriterPath::Shortcuts,
                                      Reference reference = {});
Result<std::string> writeDocument(const Mapping& root);

}  // namespace document
