// The document writer: a settings mapping into the bytes of one block-style
// YAML document with sorted keys and canonical scalar spellings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

// Writes entries of a settings mapping's root one at a time, each exactly as
// writeDocumentText writes it there: the same bytes, from its key to the
// line break that ends it. A root entry whose value is such a text
// (Value::writtenEntry) is then written as that text, so a document can be
// written part by part as it is read.
class EntryWriter {
 public:
  EntryWriter();
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;
  EntryWriter(EntryWriter&&) = delete;
  EntryWriter& operator=(EntryWriter&&) = delete;
  ~EntryWriter();

  // The entry's bytes, in pieces, valid until the next call: where whole
  // blocks of them repeat read (the text the entry was read from, which must
  // outlive them), views of it, so that a long entry written as it stands is
  // not held twice.
  std::span<const std::string_view> write(const Mapping::Entry& entry, std::string_view read);
  // The trees of the entries written so far are gone (their memory handed
  // out again): the writer holds nothing of them from here on.
  void forgetTrees();

 private:
  // Most entries are far smaller; a longer one takes more blocks.
  static constexpr std::size_t kExpectedEntryBytes = std::size_t{64} << 10;
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

}  // namespace document
