// The line parser: the shapes it must read itself (else large settings
// files lose its speed without any output changing), and texts at the edges
// of those shapes, which it must decline or read exactly as the full parser.
// Through checkLineParser, reading by either path must give the same values.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "document/event.h"
#include "document/line_parser.h"
#include "fuzz/fuzz_checks.h"

namespace {

// Parses into a sink that drops every event, so the parser's own return value is the whole result.
// The Reads tests need this beside checkLineParser, whose comparison holds even for a text the
// line parser declines.
bool readsToTheEnd(std::string_view text) {
  struct Ignore final : document::EventSink {
    void take(const document::Event&) override {}
  } ignore;
  return document::LineParser(text).parse(ignore);
}

// One named text. The name becomes the last part of a GoogleTest test name, so it may hold only
// letters, digits and underscores and must be unique within its list; both lists can use the same
// name, as plain_over_lines does, because their suites differ.
struct Case {
  const char* name;
  // Built from a plain literal, the string ends at the first NUL byte, so a text containing one
  // would need its length given.
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the name rather than the text, which for the deepest cases runs to about a
// million bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
// Passed as the last argument of both instantiations, it replaces the default numeric suffix,
// giving names such as Shapes/Reads.ItselfAsTheFullParserDoes/scalars.
std::string caseName(const ::testing::TestParamInfo<Case>& c) { return c.param.name; }

// Kept apart from AtTheEdge because a TEST_P runs on every text instantiated for its fixture, and
// here each text must be read to its end.
class Reads : public ::testing::TestWithParam<Case> {};

TEST_P(Reads, ItselfAsTheFullParserDoes) {
  EXPECT_TRUE(readsToTheEnd(GetParam().text));
  // An empty string means the two readings agree; otherwise GoogleTest prints what came back.
  EXPECT_EQ(fuzzing::checkLineParser(GetParam().text), "");
}

// One declined shape fails its whole case, so a text may combine several related shapes. In
// written_forms the doubled backslashes reach the parser as YAML escapes, while \xc3\xa9 is
// already the UTF-8 bytes of a character.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Reads,
    ::testing::Values(
        Case{"scalars", "a: 1\nb: -2.5\nc: true\nd: ~\ne: /var/lib/x\nf: two words  \ng: a#b c:d\n"},
        Case{"comments_and_blank_lines", "# head\n\na: 1 # note\n   # indented\n\nb: 2\n# tail\n\n"},
        Case{"quoted", "\"a b\": 'it''s'\n'c' : \"d: #e\" # note\nf: ''\ng: \"\"\n"},
        Case{"nested", "a:\n  b:\n    c: 1\n  d: 2\ne: 3\n"}, Case{"empty_values", "a:\nb:\n  c:\nd:\n"},
        Case{"sequences", "a:\n- 1\n-\n- x\nb:\n  - - 1\n    - 2\n  - k: v\n    l: w\n  -\n"},
        Case{"root_sequence", "- a\n- b: c\n"},
        Case{"keys", "~: a\nnull: b\n'~': c\nx:\n  1: a\n  1.0: b\n  ~: c\n  .nan: d\n  .nan: e\n  1: f\ny: 1\ny: 2\n"},
        Case{"flow", "a: {b: 1, \"c\": 'd', e: x y}\nf: [1, -2, 'g', h]\ni: {}\nj: [ ]\n"},
        Case{"block_scalars", "a: |\n  one\n\n   two\n\n\nb: |-\n  x\nc:\n- |\n  item\nd: | # note\n  z\n"},
        Case{"indented_root", "  a: 1\n  b:\n    c: 2\n"}, Case{"no_final_break", "a:\n  b:\n    c:"},
        Case{"no_final_break_after_spaces", "a:\n    b:\n  "}, Case{"block_scalar_at_the_end", "a: |\n  x"},
        Case{"plain_over_lines",
             "a: b\n  c  \n   d\nd: e\nf:\n- g h\n  i\n-   j\n\n   k\n\n\n   - l\nm:\n  - n\n   o\nq: r\n s"},
        Case{"written_forms",
             "? |2-\n   x\n  y\n: - 1\n  - k: v\n? 'a ''b'''\n: |+\n  c\n\n\n\"\\t\\x41\\u263A\\\"\": []\n"
             "'<<': {}\n?x: -y\n<a>: (b) = c;\n!!binary AAAA: !!binary |\n  QUJD\nu: \xc3\xa9 \xe6\x97\xa5\n"},
        Case{"root_flow", "{}\n"},
        Case{"quoted_over_lines",
             "a: 'b  \n    c''\n\n  \n   d'\ne:\n- \"f\\t \n  \\ g\\  \n  h\" # i\n? 'j\n  k'\n: l\n"},
        Case{"plain_over_lines_in_nested_entries", "- - a\n     b\n  - c: d\n     e\n    f: g\n"}),
    caseName);

// Block collections nested `depth` levels deep, one level opened per line.
std::string blockNesting(std::size_t depth, const std::string& opener) {
  std::string text;
  for (std::size_t level = 0; level < depth; ++level) {
    // Depth 3 with "k:" gives "k:", then "k:" after two spaces, then "k: x" after four. Only the
    // innermost level gets a value. The parentheses matter, since + binds tighter than == and ?:.
    text += std::string(2 * level, ' ') + opener + (level + 1 == depth ? " x\n" : "\n");
  }
  return text;
}

// Declining is a valid result for these texts, so nothing here checks which path read them.
class AtTheEdge : public ::testing::TestWithParam<Case> {};

TEST_P(AtTheEdge, DeclinedOrReadAsTheFullParserDoes) { EXPECT_EQ(fuzzing::checkLineParser(GetParam().text), ""); }

// YAML limits an implicit key to 1024 characters, so the keys of 1000 and 1025 in long_keys fall
// on either side. The byte order mark is a literal of its own because the a after it would
// otherwise be taken as another hex digit of \xbf.
INSTANTIATE_TEST_SUITE_P(
    Texts, AtTheEdge,
    ::testing::Values(
        Case{"plain_over_lines", "a: b\n  c\nd: e\n"}, Case{"key_over_lines", "a\nb: c\n"},
        Case{"plain_lines_with_stops", "a: b\n  c: d\ne: f\n  # g\n  h\ni: j\n  k # l\nm: n\n  :o\n  : p\n"},
        Case{"plain_lines_then_markers", "a: b\n  c\n---\nd: e\n  ...\n"}, Case{"value_on_next_line", "a:\n  b\n"},
        Case{"tab", "a:\tb\n"}, Case{"crlf", "a: b\r\nc: d\r\n"}, Case{"non_ascii", "a: \xc3\xa9\n"},
        Case{"byte_order_mark",
             "\xef\xbb\xbf"
             "a: b\n"},
        Case{"mapping_value_in_value", "a: b: c\n"}, Case{"entry_in_value", "a: - b\n"},
        Case{"wrong_indentation", "a:\n    b: 1\n  c: 2\n"}, Case{"entry_beside_key", "a: 1\n- b\n"},
        Case{"key_in_sequence_column", "- a\nb: c\n"}, Case{"second_root", "  a: 1\nb: 2\n"},
        Case{"question_mark_in_flow", "a: [x?y]\n"}, Case{"colon_in_flow", "a: [b:c]\nd: {e:f}\n"},
        Case{"flow_over_lines", "a: [b,\n  c]\n"}, Case{"flow_comment", "a: [b #c\n]\n"},
        Case{"trailing_comma", "a: [b, ]\nc: {d: e,}\n"}, Case{"nested_flow", "a: [[b]]\n"},
        Case{"flow_key_without_value", "a: {b, c: d}\n"}, Case{"after_quote", "a: \"b\"c\nd: 'e'#f\n"},
        Case{"escape", "a: \"b\\tc\"\n"}, Case{"quote_over_lines", "a: 'b\n  c'\n"},
        Case{"quote_over_lines_edges", "a: 'b\nc'\nd: \"e\\\n  f\"\n'g\n  h': i\n- \"j\n"},
        Case{"block_scalar_headers", "a: |+\n  x\n\nb: |2\n   y\nc: >\n  z\n"},
        Case{"block_scalar_edges", "a: |\n\n  x\nb: |\n  y\n  \n  z\nc: |\nd: 1\n"},
        Case{"block_scalar_less_indented", "a:\n  b: |\n   x\n  y\n"}, Case{"markers", "---\na: 1\n...\n"},
        Case{"directive", "%YAML 1.1\n---\na: 1\n"},
        Case{"anchors_tags_aliases", "a: &x 1\nb: *x\nc: !!str 2\n<<: {d: 3}\n"}, Case{"explicit_key", "? a\n: b\n"},
        // Declined past the first entry: the full stages read on from the
        // last entry of the root mapping, with its lines and messages.
        Case{"declined_in_a_later_entry", "a: 1\nb:\n  c: 2\nd: &x [3]\ne: *x\nf: 4\n"},
        Case{"declined_then_a_problem", "a: 1\nb:\n  c: 2\n d: 3\n"},
        Case{"declined_at_an_unknown_alias", "a: 1\n\n# c\nb: *y\n"},
        Case{"declined_after_merges", "a: 1\n<<: {b: 2}\nc: &d 3\n<<: *d\n"},
        Case{"declined_after_the_root", "  a: 1\nb: &c 2\n"},
        Case{"declined_at_a_second_document", "a: 1\nb: 2\n---\nc: 3\n"},
        Case{"declined_by_a_character", "a: 1\nb: 2\nc: \x01\n"},
        Case{"tag_after_empty_value", "a:\n!!binary b: v\nc:\n- !!binary d\n"},
        Case{"explicit_key_edges", "? a\nb: c\n? d\n? e\n: f\n:\n? |\n  g\n: - h\nj:\n  ? k\n: l\n? i\n"},
        Case{"only_comments", "# nothing\n\n"}, Case{"empty", ""},
        Case{"long_keys", std::string(1000, 'k') + ": 1\n" + std::string(1025, 'l') + ": 2\n"},
        Case{"deep",
             [] {
               // Called on the spot to build 120 nested keys, each indented one column more than
               // the last, with the innermost left without a value.
               std::string text;
               for (int i = 0; i < 120; ++i) text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
               return text;
             }()},
        // Deeper than the full reader allows: refused by both paths.
        Case{"mappings_1001_deep", blockNesting(1001, "k:")}, Case{"sequences_1001_deep", blockNesting(1001, "-")}),
    caseName);

}  // namespace
