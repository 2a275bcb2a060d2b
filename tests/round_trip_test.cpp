// Writing a Value and reading the text back gives the same Value, with the
// exceptions that the written form itself implies, each checked here too:
// a float with an integral value is spelled as an integer ("1", "125") and
// reads back as one, and NaN never equals itself.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/read_document.h"
#include "document/writer.h"
#include "fuzz/fuzz_checks.h"

namespace document {
namespace {

// Callers pass temporaries such as "s" + std::to_string(i), which die at the end of the statement,
// so this relies on Value::string not holding on to the view.
Value str(std::string_view s) { return Value::string(s); }

Mapping awkwardStrings() {
  // Many of these would change type or break the syntax if written bare: "017" would read as an
  // integer, "- x" as a sequence item. Others hold line separators or bytes that are not valid
  // UTF-8. The literal before "bom" is split because b is a hex digit and would otherwise join the
  // \xBF escape.
  const std::vector<std::string> texts = {
      "info", "true", "yes", "y", "on", "null", "~", "", "123", "-17", "0x1F", "017", "1_000", "1.5", ".5",
      "1e+3", "1e3", ".inf", "nan", "2001-12-14", "10:30", "12:60", "- x", "-x", "key: value", "key:value",
      "a #b", "a#b", "[x]", "x]", "*ref", "---", "?x", " lead", "trail ", "it's", "h\xC3\xA9llo", "a\tb",
      "\xF0\x9F\x98\x80", "\xEF\xBB\xBF" "bom", "'q'", "\"q\"", "back\\slash", "0b101", "+1", "<<",
      "Ready.\nSteady.\n", "end\n\n", "line one\nline two", "\n", " indented\nplain", "a\tb\nc", "x \ny",
      "line\xE2\x80\xA8next", "para\xE2\x80\xA9", "nel\xC2\x85", "\xFF\xFE", std::string(60, '\x80'),
      "%percent", "@at", "`tick", "!bang", "&amp", "|bar", ">gt", "{brace", "}brace", ",comma"};
  Mapping m;
  for (std::size_t i = 0; i < texts.size(); ++i) m.set(str("s" + std::to_string(i)), str(texts[i]));
  return m;
}

Mapping longTexts() {
  std::string words;
  // Builds "word1 word2 ... word60", 410 bytes with single spaces, giving the writer many places
  // to fold a line.
  for (int i = 1; i <= 60; ++i) words += (i > 1 ? " " : "") + std::string("word") + std::to_string(i);
  Mapping m;
  m.set(str("plain"), str(words));
  m.set(str("single"), str("- " + words));
  m.set(str("double"), str("\t" + words));
  // Runs of two to four spaces and two trailing ones must survive folding, and the 90 letters in a
  // row offer no place to break.
  m.set(str("spaced"), str("a  " + std::string(90, 'b') + "   c    d " + words + "  "));
  m.set(str("literal"), str(words + "\n" + words + "\n"));
  // This key and the next sit on either side of the length limit for simple keys: 128 bytes still
  // fits, 129 needs the explicit form.
  m.set(str(std::string(128, 'k')), str("simple key of 128 bytes"));
  m.set(str(std::string(129, 'k')), str("explicit key"));
  m.set(str(words), Value::sequence({str("folded explicit key")}));
  m.set(str("two\nlines"), str("literal key"));
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue it, so this key is not
  // valid text.
  m.set(str("\xC3\x28 binary key"), str("binary"));
  m.set(str(std::string(100, '\xFE')), str("long binary key"));
  return m;
}

Mapping keysOfEveryKind() {
  Mapping inner;
  inner.set(Value::null(), str("null key"));
  inner.set(Value::boolean(false), str("false"));
  inner.set(Value::boolean(true), str("true"));
  inner.set(Value::signedInt(-3), str("signed"));
  // The magnitude 9223372036854775808 exceeds the signed maximum, so the reader has to take the
  // sign into account when it picks the type.
  inner.set(Value::signedInt(std::numeric_limits<std::int64_t>::min()), str("min"));
  inner.set(Value::unsignedInt(std::numeric_limits<std::uint64_t>::max()), str("max"));
  inner.set(Value::floating(1.5), str("float"));
  inner.set(Value::floating(-std::numeric_limits<double>::infinity()), str("-inf"));
  inner.set(Value::floating(5e-324), str("denormal"));
  // The string keys "1" and "null" must not come back as an integer and a null; the latter would
  // also collide with the null key above.
  inner.set(str("1"), str("string one"));
  inner.set(str("null"), str("string null"));
  return inner;
}

Mapping nested() {
  Mapping deepest;
  deepest.set(str("leaf"), Value::sequence({Value::sequence({Value::signedInt(1), Value::sequence()}),
                                            Value::emptyMapping(), Value::null()}));
  Value chain = Value::mapping(deepest);
  // Wraps the chain fifty times. Even levels put it inside a sequence with "after" behind it, so
  // the writer must return to the outer indentation after a deep child. The level number makes a
  // misplaced layer visible.
  for (int level = 0; level < 50; ++level) {
    Mapping wrap;
    wrap.set(str("level"), Value::signedInt(level));
    wrap.set(str("next"), level % 2 == 0 ? Value::sequence({chain, str("after")}) : chain);
    chain = Value::mapping(wrap);
  }
  Mapping m;
  m.set(str("chain"), chain);
  // 1e21 lies above the unsigned maximum and so remains a float although it is integral, while
  // 1ULL << 63 is one past the signed maximum and must stay unsigned.
  m.set(str("numbers"), Value::sequence({Value::floating(0.0001), Value::floating(123456.7), Value::floating(1e21),
                                         Value::floating(2.5e-9), Value::unsignedInt(1ULL << 63),
                                         Value::signedInt(-1), Value::boolean(true)}));
  return m;
}

// A failed ASSERT leaves only this helper, so later calls in the same test still run; the label
// what tells them apart.
void expectRoundTrip(const Mapping& root, const char* what) {
  const Result<std::string> written = writeDocument(root);
  ASSERT_TRUE(written) << what;
  Value readBack;
  const Status read = readDocument(written.value(), readBack);
  ASSERT_TRUE(read) << what << ": " << readerMessage(read.problem()) << "\n" << written.value();
  EXPECT_TRUE(fuzzing::sameAfterWriting(Value::mapping(root), readBack)) << what << ":\n" << written.value();
  // Written again, the text read back is a fixed point.
  const Result<std::string> again = writeDocument(readBack.asMapping());
  ASSERT_TRUE(again);
  // Comparing texts works even where a type changed: the float 1.0 is written "1", read as an
  // integer, and written "1" again.
  EXPECT_EQ(again.value(), written.value()) << what;
}

TEST(RoundTrip, ValuesComeBackAsTheyWereWritten) {
  expectRoundTrip(awkwardStrings(), "awkward strings");
  expectRoundTrip(longTexts(), "long texts and keys");
  Mapping keyed;
  // Placed one level down so that the unusual keys are written inside a nested mapping, not at the
  // root.
  keyed.set(str("keys"), Value::mapping(keysOfEveryKind()));
  expectRoundTrip(keyed, "keys of every kind");
  expectRoundTrip(nested(), "nested collections");
}

TEST(RoundTrip, IntegralFloatsComeBackAsIntegers) {
  Mapping m;
  m.set(str("one"), Value::floating(1.0));
  m.set(str("size"), Value::floating(125.0));
  // Negative zero is written "-0", which reads back as the integer 0, so the sign is lost and
  // sameAfterWriting has to accept that.
  m.set(str("zero"), Value::floating(-0.0));
  const Result<std::string> written = writeDocument(m);
  ASSERT_TRUE(written);
  EXPECT_EQ(written.value(), "one: 1\nsize: 125\nzero: -0\n");
  Value readBack;
  ASSERT_TRUE(readDocument(written.value(), readBack));
  EXPECT_EQ(readBack.asMapping().find(str("size"))->kind(), Kind::Signed);
  EXPECT_EQ(readBack.asMapping().find(str("zero"))->kind(), Kind::Signed);
  EXPECT_TRUE(fuzzing::sameAfterWriting(Value::mapping(m), readBack));
}

TEST(RoundTrip, NanComesBackAsNan) {
  Mapping m;
  m.set(str("ratio"), Value::floating(std::numeric_limits<double>::quiet_NaN()));
  const Result<std::string> written = writeDocument(m);
  ASSERT_TRUE(written);
  Value readBack;
  ASSERT_TRUE(readDocument(written.value(), readBack));
  const Value* ratio = readBack.asMapping().find(str("ratio"));
  ASSERT_NE(ratio, nullptr);
  // The kind is tested first, so asFloat is called only on a float; isnan stands in for equality,
  // which NaN would fail.
  EXPECT_TRUE(ratio->kind() == Kind::Float && std::isnan(ratio->asFloat()));
}

}  // namespace
}  // namespace document
