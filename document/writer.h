// The document writer: a settings mapping into the bytes of one block-style
// YAML document with sorted keys and canonical scalar spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/problem.h"
#include "document/value.h"
#include "document/written_text.h"

namespace document {

// No settings mapping makes writing fail; the Result form keeps the caller's
// error test in place all the same. The text comes in the blocks it was
// written in.
Result<WrittenText> writeDocumentText(const SettingsMapping& settings);

// The same, refused ("the document would be written in more than N bytes")
// once the text would pass byteLimit bytes; at most about that much is held.
Result<WrittenText> writeDocumentText(const SettingsMapping& settings, std::uint64_t byteLimit);

// The same document in one string.
Result<std::string> writeDocument(const SettingsMapping& settings);

// The same layout for any mapping as the root (used by tests and by the
// round-trip checks).
Result<WrittenText> writeDocumentText(const Mapping& root);
Result<WrittenText> writeDocumentText(const Mapping& root, std::uint64_t byteLimit);
Result<std::string> writeDocument(const Mapping& root);

// A large document written in parts that may be made at the same time, on
// different threads, as the tree is only read: the root's entries in key
// order, cut into consecutive runs of about equal length. The parts' texts,
// one after another, are exactly writeDocumentText(root).
class DocumentParts {
 public:
  // Sorts the root's keys. `parts` is at least one; a root with fewer
  // entries than parts has as many parts as entries (one if empty).
  DocumentParts(const Mapping& root, std::size_t parts);
  std::size_t size() const { return parts_; }
  // The text of part `part`. Any number of parts may be written at once.
  Result<WrittenText> write(std::size_t part) const;

 private:
  const Mapping& root_;
  std::vector<std::uint32_t> order_;
  std::size_t parts_;
};

}  // namespace document
