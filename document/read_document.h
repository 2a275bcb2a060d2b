// The reader's entry: the first document of a text into a Value or into the
// settings mapping, or one problem (see readerMessage for its words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "document/arena.h"
#include "document/problem.h"
#include "document/value.h"

namespace document {

// Which structure stage reads the text. Both feed the one value stage and
// give the same result on every text: the line parser reads the common shape
// of a settings file faster and hands any other text to the full stages.
enum class ReaderPath : std::uint8_t { LineParserFirst, FullOnly };

// The path readDocument takes: FullOnly in a build with VARSMITH_FULL_READER
// (so that every test runs through the full stages), else LineParserFirst.
ReaderPath defaultReaderPath();

// How the value stage stores scalars: the usual ones on its common path, or
// every one on its general path. The two give the same result on every
// text; GeneralOnly serves the checks that hold them to it.
enum class ScalarPath : std::uint8_t { CommonFirst, GeneralOnly };

// Into a Value that starts as null: it stays null when the text holds no
// document; otherwise it becomes the document's root. On a problem the
// target holds nothing usable.
Status readDocument(std::string_view text, Value& target, ReaderPath path = defaultReaderPath(),
                    ScalarPath scalarPath = ScalarPath::CommonFirst);

// Into the settings mapping, which the caller has made empty: the entries of
// the root mapping are stored with their keys as text; a null root makes the
// mapping null; any other root is a type problem. The mapping may refer to
// the text's bytes: the text must outlive it.
Status readDocument(std::string_view text, SettingsMapping& target, ReaderPath path = defaultReaderPath(),
                    ScalarPath scalarPath = ScalarPath::CommonFirst);

// Told of the root mapping's entries as the line parser reads them, each time
// the entries before a root key are complete. It may replace their Values
// by others (the same entries in another form) and forget memory of the
// tree's arena that they no longer need.
class RootEntriesRead {
 public:
  RootEntriesRead() = default;
  RootEntriesRead(const RootEntriesRead&) = delete;
  RootEntriesRead& operator=(const RootEntriesRead&) = delete;
  RootEntriesRead(RootEntriesRead&&) = delete;
  RootEntriesRead& operator=(RootEntriesRead&&) = delete;
  virtual ~RootEntriesRead() = default;

  // pairs: the root entries read so far, key and value in turn; the line of
  // the next key starts at offset of the text.
  virtual void atRootKey(std::span<Value> pairs, std::size_t offset) = 0;
  // The full stages read on from the pairs kept (the first `kept` Values of
  // pairs, all of them where the line parser read the whole text) and no
  // more root keys are told; 0 also after storage was reset, the whole text
  // to be read again.
  virtual void readOnFrom(std::size_t kept) = 0;
};

// readDocument into the settings mapping with its tree built in storage,
// which the mapping keeps, and the line parser's root entries told to
// entries (with ReaderPath::LineParserFirst only).
Status readDocument(std::string_view text, SettingsMapping& target, std::unique_ptr<Arena> storage,
                    RootEntriesRead& entries, ReaderPath path = defaultReaderPath(),
                    ScalarPath scalarPath = ScalarPath::CommonFirst);

}  // namespace document
