/*
 * Builds small documents as values, has them written, and compares the result byte for byte with
 * the expected YAML. Most cases go through write(), which also writes the same mapping by the
 * general rules alone and against several references, so a case checks its layout and the
 * agreement of those routes at once. The settings cases call writeDocument() directly, the block
 * case looks at the pieces of the written text, and the last case tests the float formatter by
 * itself. Expected texts depend on the writer's key order, since entries are often put in
 * unsorted.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document/float_format.h"
#include "document/writer.h"

namespace document {
namespace {

Value str(std::string s) { return Value::string(std::move(s)); }
Value i64(std::int64_t i) { return Value::signedInt(i); }

// Takes the entries by value so that keys and values can be moved into the mapping. They are set
// in turn, so a repeated key would leave one entry with the last value.
Mapping mapOf(std::vector<std::pair<Value, Value>> entries) {
  Mapping m;
  for (auto& [key, value] : entries) m.set(std::move(key), std::move(value));
  return m;
}

Value map(std::vector<std::pair<Value, Value>> entries) { return Value::mapping(mapOf(std::move(entries))); }
Value seq(Sequence items) { return Value::sequence(std::move(items)); }

// The document as the writer writes it, which must be the one that the
// general rules alone write, and the one written against a reference in
// blocks of any size: every case through write() runs each way.
std::string write(const Mapping& root) {
  Result<std::string> out = writeDocument(root);
  EXPECT_TRUE(out.ok());
  // A failed result has no text to compare. The empty string returned instead matches no expected
  // document, so the calling test fails too.
  if (!out.ok()) return {};
  const Result<WrittenText> general = writeDocumentText(root, WriterPath::GeneralOnly);
  EXPECT_TRUE(general.ok());
  if (general.ok()) {
    EXPECT_EQ(general.value().joined(), out.value()) << "by the general rules alone";
  }
  // References: the document itself, with bytes added, dropped or changed
  // in its middle, and a text with nothing of it.
  const std::string& text = out.value();
  // For the text "k: 1\n" the middle is 2, and the edited references are "k:added: 1\n 1\n", "k:"
  // and "k:#1\n". The std::min calls keep the start within the text, because substr throws when it
  // lies past the end.
  const std::size_t middle = text.size() / 2;
  const std::string references[] = {text, text.substr(0, middle) + "added: 1\n" + text.substr(middle),
                                    text.substr(0, middle) + text.substr(std::min(text.size(), middle + 5)),
                                    text.substr(0, middle) + "#" + text.substr(std::min(text.size(), middle + 1)),
                                    std::string(text.size(), '#')};
  // Blocks of one byte put a block boundary at every position, blocks of seven make boundaries
  // fall inside words and escapes, and 4096 lets many short documents fit in a single block.
  for (const std::size_t blockSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    // Bounds the number of blocks: one-byte blocks are left out once a text passes 100000 bytes,
    // seven-byte blocks once it passes about 700000.
    if (text.size() / blockSize > 100000) continue;  // long documents in the larger blocks alone
    for (const std::string& reference : references) {
      const Result<WrittenText> kept = writeDocumentText(root, WriterPath::Shortcuts, {reference, blockSize});
      EXPECT_TRUE(kept.ok());
      if (kept.ok()) {
        // The reference may change only how the text is held, never what it says, so the joined
        // pieces must equal the plain document even when the reference has nothing in common with
        // it.
        EXPECT_EQ(kept.value().joined(), text)
            << "in blocks of " << blockSize << " against a reference of " << reference.size() << " bytes";
      }
    }
  }
  return out.value();
}

// The document of one entry "k" holding value.
std::string writeOne(Value value) { return write(mapOf({{str("k"), std::move(value)}})); }

// Both ends are included. The counter is wider than a byte, so a last value of 0xFF still ends the
// loop, where a one-byte counter would wrap to zero and go on.
std::string bytesFrom(unsigned first, unsigned last) {
  std::string s;
  for (unsigned b = first; b <= last; ++b) s += static_cast<char>(b);
  return s;
}

TEST(WriterFraming, EmptyAndNullSettingsAreAnEmptyFlowMapping) {
  SettingsMapping empty;
  SettingsMapping null;
  // A null settings object and one without entries are different states, yet both must give the
  // same document.
  null.makeNull();
  for (const SettingsMapping* settings : {&empty, &null}) {
    Result<std::string> out = writeDocument(*settings);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), "{}\n");
  }
}

TEST(WriterLayout, SettingsScalars) {
  SettingsMapping settings;
  // Inserted out of order: the writer sorts.
  settings.set("queue.max_bytes", str("1gb"));
  settings.set("queue.checkpoint.interval", Value::floating(1.5));
  settings.set("pipeline.workers", i64(4));
  settings.set("pipeline.id", str("2024-main"));
  // A float without a fraction is written without a point, so 125.0 comes out as 125.
  settings.set("pipeline.batch.size", Value::floating(125.0));
  settings.set("pipeline.batch.delay", i64(50));
  settings.set("path.data", str("/var/lib/pipeline"));
  settings.set("node.name", Value::null());
  settings.set("log.level", str("info"));
  settings.set("config.reload.automatic", Value::boolean(true));
  Result<std::string> out = writeDocument(settings);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value(),
            "config.reload.automatic: true\n"
            "log.level: info\n"
            "node.name: null\n"
            "path.data: /var/lib/pipeline\n"
            "pipeline.batch.delay: 50\n"
            "pipeline.batch.size: 125\n"
            "pipeline.id: 2024-main\n"
            "pipeline.workers: 4\n"
            "queue.checkpoint.interval: 1.5\n"
            "queue.max_bytes: 1gb\n");
}

TEST(WriterLayout, NestedCollections) {
  // A sequence under a key starts in the key's own column, while a mapping under a key is indented
  // by two. Inside a sequence the first entry of a mapping, or the first item of a nested
  // sequence, shares the line with the dash. Empty collections stay on the line of their key or
  // dash as {} and [].
  const Mapping root = mapOf({
      {str("x"), Value::emptyMapping()},
      {str("queue"), map({{str("type"), str("persisted")},
                          {str("limits"), seq({i64(10), seq({i64(20), i64(30)}), Value::emptyMapping(), Value::null()})}})},
      {str("path.plugins"), seq({})},
      {str("modules"), seq({map({{str("name"), str("alpha")}, {str("port"), i64(2055)}}),
                            map({{str("name"), str("beta")}, {str("enabled"), Value::boolean(false)}})})},
  });
  EXPECT_EQ(write(root),
            "modules:\n"
            "- name: alpha\n"
            "  port: 2055\n"
            "- enabled: false\n"
            "  name: beta\n"
            "path.plugins: []\n"
            "queue:\n"
            "  limits:\n"
            "  - 10\n"
            "  - - 20\n"
            "    - 30\n"
            "  - {}\n"
            "  - null\n"
            "  type: persisted\n"
            "x: {}\n");
}

TEST(WriterLayout, KeyOrderAcrossKinds) {
  // Numbers and booleans sort together by value, with false as 0 and true as 1, then comes null,
  // then the strings. Within strings punctuation stands before digits and digits before letters,
  // and a run of digits counts as a number: a2 precedes a10, though "1" is less than "2".
  std::vector<std::pair<Value, Value>> keys;
  for (const char* s : {"b", "B", "a_b", "ab", "a.b", "a2", "a10", "a01", "y", "null", "1"}) keys.push_back({str(s), str("v")});
  keys.push_back({Value::null(), str("v")});
  for (std::int64_t i : {10, -3, 1}) keys.push_back({i64(i), str("v")});
  keys.push_back({Value::unsignedInt(18446744073709551615u), str("v")});
  keys.push_back({Value::floating(1.5), str("v")});
  // Integer 1 and float 1.0 are separate keys with one spelling, which is why the expected text
  // has two lines "1: v".
  keys.push_back({Value::floating(1.0), str("v")});
  keys.push_back({Value::boolean(true), str("v")});
  keys.push_back({Value::boolean(false), str("v")});
  EXPECT_EQ(write(mapOf({{str("keys"), map(std::move(keys))}})),
            "keys:\n"
            "  -3: v\n"
            "  false: v\n"
            "  true: v\n"
            "  1: v\n"
            "  1: v\n"
            "  1.5: v\n"
            "  10: v\n"
            "  18446744073709551615: v\n"
            "  null: v\n"
            "  \"1\": v\n"
            "  B: v\n"
            "  a.b: v\n"
            "  a_b: v\n"
            "  a01: v\n"
            "  a2: v\n"
            "  a10: v\n"
            "  ab: v\n"
            "  b: v\n"
            "  \"null\": v\n"
            "  \"y\": v\n");
}

TEST(WriterLayout, TextsWithLineBreaks) {
  // The sign after the bar records the final breaks: "-" for none, no sign for one, "+" for more,
  // or for a text that is nothing but a break. The digit 2 gives the indentation when the text
  // starts with a space or a break, where a reader could not work it out. A tab, or a space before
  // a break, rules out the block form and leads to double quotes.
  const Mapping root = mapOf({
      {str("trailing"), str("x \ny")},
      {str("tabbed"), str("a\tb\nc")},
      {str("padded"), str(" indented\nplain")},
      {str("nl"), str("\n")},
      {str("motd"), str("line one\nline two")},
      {str("kept"), str("end\n\n")},
      {str("banner"), str("Ready.\nSteady.\n")},
  });
  EXPECT_EQ(write(root),
            "banner: |\n"
            "  Ready.\n"
            "  Steady.\n"
            "kept: |+\n"
            "  end\n"
            "\n"
            "motd: |-\n"
            "  line one\n"
            "  line two\n"
            "nl: |2+\n"
            "\n"
            "padded: |2-\n"
            "   indented\n"
            "  plain\n"
            "tabbed: \"a\\tb\\nc\"\n"
            "trailing: \"x \\ny\"\n");
}

// Gives "word01 word02 ..." with each word six characters long for counts below 100, so that line
// widths in the fold cases can be worked out by hand.
std::string words(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += ' ';
    text += (i < 10 ? "word0" : "word") + std::to_string(i);
  }
  return text;
}

TEST(WriterLayout, FoldsLongPlainAndSingleQuotedValues) {
  // A line folds at the first space that stands past column 80. "description: " takes 13 columns
  // and nine words 62, so the space at 75 stays; the tenth word brings the line to 82 and the next
  // space folds. Continuation lines start at column 2: eleven words end at 78, twelve at 85.
  const Mapping root = mapOf({
      {str("description"), str(words(30))},
      {str("list"), seq({str("- " + words(30))})},
  });
  EXPECT_EQ(write(root),
            "description: word01 word02 word03 word04 word05 word06 word07 word08 word09 word10\n"
            "  word11 word12 word13 word14 word15 word16 word17 word18 word19 word20 word21 word22\n"
            "  word23 word24 word25 word26 word27 word28 word29 word30\n"
            "list:\n"
            "- '- word01 word02 word03 word04 word05 word06 word07 word08 word09 word10 word11\n"
            "  word12 word13 word14 word15 word16 word17 word18 word19 word20 word21 word22 word23\n"
            "  word24 word25 word26 word27 word28 word29 word30'\n");
}

TEST(WriterLayout, BinaryLongAndMultiLineKeys) {
  // 128 bytes is the longest key written in the simple form; the key of 129 takes the explicit
  // form with "?" and ":". A key with a line break needs that form at any length.
  const Mapping root = mapOf({{str("keys"), map({
                                                {str("two\nlines"), str("lit")},
                                                {str(std::string(129, 'k')), str("explicit")},
                                                {str(std::string(128, 'k')), str("simple")},
                                                {str("\xFF\xFE"), str("bin")},
                                            })}});
  EXPECT_EQ(write(root), "keys:\n"
                         "  !!binary //4=: bin\n"
                         "  " + std::string(128, 'k') + ": simple\n"
                         "  ? " + std::string(129, 'k') + "\n"
                         "  : explicit\n"
                         "  ? |-\n"
                         "    two\n"
                         "    lines\n"
                         "  : lit\n");
}

TEST(WriterLayout, BinaryValues) {
  // The 60 bytes from 0x80 to 0xBB make 80 base64 characters, which exceed one line of 70 and so
  // become a block of 70 and 10. The two-byte value stays on its key's line.
  const Mapping root = mapOf({{str("blob"), str("\xFF\xFE")}, {str("cert"), str(bytesFrom(0x80, 0xBB))}});
  EXPECT_EQ(write(root),
            "blob: !!binary //4=\n"
            "cert: !!binary |\n"
            "  gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7\n"
            "  S1tre4ubq7\n");
}

TEST(WriterLayout, SingleStringsChooseTheirStyle) {
  // Double quotes go to texts that would read back as another type, single quotes to texts whose
  // characters would be taken as syntax, and the rest stay plain. Near misses mark the borders:
  // "10:30" is a base-60 number but "12:60" is not, as 60 is no base-60 digit, and "1e3" lacks the
  // exponent sign that "1e+3" has.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"info", "info"},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"y", "\"y\""},
      {"on", "\"on\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"", "\"\""},
      {"123", "\"123\""},
      {"-17", "\"-17\""},
      {"0x1F", "\"0x1F\""},
      {"017", "\"017\""},
      {"1_000", "\"1_000\""},
      {"1.5", "\"1.5\""},
      {".5", "\".5\""},
      {"1e+3", "\"1e+3\""},
      {"1e3", "1e3"},
      {".inf", "\".inf\""},
      {"nan", "nan"},
      {"2001-12-14", "\"2001-12-14\""},
      {"10:30", "\"10:30\""},
      {"12:60", "12:60"},
      {"10.0.0.1", "10.0.0.1"},
      {"1.2.3", "1.2.3"},
      {"1.5.", "1.5."},
      {"-1.5.2", "-1.5.2"},
      {"10.0.0.1:80", "10.0.0.1:80"},
      {"1:20.5", "\"1:20.5\""},
      {"- x", "'- x'"},
      {"-x", "-x"},
      {"key: value", "'key: value'"},
      {"key:value", "key:value"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"[x]", "'[x]'"},
      {"x]", "x]"},
      {"*ref", "'*ref'"},
      {"---", "'---'"},
      {"?x", "?x"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"it's", "it's"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"a\tb", "\"a\\tb\""},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\""},
      {"\xEF\xBB\xBF" "bom", "\"\\uFEFFbom\""},
      {"'q'", "'''q'''"},
      {"\"q\"", "'\"q\"'"},
      {"back\\slash", "back\\slash"},
      {"0b101", "\"0b101\""},
      {"+1", "\"+1\""},
      {"False", "\"False\""},
      {"OFF", "\"OFF\""},
      {"No", "\"No\""},
      {"n", "\"n\""},
      {"Nope", "Nope"},
      {"tags", "tags"},
      {"falsely", "falsely"},
      {"on_call", "on_call"},
      {"nullable", "nullable"},
  };
  std::vector<std::pair<Value, Value>> entries;
  std::string expected;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Keys are padded to two digits, k01 to k09 and then k10, so their order is the order of the
    // rows and expected can be built by appending.
    const std::string key = (i < 9 ? "k0" : "k") + std::to_string(i + 1);
    // Inserting at the front hands the entries over in reverse, so the expected text comes out
    // only if the writer sorts them.
    entries.insert(entries.begin(), {str(key), str(rows[i].first)});
    expected += key + ": " + rows[i].second + "\n";
  }
  EXPECT_EQ(write(mapOf(std::move(entries))), expected);
}

// One scalar and its exact spelling. The name appears only in failure messages, where the value
// itself may be unreadable.
struct SpellingRow {
  const char* name;
  Value value;
  std::string written;  // the document of the one entry "k"
};

TEST(WriterSpelling, OneScalarPerRow) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The two sizes lie on either side of the line limit: 51 bytes make 68 base64 characters and
  // stay on one line, 52 bytes make 72 and become a block of 70 and 2. The final "A" makes the
  // last group differ from the others, so a lost or misplaced end would show.
  const std::string bin51 = std::string(50, '\xFF') + "A";
  const std::string bin52 = std::string(51, '\xFF') + "A";
  const std::string longWord(90, 'w');
  // Floats change to exponent form at 1e6 and below 1e-4, with at least two exponent digits:
  // 123456 stays as it is, 1234567 becomes 1.234567e+06 and 0.00001 becomes 1e-05. The fold rows
  // use words that reach past column 80, so the first space after them is where each style has to
  // decide.
  const std::vector<SpellingRow> rows = {
      {"float one", Value::floating(1.0), "k: 1\n"},
      {"float 1e6", Value::floating(1e6), "k: 1e+06\n"},
      {"float below 1e6", Value::floating(123456.0), "k: 123456\n"},
      {"float e5 with fraction", Value::floating(123456.7), "k: 123456.7\n"},
      {"float 1e5", Value::floating(100000.0), "k: 100000\n"},
      {"float 1.234567e6", Value::floating(1234567.0), "k: 1.234567e+06\n"},
      {"float 1e-4", Value::floating(0.0001), "k: 0.0001\n"},
      {"float 1.5e-4", Value::floating(0.00015), "k: 0.00015\n"},
      {"float 1e-5", Value::floating(0.00001), "k: 1e-05\n"},
      {"float 1.5e-7", Value::floating(1.5e-7), "k: 1.5e-07\n"},
      {"float 0.1", Value::floating(0.1), "k: 0.1\n"},
      {"float pi", Value::floating(3.14159), "k: 3.14159\n"},
      {"float negative", Value::floating(-2.5), "k: -2.5\n"},
      {"float 1e21", Value::floating(1e21), "k: 1e+21\n"},
      {"float 2.5e100", Value::floating(2.5e100), "k: 2.5e+100\n"},
      {"float smallest", Value::floating(5e-324), "k: 5e-324\n"},
      {"float largest", Value::floating(1.7976931348623157e308), "k: 1.7976931348623157e+308\n"},
      {"float zero", Value::floating(0.0), "k: 0\n"},
      {"float negative zero", Value::floating(-0.0), "k: -0\n"},
      {"float nan", Value::floating(kNan), "k: .nan\n"},
      {"float inf", Value::floating(kInf), "k: .inf\n"},
      {"float -inf", Value::floating(-kInf), "k: -.inf\n"},
      {"signed zero", i64(0), "k: 0\n"},
      {"signed 9", i64(9), "k: 9\n"},
      {"signed 10", i64(10), "k: 10\n"},
      {"signed 99", i64(99), "k: 99\n"},
      {"signed 100", i64(100), "k: 100\n"},
      {"signed 909", i64(909), "k: 909\n"},
      {"signed 999", i64(999), "k: 999\n"},
      {"signed 1000", i64(1000), "k: 1000\n"},
      {"signed -1", i64(-1), "k: -1\n"},
      {"unsigned 7", Value::unsignedInt(7), "k: 7\n"},
      {"signed min", i64(std::numeric_limits<std::int64_t>::min()), "k: -9223372036854775808\n"},
      {"signed max", i64(std::numeric_limits<std::int64_t>::max()), "k: 9223372036854775807\n"},
      {"unsigned max", Value::unsignedInt(std::numeric_limits<std::uint64_t>::max()), "k: 18446744073709551615\n"},
      {"false", Value::boolean(false), "k: false\n"},
      {"binary 51 bytes", str(bin51), "k: !!binary " + std::string(64, '/') + "//9B\n"},
      {"binary 52 bytes", str(bin52), "k: !!binary |\n  " + std::string(68, '/') + "QQ\n  ==\n"},
      {"literal leading space, no final break", str(" a\nb"), "k: |2-\n   a\n  b\n"},
      {"literal leading space, one final break", str(" a\nb\n"), "k: |2\n   a\n  b\n"},
      {"literal leading space, kept breaks", str(" a\n\n"), "k: |2+\n   a\n\n"},
      {"literal leading break", str("\na"), "k: |2-\n\n  a\n"},
      {"literal kept breaks", str("a\n\n\n"), "k: |+\n  a\n\n\n"},
      {"literal inner empty lines", str("a\n\nb"), "k: |-\n  a\n\n  b\n"},
      {"literal with a carriage return", str("a\r\nb"), "k: \"a\\r\\nb\"\n"},
      {"literal with a trailing space", str("a\nb "), "k: \"a\\nb \"\n"},
      {"literal with a line separator", str("a\nb\xE2\x80\xA8" "c"), "k: |-\n  a\n  b\xE2\x80\xA8  c\n"},
      {"byte order mark", str("\xEF\xBB\xBF"), "k: \"\\uFEFF\"\n"},
      {"line separator alone", str("\xE2\x80\xA8"), "k: '\xE2\x80\xA8  '\n"},
      {"line separator inside", str("a\xE2\x80\xA8" "b"), "k: 'a\xE2\x80\xA8  b'\n"},
      {"next line is escaped", str("a\xC2\x85" "b"), "k: \"a\\Nb\"\n"},
      {"controls", str(std::string("\0\a\b\v\f\x1B\x7F\x01", 8)), "k: \"\\0\\a\\b\\v\\f\\e\\x7F\\x01\"\n"},
      {"c1 control and private use", str("\xC2\x9F\xEE\x80\x80"), "k: \"\\x9F\xEE\x80\x80\"\n"},
      {"non-character", str("\xEF\xBF\xBE"), "k: \"\\uFFFE\"\n"},
      {"quotes and backslash in double", str("\t\"\\"), "k: \"\\t\\\"\\\\\"\n"},
      {"merge key text", str("<<"), "k: <<\n"},
      {"colon alone", str(":"), "k: ':'\n"},
      {"dash alone", str("-"), "k: '-'\n"},
      {"question and space", str("? x"), "k: '? x'\n"},
      {"colon at end", str("a:"), "k: 'a:'\n"},
      {"dots", str("...x"), "k: '...x'\n"},
      {"hash first", str("#x"), "k: '#x'\n"},
      {"percent first", str("%x"), "k: '%x'\n"},
      {"at first", str("@x"), "k: '@x'\n"},
      {"grave first", str("`x"), "k: '`x'\n"},
      {"hash after tab is double", str("a\t#b"), "k: \"a\\t#b\"\n"},
      {"base-60 three groups", str("190:20:30.15"), "k: \"190:20:30.15\"\n"},
      {"base-60 signed", str("-1:2:3"), "k: \"-1:2:3\"\n"},
      {"not base-60", str("1:234"), "k: 1:234\n"},
      {"long word stays whole", str(longWord + " x"), "k: " + longWord + "\n  x\n"},
      {"long word then fold", str(std::string(80, 'w') + " x y"), "k: " + std::string(80, 'w') + "\n  x y\n"},
      {"plain run of spaces at the fold", str(std::string(80, 'w') + "  x y"),
       "k: " + std::string(80, 'w') + "  x\n  y\n"},
      {"single-quoted run of spaces at the fold", str("'" + std::string(79, 'w') + "  x y"),
       "k: '''" + std::string(79, 'w') + "  x\n  y'\n"},
      {"double-quoted run of spaces at the fold", str("\t" + std::string(79, 'w') + "  x"),
       "k: \"\\t" + std::string(79, 'w') + "\n  \\ x\"\n"},
      {"double-quoted fold", str("\t" + std::string(79, 'w') + " x"), "k: \"\\t" + std::string(79, 'w') + "\n  x\"\n"},
      {"double-quoted last space stays", str("\t" + std::string(79, 'w') + " "),
       "k: \"\\t" + std::string(79, 'w') + " \"\n"},
      {"single-quoted last space stays", str(" " + std::string(80, 'w') + " "),
       "k: ' " + std::string(80, 'w') + " '\n"},
  };
  for (const SpellingRow& row : rows) {
    EXPECT_EQ(writeOne(row.value), row.written) << row.name;
  }
}

TEST(WriterSpelling, ColumnsCountCharactersNotBytes) {
  // Forty two-byte characters take 80 bytes but 40 columns. Counted in bytes the line would be
  // past the width at the first space already, and "b" would move to the next line.
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";
  // "k: " and 76 characters: 79 columns at the first space, 81 at the second.
  const std::string text = std::string(36, 'a') + accents + " b c";
  EXPECT_EQ(writeOne(str(text)), "k: " + std::string(36, 'a') + accents + " b\n  c\n");
}

TEST(WriterLayout, ContinuationColumnsFollowTheHoldingCollection) {
  // The 85 letters alone pass the width, so the single space always folds and "tail" shows the
  // continuation column by itself. It stands two columns right of where the holding collection
  // starts: the mapping under "a" starts at 2, so its tail is at 4.
  const std::string longText = std::string(85, 'w') + " tail";
  const Mapping root = mapOf({
      {str("a"), map({{str("b"), str(longText)}})},
      {str("s"), seq({seq({str(longText)}), map({{str("m"), str(longText)}})})},
      {str("z"), str("end\n\n")},
  });
  const std::string w(85, 'w');
  EXPECT_EQ(write(root), "a:\n"
                         "  b: " + w + "\n"
                         "    tail\n"
                         "s:\n"
                         "- - " + w + "\n"
                         "    tail\n"
                         "- m: " + w + "\n"
                         "    tail\n"
                         "z: |+\n"
                         "  end\n"
                         "\n");
}

TEST(WriterLayout, ExplicitKeysWithCollectionValues) {
  // One byte over the simple key limit, which forces the explicit form. A collection as the value
  // then starts on the line of the ":" and its further entries line up two columns in.
  const std::string key(129, 'k');
  // An explicit key may be folded or split like a value: the one of 141 characters breaks at its
  // only space, and the 130 bytes of 0xFF make 176 base64 characters, in lines of 70, 70 and 36.
  const Mapping root = mapOf({
      {str("m"), map({{str(key), map({{str("a"), i64(1)}, {str("b"), i64(2)}})}})},
      {str("s"), seq({map({{str(key), seq({i64(1), i64(2)})}})})},
      {str("w"), map({{str(std::string(100, 'x') + " " + std::string(40, 'y')), str("v")}})},
      {str("x"), map({{str(std::string(130, '\xFF')), Value::emptyMapping()}})},
  });
  EXPECT_EQ(write(root), "m:\n"
                         "  ? " + key + "\n"
                         "  : a: 1\n"
                         "    b: 2\n"
                         "s:\n"
                         "- ? " + key + "\n"
                         "  : - 1\n"
                         "    - 2\n"
                         "w:\n"
                         "  ? " + std::string(100, 'x') + "\n"
                         "    " + std::string(40, 'y') + "\n"
                         "  : v\n"
                         "x:\n"
                         "  ? !!binary |\n"
                         "    " + std::string(70, '/') + "\n"
                         "    " + std::string(70, '/') + "\n"
                         "    " + std::string(33, '/') + "w==\n"
                         "  : {}\n");
}

TEST(WriterLayout, KeySpellings) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::string x100(100, 'x');
  const std::string y40(40, 'y');
  // Each row pairs a key with the whole document written for it. Besides length, a line break in
  // the key calls for the explicit form, while a tab alone only calls for double quotes.
  const std::vector<std::pair<Value, std::string>> rows = {
      {str("<<"), "'<<': v\n"},  // plain, it would read back as a merge key
      {str("y"), "\"y\": v\n"},
      {str("No"), "\"No\": v\n"},
      {str(""), "\"\": v\n"},
      {str(" lead"), "' lead': v\n"},
      {str("a\tb"), "\"a\\tb\": v\n"},
      {str("\xFF"), "!!binary /w==: v\n"},
      {Value::floating(std::nan("")), ".nan: v\n"},
      {Value::floating(-kInf), "-.inf: v\n"},
      {Value::floating(2.5e-9), "2.5e-09: v\n"},
      {Value::null(), "null: v\n"},
      // Line breaks other than LF make the key explicit too.
      {str("a\xE2\x80\xA8" "b"), "? 'a\xE2\x80\xA8  b'\n: v\n"},
      {str("a\rb"), "? \"a\\rb\"\n: v\n"},
      {str("a\n"), "? |\n  a\n: v\n"},
      {str("a\n\n"), "? |+\n  a\n\n: v\n"},
      {str("\t" + x100 + " " + y40), "? \"\\t" + x100 + "\n  " + y40 + "\"\n: v\n"},
  };
  for (const auto& [key, expected] : rows) {
    // A new root for each row keeps the keys from being sorted among each other, so every expected
    // text stands alone.
    Mapping root;
    root.set(key, str("v"));
    EXPECT_EQ(write(root), expected);
  }
}

TEST(WriterLayout, SimpleKeysAreNeverFolded) {
  // The key has 121 bytes, within the limit of 128, so it is written on one line although that
  // line runs well past column 80.
  std::string key = std::string(60, 'k') + " " + std::string(60, 'k');
  EXPECT_EQ(writeOne(map({{str(key), str("v")}})), "k:\n  " + key + ": v\n");
  // A quoted simple key is not folded either, and counts its raw bytes.
  key = "'" + std::string(127, 'k');
  // The raw key is exactly 128 bytes and so still simple, though its quoted spelling, with the
  // inner quote doubled and two quotes around it, has 131 characters.
  EXPECT_EQ(writeOne(map({{str(key), str("v")}})), "k:\n  '''" + std::string(127, 'k') + "': v\n");
}

// The document is gathered in blocks: runs that straddle a block's end, and
// one longer than any block, come out whole and in place.
TEST(WriterLayout, LongDocumentsComeOutWhole) {
  const std::string huge(5'000'000, 'x');
  Mapping root;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    std::string key = std::to_string(100000 + i);
    // Turns "100000" into "k00000". All keys have the same width, so sorted order equals the order
    // of the loop and expected can grow line by line. The letter in front also keeps the key from
    // reading as a number and being quoted.
    key[0] = 'k';
    const std::string value = i == 12345 ? huge : "value-" + std::to_string(i);
    root.set(str(key), str(value));
    expected += key + ": " + value + "\n";
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts of over five million
  // bytes on a failure.
  EXPECT_TRUE(write(root) == expected);
}

// A document that repeats its reference is views of it, not copies: all of
// it, or all but the block that holds a changed value, wherever the change
// moved the rest to.
TEST(WriterLayout, BlocksThatRepeatTheReferenceAreViewsOfIt) {
  Mapping root;
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    const std::string key = "k" + std::to_string(100000 + i);
    root.set(str(key), str("value-" + std::to_string(i)));
    text += key + ": value-" + std::to_string(i) + "\n";
  }
  // Tells views from copies by address: a piece counts as copied unless it lies wholly within the
  // reference's memory. This works only while the reference string is alive and unchanged.
  const auto copied = [](const WrittenText& written, std::string_view reference) {
    std::size_t bytes = 0;
    for (const std::string_view piece : written.pieces()) {
      if (piece.data() < reference.data() || piece.data() + piece.size() > reference.data() + reference.size()) {
        bytes += piece.size();
      }
    }
    return bytes;
  };
  // Both changed references differ in the first line alone, by one byte more or six bytes fewer,
  // so all that follows has the same content at another offset. The writer has to find its place
  // in the reference again after the change.
  const std::string longer = "k100000: value-00\n" + text.substr(text.find('\n') + 1);
  const std::string shorter = "k100000: v\n" + text.substr(text.find('\n') + 1);
  // A block may close short of its size where a line's run does not fit in
  // what is left of it: the block that holds the change is copied, at most
  // one block's bytes, and every other one is a view.
  const struct {
    const std::string* reference;
    bool changed;
  } cases[] = {{&text, false}, {&longer, true}, {&shorter, true}};
  for (const auto& c : cases) {
    // No block size is given here, so the default applies, and the bounds below are set against
    // kBlockSize.
    const Result<WrittenText> written = writeDocumentText(root, WriterPath::Shortcuts, {*c.reference});
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value().joined(), text);
    const std::size_t bytes = copied(written.value(), *c.reference);
    if (c.changed) {
      // The changed line is only 17 bytes long, so more than half a block shows that the whole
      // block around it was copied. The upper bound shows that no second block was.
      EXPECT_GT(bytes, Reference::kBlockSize / 2) << c.reference->substr(0, 20);
      EXPECT_LE(bytes, Reference::kBlockSize) << c.reference->substr(0, 20);
    } else {
      EXPECT_EQ(bytes, 0u);
    }
  }
}

TEST(WriterLayout, DeepNestingUsesNoCallStack) {
  constexpr int kDepth = 100000;
  Value v = str("leaf");
  // Builds from the leaf outwards: each round moves the value so far into a new one-item sequence,
  // so no subtree is copied however deep it gets.
  for (int i = 0; i < kDepth; ++i) {
    Sequence wrapper;
    wrapper.push_back(std::move(v));
    v = Value::sequence(std::move(wrapper));
  }
  Mapping root;
  root.set(str("deep"), std::move(v));
  const std::string out = write(root);
  std::string expected = "deep:\n";
  // Nested sequences open on the same line, one "- " for each level, so the leaf ends a line of
  // 200000 characters of dashes and spaces.
  for (int i = 0; i < kDepth; ++i) expected += "- ";
  expected += "leaf\n";
  EXPECT_EQ(out, expected);
  // Free the chain one level at a time: the value model frees by recursion.
  Value* chain = root.find(str("deep"));
  while (chain->kind() == Kind::Sequence) {
    // The child lives inside the sequence that the next assignment replaces, so it is first moved
    // out to a local. What is freed then is one sequence with an emptied item, not the chain below
    // it.
    Value inner = std::move(chain->asSequence()[0]);
    *chain = std::move(inner);
  }
}

// Deep in nested mappings a line is past the width before its text begins:
// every space that may fold does, so each word stands on a line of its own
// at the continuation column, in each style that folds.
TEST(WriterLayout, TextsDeepInNestingFoldAtEverySpace) {
  // The innermost mapping stands at column 100, beyond the fold width of 80 before any text is
  // written.
  constexpr std::size_t kLevels = 50;
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> lines;  // the text's lines as written
  } cases[] = {
      {"plain", "x y z", {"x", "y", "z"}},
      {"single-quoted", "- y z", {"'-", "y", "z'"}},
      {"double-quoted", "\tx y z", {"\"\\tx", "y", "z\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value value = str(c.text);
    // Wraps the text in 50 mappings with the key "a"; writeOne() adds the outer "k". The first 49
    // levels give a line "a:" each, at columns 2 to 98, and the last shares its line with the
    // text.
    for (std::size_t level = 0; level < kLevels; ++level) value = map({{str("a"), std::move(value)}});
    std::string expected = "k:\n";
    for (std::size_t level = 1; level < kLevels; ++level) expected += std::string(2 * level, ' ') + "a:\n";
    expected += std::string(2 * kLevels, ' ') + "a: " + c.lines[0] + "\n";
    // Further lines start two columns right of the innermost mapping, at 102.
    for (std::size_t i = 1; i < c.lines.size(); ++i) expected += std::string(2 * kLevels + 2, ' ') + c.lines[i] + "\n";
    EXPECT_EQ(writeOne(std::move(value)), expected);
  }
}

// Random trees of awkward texts: whatever styles and folds they take, no line
// ends with a space or holds only spaces, and the document ends with a line
// break.
class RandomTree {
 public:
  // The engine's numbers depend on the seed alone, so the seed in a failure message is enough to
  // build the failing tree again with the same build.
  explicit RandomTree(unsigned seed) : random_(seed) {}

  // Picks a sequence or a mapping one time in ten each, a float one time in ten, and a text
  // otherwise. From depth 3 on the first two picks fall through to a text, which ends the
  // recursion between value() and mapping().
  Value value(int depth) {
    const unsigned pick = random_() % 10;
    if (depth < 3 && pick == 0) {
      Sequence items;
      // Between none and three items, so empty sequences occur too.
      for (unsigned i = random_() % 4; i > 0; --i) items.push_back(value(depth + 1));
      return Value::sequence(std::move(items));
    }
    if (depth < 3 && pick == 1) return Value::mapping(mapping(depth + 1));
    // Eighths are exact in binary and have at most three decimals, such as 999 / 8 = 124.875.
    if (pick == 2) return Value::floating(static_cast<double>(random_() % 1000) / 8);
    return str(text());
  }

  Mapping mapping(int depth) {
    Mapping m;
    // Sets one to five entries. Keys can repeat and then replace each other, so the mapping may
    // hold fewer, but never none.
    for (unsigned i = 1 + random_() % 5; i > 0; --i) {
      m.set(random_() % 6 == 0 ? Value::signedInt(random_() % 10) : str(text()), value(depth));
    }
    return m;
  }

 private:
  std::string text() {
    static const char* const kPieces[] = {"a", "word", " ", "  ", "\n", "\t", "'", "\"", "#", ":", "-", "?",
                                          "1", ".", "\\", "\xE2\x80\xA8", "\xC3\xA9", "y", "\n\n"};
    std::string s;
    // One text in four has 60 to 179 pieces and is likely to fold; the others have up to 11 and
    // can be empty.
    const unsigned length = random_() % 4 == 0 ? 60 + random_() % 120 : random_() % 12;
    for (unsigned i = 0; i < length; ++i) {
      // Mostly words and spaces, so that long texts reach the fold width.
      s += random_() % 5 != 0 ? (random_() % 2 ? "word" : " ") : kPieces[random_() % std::size(kPieces)];
    }
    // Now and then a byte that makes the text binary, or a character that
    // no style but double quotes holds.
    if (random_() % 20 == 0) s += '\xFF';
    // A carriage return cannot stand in plain, single-quoted or block text, so it pushes the text
    // into double quotes.
    if (random_() % 20 == 0) s += '\r';
    return s;
  }

  std::mt19937 random_;
};

TEST(WriterLayout, RandomTreesLeaveNoTrailingSpaces) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    RandomTree tree(seed);
    Mapping root = tree.mapping(0);
    if (root.empty()) continue;
    const std::string out = write(root);
    ASSERT_FALSE(out.empty());
    // U+2028 is a line break in YAML 1.1, so a document whose last text ends with it may end there
    // without a line feed.
    const bool endsWithSeparator = out.ends_with("\xE2\x80\xA8");
    EXPECT_TRUE(out.back() == '\n' || endsWithSeparator) << "seed " << seed;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      // A last line without a line feed still has to be checked; its end is then the end of the
      // text, and start moves past it and stops the loop.
      if (end == std::string::npos) end = out.size();
      const std::string_view line(out.data() + start, end - start);
      // A line of nothing but spaces also ends with one, so this single check covers both cases.
      EXPECT_FALSE(line.ends_with(' ')) << "seed " << seed << ": '" << line << "'";
      start = end + 1;
    }
  }
}

// Long texts of letters are checked sixteen bytes at a time: a byte that
// needs an escape is found wherever it stands among them.
TEST(WriterSpelling, EscapedByteAnywhereInALongWord) {
  const std::vector<std::pair<std::string, std::string>> bytes = {
      {"\t", "\\t"}, {"\x7F", "\\x7F"}, {"\xC2\x85", "\\N"}};
  // The sizes run from just under one group of sixteen to past two, so the byte falls in a full
  // group, at its edges and in the rest after the last one.
  for (std::size_t size = 15; size <= 40; ++size) {
    for (std::size_t pos = 1; pos < size; ++pos) {
      for (const auto& [byte, escape] : bytes) {
        const std::string before = std::string(pos, 'w');
        // The escaped character counts as one position here, so a text with the two-byte U+0085 is
        // one byte longer than size.
        const std::string after = std::string(size - pos - 1, 'w');
        const Mapping root = mapOf({{str("k"), str(before + byte + after)}});
        ASSERT_EQ(write(root), "k: \"" + before + escape + after + "\"\n") << size << " " << pos;
      }
    }
  }
}

// Decimals with up to eight places take a shorter path than other floats;
// either way a spelling must read back as the value, with the fewest
// significant digits that do (as the shortest general conversion finds).
// The neighbours of each decimal read back as nothing short.
TEST(WriterSpelling, FloatsReadBackWithTheFewestDigits) {
  // Counts digits from the first to the last that is not zero, ignoring sign, point and exponent:
  // "-0.0150" gives "00150" and so 2. That makes 100000 and 1e+05 equal in length, whichever form
  // a float takes.
  const auto significantDigits = [](std::string_view text) {
    std::string_view mantissa = text.substr(0, text.find('e'));
    std::string digits;
    for (const char c : mantissa) {
      if (c >= '0' && c <= '9') digits += c;
    }
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return std::size_t{0};
    return digits.find_last_not_of('0') - first + 1;
  };
  std::mt19937_64 random(20261221);
  constexpr double kScales[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  for (int i = 0; i < 20000; ++i) {
    // An integer below 10^11 divided by a power of ten up to 10^9 gives decimals with zero to nine
    // places, for example 123456789 / 1e4 = 12345.6789, so both sides of the eight-place border
    // are met.
    const double decimal = static_cast<double>(random() % 100000000000ULL) / kScales[random() % std::size(kScales)];
    for (const double value : {decimal, std::nextafter(decimal, 0.0), std::nextafter(decimal, 1e300), -decimal}) {
      char spelled[kMaxFloatSpelling];
      // The formatter returns the length it wrote, and the view uses that length, so no
      // terminating NUL is expected in the buffer.
      const std::string_view text(spelled, formatFloat(value, spelled));
      double back = 0;
      const auto read = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(read.ec, std::errc()) << text;
      // Reading must stop at the very end, or a spelling with stray characters after a valid
      // number would pass. The comparison after it treats 0 and -0 as equal; the sign of zero is
      // checked by its own row in the spelling table.
      ASSERT_EQ(read.ptr, text.data() + text.size()) << text;
      ASSERT_EQ(back, value) << text;
      if (text.find('.') != std::string_view::npos && text.find('e') == std::string_view::npos) {
        // The digit count leaves out trailing zeros, so a spelling such as 1.50 would pass it and
        // has to be caught here.
        ASSERT_NE(text.back(), '0') << text;
      }
      char shortest[kMaxFloatSpelling];
      // Without a precision, to_chars gives the fewest digits that read back as the same value,
      // which is the measure for the spelling above.
      const auto general = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
      ASSERT_EQ(significantDigits(text), significantDigits(std::string_view(shortest, general.ptr))) << text;
    }
  }
}

}  // namespace
}  // namespace document
