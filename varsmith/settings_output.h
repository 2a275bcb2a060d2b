// The settings as the text of the rewritten file. The entries of a large
// settings mapping are written in parts at once, on as many threads as there
// are processors at hand (up to a few): the parts joined are the same text.
#pragma once

#include "document/problem.h"
#include "document/value.h"
#include "document/written_text.h"

namespace varsmith {

// As document::writeDocumentText. Memory running out on any thread comes
// back as std::bad_alloc on this one, once every part has ended.
document::Result<document::WrittenText> writeSettingsText(const document::SettingsMapping& settings);

}  // namespace varsmith
