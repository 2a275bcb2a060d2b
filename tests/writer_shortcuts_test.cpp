// The writer's shortcuts against its general rules: the committed fuzz
// corpus (every target's inputs serve, since the check takes any bytes) and
// the texts at the edges of each shortcut, each through the writer fuzz
// target's own check.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/writer_checks.h"

namespace {

namespace fs = std::filesystem;

TEST(WriterShortcuts, EveryCorpusInputGivesWhatTheGeneralRulesGive) {
  std::size_t inputs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VARSMITH_SOURCE_DIR) / "fuzz" / "corpus")) {
    if (!entry.is_regular_file()) continue;
    std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
    std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(fuzzing::checkWriterShortcuts(bytes), "") << entry.path();
    ++inputs;
  }
  EXPECT_NE(inputs, 0u) << "no corpus under " << VARSMITH_SOURCE_DIR << "/fuzz/corpus";
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each text is also split into its lines and words by the check, and tried
// as a value at several columns and as a key.
TEST(WriterShortcuts, TextsAtTheEdgesOfEachShortcut) {
  const std::pair<const char*, std::string> rows[] = {
      {"plain at a glance", "pipeline.workers /var/lib/pipeline _x x-1.2_3/4 a Z"},
      {"the 16-byte steps of the simple scan", "abcdefghijklmno abcdefghijklmnop abcdefghijklmnopq " +
                                                   repeated("a", 31) + " " + repeated("a", 32) + " " +
                                                   repeated("a", 33)},
      {"one byte out of the simple set, early and late in a long word",
       "a,bcdefghijklmnopqrstu abcdefghijklmnopqrs,t abcdefghijklmnopqrs:t abcdefghijklmnopqrs@t "
       "abcdefghijklmnopqrs+t abcdefghijklmnopqrs`t abcdefghijklmnopqrs[t abcdefghijklmnopqrs\x7ft "
       "abcdefghijklmnopqrs\xc3\xa9t"},
      {"words that read as other kinds", "true True TRUE y Y n N yes no on On off OFF null Null NULL ~ nan"},
      {"number and base-60 forms", "1 -1 +1 0x1F 0o17 012 1e+3 1e3 1_000 .5 1.5 1:20 -1:20:30.5 190:20:30 1:60"},
      {"indicators", "- -a ? ?a : :a a: a:b #a a#b &a *a !a %a @a `a [a] {a} | > 'a' \"a\" ,a . ... --- <<"},
      {"spaces, around and inside", " a\na \na  b\n \n" + repeated("word ", 30) + "\n" + repeated("x", 90) + " y"},
      {"line breaks", "a\nb\n\na\r\nb\ra\xc2\x85" "b a\xe2\x80\xa8" "b a\xe2\x80\xa9 a \nb\na\n b\n"},
      {"controls and a byte-order mark", "a\tb \x01 \x7f \xef\xbb\xbf" "a \x1b"},
      {"other scripts", "\xc3\xa9 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"bytes that are not UTF-8", "\xff\xfe \xc0\x80 \xed\xa0\x80 \xf4\x90\x80\x80 a\xe2\x80"},
      {"binary keys on either side of one line", repeated("\xff", 51) + " " + repeated("\xff", 52)},
      {"keys on either side of the length bound",
       repeated("k", 128) + "\n" + repeated("k", 129) + "\n" + repeated("k ", 64) + "\n" + repeated("k ", 65) +
           "\n" + repeated("\xc3\xa9", 64) + "\n" + repeated("\xc3\xa9", 65)},
      {"keys repeated across mappings",
       "name: a\nport: 1\nname: b\nenabled: no\n- name: c\n  port: 2\n- name: true\n  y: null\n"},
      {"an empty text", ""},
  };
  for (const auto& [what, text] : rows) EXPECT_EQ(fuzzing::checkWriterShortcuts(text), "") << what;
}

}  // namespace
