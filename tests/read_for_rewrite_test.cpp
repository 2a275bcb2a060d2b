// Reading a file to be written back: the top-level entries written as they
// are read, a part at a time, must write out to exactly what the whole tree
// writes, in the shapes where the two ways part: entries that stand as
// written and entries that do not, keys kept in the tree's memory, a merge
// key's entries, a text the quick reader gives up on after parts were
// written, and refusals.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "document/arena.h"
#include "document/problem.h"
#include "document/read_document.h"
#include "document/read_for_rewrite.h"
#include "document/value.h"
#include "document/writer.h"

namespace document {
namespace {

std::string written(const SettingsMapping& settings, std::string_view reference) {
  const Result<WrittenText> text = writeDocumentText(settings, Reference{reference});
  return text ? text.value().joined() : "(not written)";
}

std::string manyEntries(int count, const std::string& tail) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "entry" + std::to_string(i) + ":\n  id: main-" + std::to_string(i) + "\n  tags:\n  - a\n  - b\n";
  }
  return text + tail;
}

TEST(ReadForRewrite, WritesWhatTheWholeTreeWrites) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"in the written form", manyEntries(300, "")},
      {"out of order, with comments and other spellings",
       "b:  # b\n  z: 'x'\n  a: [1, 2]\na:\n  - \"q\"\n  - |\n    block\n# end\n"},
      {"keys that are neither in place nor in the text", "\"a long key\\twith an escape\":\n  x: 1\nb:\n  y: 2\n"},
      {"a merge key at the top", "<<: {m: 1, n: 2}\nm: 3\nz:\n  k: v\n"},
      {"declined after parts were written", manyEntries(300, "late: &a {x: 1}\nlater: *a\n")},
      {"a key again", "a:\n  x: 1\nb: 2\na:\n  y: 2\n"},
      {"scalars only", "b: 1\na: text\nc: null\n"},
      {"refused after parts were written", manyEntries(300, "bad: [\n")},
      {"a type problem", "a:\n  x: 1\n[k]: v\n"},
      {"no document", "# nothing\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsMapping whole;
    const Status wholeStatus = readDocument(c.text, whole);
    for (const std::size_t treeBytes : {std::size_t{0}, std::size_t{256}, kTreeBytesWrittenAhead}) {
      SCOPED_TRACE(treeBytes);
      SettingsMapping ahead;
      const Status aheadStatus = readForRewrite(c.text, ahead, treeBytes);
      ASSERT_EQ(aheadStatus.ok(), wholeStatus.ok());
      if (!wholeStatus) {
        EXPECT_EQ(readerMessage(aheadStatus.problem()), readerMessage(wholeStatus.problem()));
        continue;
      }
      EXPECT_EQ(written(ahead, c.text), written(whole, c.text));
      // A setting replaced and one added, as a run sets them.
      SettingsMapping wholeSet;
      ASSERT_TRUE(readDocument(c.text, wholeSet));
      for (SettingsMapping* settings : {&ahead, &wholeSet}) {
        settings->set("a", Value::signedInt(4));
        settings->set("log.level", Value::string("debug"));
      }
      EXPECT_EQ(written(ahead, c.text), written(wholeSet, c.text));
    }
  }
}

TEST(ArenaRollBack, HandsTheSameMemoryOutAgain) {
  Arena arena;
  const Arena::Mark start = arena.mark();
  char* const first = arena.room<char>(100);
  arena.room<char>(40000);  // past the first chunk
  EXPECT_GE(arena.takenSince(start), std::size_t{40100});
  arena.rollBack(start);
  EXPECT_EQ(arena.takenSince(start), std::size_t{0});
  EXPECT_EQ(arena.room<char>(100), first);
  // A text taken from the chunk's end, forgotten and taken again.
  const Arena::Mark middle = arena.mark();
  const std::string_view text = arena.store("some text");
  arena.rollBack(middle);
  EXPECT_EQ(arena.store("more text").data(), text.data());
}

}  // namespace
}  // namespace document
