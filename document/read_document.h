// The reader's entry: the first document of a text into a Value or into the
// settings mapping, or one problem (see readerMessage for its words).
#pragma once

#include <string_view>

#include "document/problem.h"
#include "document/value.h"

namespace document {

// Into a Value that starts as null: it stays null when the text holds no
// document; otherwise it becomes the document's root. On a problem the
// target holds nothing usable.
Status readDocument(std::string_view text, Value& target);

// Into the settings mapping, which the caller has made empty: the entries of
// the root mapping are stored with their keys as text; a null root makes the
// mapping null; any other root is a type problem.
Status readDocument(std::string_view text, SettingsMapping& target);

}  // namespace document
