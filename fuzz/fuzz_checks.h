// The properties that the fuzz targets check on arbitrary input, shared with
// the test that replays the committed corpus. Each check returns an empty
// string when the property holds and a description of the fault otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/value.h"

namespace fuzzing {

// Reading into a Value and into the settings mapping: every refusal reads
// "yaml: ...", and the two targets refuse the same texts, except that the
// settings mapping also refuses a root that is neither a mapping nor null.
std::string checkReader(std::string_view text);

// The line parser either declines a text or gives exactly the events of the
// full parser, which then meets no problem; and reading the text by either
// path (line parser first, or the full stages only) gives the same status,
// message and values, into a Value and into the settings mapping.
std::string checkLineParser(std::string_view text);

// A mapping made from the input (its bytes choose the kinds, texts and
// shapes of the tree), written: the line parser reads the written text to
// the end (unless it holds U+2028 or U+2029, which the full stages count as
// line breaks), and checkLineParser holds for it.
std::string checkWrittenForm(std::string_view input);

// The first part of a text, for a fault's description.
std::string excerpt(std::string_view text);

// A text whose root reads as a mapping, written and read back, gives an equal
// Value in the sense of sameAfterWriting.
std::string checkRoundTrip(std::string_view text);

// Equality of a Value and the Value that its written form reads back as: NaN
// equals NaN, and a float with an integral value equals that integer, since
// the writer spells 1.0 as "1". As mapping keys, such a float and an integer
// of the same value may fall together into one entry holding either value.
bool sameAfterWriting(const document::Value& original, const document::Value& readBack);

// One environment entry: the name before the first "=" goes to
// normalizeSetting, the value after it to FromYamlIfPossible. Without an "="
// the whole entry is both.
std::string checkEnvironmentEntry(std::string_view entry);

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// A broken property is a finding: libFuzzer keeps the input when we abort.
inline void require(const std::string& failure) {
  if (failure.empty()) return;
  std::fprintf(stderr, "property failed: %s\n", failure.c_str());
  std::abort();
}

// Each shortcut against its general path, for any text: the value stage's
// common path for the usual scalars against its general path (by either
// structure stage, into either target); the key sorter's memory of recent
// mappings, its codes of ASCII keys and its passed-over merges against a
// plain sort of every mapping of the document (and of each reversed, and
// of one with every scalar of the document as a key); a new mapping's take
// of distinct keys against storing its pairs one by one; and the root
// entries of a file to be rewritten, written as they are read, against the
// whole tree written at the end.
std::string checkShortcuts(std::string_view text);

}  // namespace fuzzing
