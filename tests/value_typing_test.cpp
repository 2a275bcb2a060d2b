// Environment values typed as documents where they read, and kept as their
// exact bytes where they do not.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "varsmith/value_typing.h"
#include "describe_value.h"

namespace varsmith {
namespace {

using testing_support::describe;

// Expected: the described Value, or kRaw for the string of the input bytes.
constexpr std::string_view kRaw = "<raw>";

// Both members are views of string literals, so a row owns nothing. A plain literal is cut at its
// first NUL, which is why the UTF-16 row carries the sv suffix: it keeps the zero bytes inside the
// value.
struct Case {
  std::string_view value;
  std::string_view expected;
};

TEST(FromYamlIfPossible, TypedOrRaw) {
  using namespace std::string_view_literals;
  // Expected texts are in describe()'s form: strings are quoted, floats take "f:" and "u:" marks
  // an unsigned integer. "0755" is octal, 7*64 + 5*8 + 5 = 493, while "08" has no octal reading
  // and becomes the float 8. 9223372036854775808 is one past the signed maximum, hence unsigned.
  const std::vector<Case> cases = {
      {"8", "8"},
      {"  8  ", "8"},
      {"-0x1F", "-31"},
      {"0755", "493"},
      {"08", "f:8"},
      {"1_000", "1000"},
      {"1e3", "\"1e3\""},
      {"1e+3", "f:1000"},
      {"1.", "\"1.\""},
      {"7.10", "f:7.1"},
      {"9223372036854775808", "u:9223372036854775808"},
      {"0.0.0.0", "\"0.0.0.0\""},
      {"12:30", "\"12:30\""},
      {"localhost:9600", "\"localhost:9600\""},
      {"-Xmx1g -Xms1g", "\"-Xmx1g -Xms1g\""},
      {"yes", "true"},
      {"on", "true"},
      {"y", "true"},
      {"True", "true"},
      {"no", "false"},
      {"OFF", "false"},
      {"n", "false"},
      {"tRUE", "\"tRUE\""},
      {"nan", "\"nan\""},
      {"~", "null"},
      {"null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"   ", "null"},
      {"''", "\"\""},
      {"#ff0000", "null"},
      {"'#ff0000'", "\"#ff0000\""},
      {"# note", "null"},
      {"red # primary", "\"red\""},
      {"foo#bar", "\"foo#bar\""},
      {"'text'", "\"text\""},
      {"'8'", "\"8\""},
      {"50%", "\"50%\""},
      {"2001-12-14", "\"2001-12-14\""},
      {"[a, b]", "[\"a\", \"b\"]"},
      {"[1, 2]", "[1, 2]"},
      {"a: b", "{\"a\": \"b\"}"},
      {"Error: disk full", "{\"Error\": \"disk full\"}"},
      {"1: x", "{1: \"x\"}"},
      {"C:", "{\"C\": null}"},
      {"first\nsecond", "\"first second\""},
      {"a\nb: c", "\"a b\""},
      {"- a\n- b", "[\"a\", \"b\"]"},
      {"-", "[null]"},
      {"---", "null"},
      {"8\n---\n9", "8"},
      {"a\n---\n@", "\"a\""},
      {"%YAML 1.1\n--- a", "\"a\""},
      {"\"abc\" def", "\"abc\""},
      {"|", "\"\""},
      {"x\ty", "\"x\\ty\""},
      {"[1, 2] x", "[1, 2]"},
      {"[1, 2]\nx: @", "[1, 2]"},
      {"!!str 8", "\"8\""},
      {"!!binary aGk=", "\"hi\""},
      {"&x 5", "5"},
      {"&x", "null"},
      {"\xEF\xBB\xBF" "a: 1", "{\"a\": 1}"},
      {"\xFF\xFE" "a\0:\0 \0" "1\0"sv, "{\"a\": 1}"},
      // Values that do not read keep every byte.
      {"!!int abc", kRaw},
      {"!!int", kRaw},
      {"!!binary abc", kRaw},
      {"*x", kRaw},
      {"&x [*x]", kRaw},
      {"{[a]: b}", kRaw},
      {"[1]: a", kRaw},
      {"<<: 1", kRaw},
      {"a: b: c", kRaw},
      {"--- a: b", kRaw},
      {": b", kRaw},
      {",a", kRaw},
      {"...", kRaw},
      {"[a, b", kRaw},
      {"key: [1, 2", kRaw},
      {"{a: 1", kRaw},
      {"[1, 2] @", kRaw},
      {"[1, 2] x: y", kRaw},
      {"'unterminated", kRaw},
      {"\"a\\qb\"", kRaw},
      {"> x", kRaw},
      {"@home", kRaw},
      {"`date`", kRaw},
      {"%foo", kRaw},
      {"*.log", kRaw},
      {"!e!x y", kRaw},
      {"%YAML 1.2\n--- a", kRaw},
      {"\t8", kRaw},
      {"\tx", kRaw},
      {"a:\n\tb: 1", kRaw},
      {"a: 1\n\tb: 2", kRaw},
      {"caf\xE9", kRaw},
      {"caf\xE9 au lait", kRaw},
      {"a\n---\n\x01", kRaw},
      {"a\x1b", kRaw},
      {"a\x7f", kRaw},
      {"@\x01", kRaw},
      {"  a: b: c  \n", kRaw},
  };
  for (const Case& c : cases) {
    // A raw row passes through describe() as well, so both sides escape odd bytes alike. Building
    // the string from the view keeps its full length.
    const std::string expected =
        c.expected == kRaw ? describe(document::Value::string(std::string(c.value))) : std::string(c.expected);
    EXPECT_EQ(describe(FromYamlIfPossible(c.value)), expected) << c.value;
  }
}

TEST(FromYamlIfPossible, RawTextKeepsEveryByte) {
  // One value with a second colon, one that is not UTF-8, and one with an unclosed quote between
  // spaces and a line break. The bytes are compared directly here, so nothing that describe()
  // might hide can slip through.
  for (const std::string_view value : {"a: b: c", "caf\xE9", "  'x\n"}) {
    const document::Value stored = FromYamlIfPossible(value);
    ASSERT_EQ(stored.kind(), document::Kind::String) << value;
    EXPECT_EQ(stored.asString(), value);
  }
}

// Each call is independent, and an alias bomb stays text.
TEST(FromYamlIfPossible, CallsShareNothing) {
  EXPECT_EQ(describe(FromYamlIfPossible("&x 5")), "5");
  // If the anchor of the call before were still known, this alias would give 5 and not its own
  // text.
  EXPECT_EQ(describe(FromYamlIfPossible("*x")), "\"*x\"");
  // Nine lists, each after the first naming the one before it ten times: a holds 10 texts, b
  // stands for 100, and i for 10^9 if every alias were written out.
  std::string bomb = "a: &a [lol,lol,lol,lol,lol,lol,lol,lol,lol,lol]\n";
  const std::string names = "abcdefghi";
  for (std::size_t i = 1; i < names.size(); ++i) {
    bomb += std::string(1, names[i]) + ": &" + names[i] + " [";
    for (int j = 0; j < 10; ++j) bomb += std::string(j ? "," : "") + "*" + names[i - 1];
    bomb += "]\n";
  }
  const document::Value stored = FromYamlIfPossible(bomb);
  ASSERT_EQ(stored.kind(), document::Kind::String);
  EXPECT_EQ(stored.asString(), bomb);
  // A million brackets opened and none closed. The call must return the text whole and not run out
  // of stack on the nesting.
  const std::string deep(1'000'000, '[');
  EXPECT_EQ(FromYamlIfPossible(deep).asString(), deep);
}

// A value is typed by reading it alone: collections as deep as the reader
// allows stay collections, however far their indentation would make them
// write out.
TEST(FromYamlIfPossible, DeepCollectionsAreTyped) {
  // The number of collections in each value, the innermost included: the opening text is repeated
  // this often, and the closing character as often after the inner part.
  constexpr int kLevels = 998;
  std::string items = "a";
  std::string itemsDescribed = "\"a\"";
  for (int i = 1; i < 5000; ++i) {
    items += ",a";
    itemsDescribed += ", \"a\"";
  }
  std::string words = "x";
  for (int i = 1; i < 20000; ++i) words += " x";
  const struct {
    const char* what;
    std::string open;
    std::string inner;
    char close;
    std::string innermost;  // described
  } cases[] = {
      {"5000 items in sequences", "[", items, ']', "[" + itemsDescribed + "]"},
      {"a text of 20000 words in mappings", "{a: ", "\"" + words + "\"", '}', "{\"a\": \"" + words + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string value;
    for (int level = 0; level < kLevels; ++level) value += c.open;
    value += c.inner + std::string(kLevels, c.close);
    const document::Value stored = FromYamlIfPossible(value);
    // The walk goes down by pointer into stored, so no level is copied, and stored has to outlive
    // it.
    const document::Value* level = &stored;
    // Starting at the outermost collection, 997 steps lead to the 998th, which holds the long
    // content.
    for (int depth = 1; depth < kLevels && level != nullptr; ++depth) {
      // Only a wrapper has exactly one item. Should the nesting come out too shallow, the list of
      // 5000 fails this test, is no mapping either, and the walk ends in null.
      if (level->kind() == document::Kind::Sequence && level->asSequence().size() == 1) {
        level = &level->asSequence()[0];
      } else {
        const bool mapping = level->kind() == document::Kind::Mapping;
        level = mapping ? level->asMapping().find(document::Value::string("a")) : nullptr;
      }
    }
    // The description is cut to 80 bytes, since the whole value would flood the failure message.
    ASSERT_NE(level, nullptr) << describe(stored).substr(0, 80);
    EXPECT_EQ(describe(*level), c.innermost);
  }
}

}  // namespace
}  // namespace varsmith
