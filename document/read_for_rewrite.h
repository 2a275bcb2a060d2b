// Reading a settings file that is to be written back at once: the entries of
// the root mapping are written as they are read, a part of the file at a
// time, and their trees forgotten, so that a large file is never held as a
// whole tree and the memory a part took serves the next one. Writing the
// settings afterwards gives exactly the bytes it gives after readDocument.
#pragma once

#include <cstddef>
#include <string_view>

#include "document/problem.h"
#include "document/read_document.h"
#include "document/value.h"

namespace document {

// How much tree the entries read may take before they are written and their
// tree forgotten: enough for a few hundred entries of the usual kind, little
// enough to stay in the processor's caches.
constexpr std::size_t kTreeBytesWrittenAhead = std::size_t{256} << 10;

// readDocument into the settings mapping, each root entry that the line
// parser reads left in the mapping as its written text (Value::writtenEntry)
// once treeBytes of tree are taken: a view of the text read where the entry
// stands there as written, else a copy the mapping holds. The mapping may
// refer to the text's bytes: the text must outlive it. Setting a key replaces
// its entry as after readDocument.
Status readForRewrite(std::string_view text, SettingsMapping& target, std::size_t treeBytes = kTreeBytesWrittenAhead,
                      ReaderPath path = defaultReaderPath());

}  // namespace document
