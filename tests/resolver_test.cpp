/*
 * Checks how scalar texts resolve to typed values and tags, and how base64 text decodes. Rows in
 * the tables go through expectRows, where describe flattens a result into one string, so a single
 * comparison covers kind, value and failure. Later tests feed the texts of kPlainRows to narrower
 * functions and compare their answers with resolveScalar, so a row added there widens those checks
 * too. The tables are constant and the tests share nothing else, so they can run in any order.
 */
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/base64.h"
#include "document/resolver.h"

namespace document {
namespace {

// Expected outcomes written compactly: "null", "bool:true", "int:-31",
// "uint:9223372036854775808", "float:0.5", "str" (the text itself),
// "timestamp" (the string of the text), "error:<problem text>".
std::string describe(const Result<Resolved>& result, std::string_view text) {
  if (!result) return "error:" + result.problem().text;
  const Resolved& r = result.value();
  const Value& v = r.value;
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return v.asBool() ? "bool:true" : "bool:false";
    case Kind::Signed:
      return "int:" + std::to_string(v.asSigned());
    case Kind::Unsigned:
      return "uint:" + std::to_string(v.asUnsigned());
    case Kind::Float: {
      const double d = v.asFloat();
      // NaN and the infinities get fixed spellings because printf may write them differently
      // between platforms. The sign of a NaN is dropped.
      if (std::isnan(d)) return "float:nan";
      if (std::isinf(d)) return d > 0 ? "float:inf" : "float:-inf";
      char buffer[64];
      // Seventeen significant digits tell any two doubles apart, which is why 7.10 is expected as
      // 7.0999999999999996. The format also keeps the sign of zero, so "-0.0" gives "float:-0".
      // The longest output is about thirty characters, well inside the buffer.
      std::snprintf(buffer, sizeof buffer, "float:%.17g", d);
      return buffer;
    }
    case Kind::String:
      // A string that was altered on the way produces a message no row expects, so "str" in a
      // table also asserts that the text came back unchanged.
      if (v.asString() != text) return "string differs from text: " + std::string(v.asString());
      // A timestamp is held as a string, so only the tag sets it apart. Other tags on a string all
      // read as "str" here and are not told apart by the tables.
      return r.tag == kTagTimestamp ? "timestamp" : "str";
    default:
      return "collection";
  }
}

// The views own nothing, so rows need text that outlives the table, as string literals do. An
// empty tag marks a plain scalar.
struct Row {
  std::string_view tag;
  std::string_view text;
  std::string_view expected;
};

// A mismatch does not stop the loop, so one run reports each failing row. The marks around tag and
// text keep empty ones visible in the message.
void expectRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(describe(resolveScalar(row.tag, row.text), row.text), row.expected)
        << "tag «" << row.tag << "» text «" << row.text << "»";
  }
}

// Worked cases: 0755 is octal, 7*64 + 5*8 + 5 = 493, while 08 has no octal reading and becomes the
// float 8. One past the signed maximum turns unsigned, but the same digits after a plus sign
// become a float. 1e-400 underflows to zero, whereas 1e+400 overflows and stays a string. Rows
// here must resolve without an error, because other tests assert that for each of them.
const std::vector<Row> kPlainRows = {
    // Integers in their bases.
    {"", "8", "int:8"},
    {"", "+8", "int:8"},
    {"", "0010", "int:8"},
    {"", "0755", "int:493"},
    {"", "-0x1F", "int:-31"},
    {"", "0x_1f", "int:31"},
    {"", "1_000", "int:1000"},
    {"", "1__0", "int:10"},
    {"", "0b101", "int:5"},
    {"", "-0b101", "int:-5"},
    {"", "0b1_1", "int:3"},
    {"", "+0b101", "str"},
    {"", "0", "int:0"},
    {"", "-0", "int:0"},
    {"", "9223372036854775807", "int:9223372036854775807"},
    {"", "-9223372036854775808", "int:-9223372036854775808"},
    {"", "9223372036854775808", "uint:9223372036854775808"},
    {"", "18446744073709551615", "uint:18446744073709551615"},
    {"", "0x8000000000000000", "uint:9223372036854775808"},
    {"", "0b1111111111111111111111111111111111111111111111111111111111111111", "uint:18446744073709551615"},
    // Floats, and texts that fall through to them.
    {"", "08", "float:8"},
    {"", "0008", "float:8"},
    {"", "09", "float:9"},
    {"", "0128", "float:128"},
    {"", "+9223372036854775808", "float:9.2233720368547758e+18"},
    {"", "-9223372036854775809", "float:-9.2233720368547758e+18"},
    {"", "18446744073709551616", "float:1.8446744073709552e+19"},
    {"", "1.5", "float:1.5"},
    {"", "7.10", "float:7.0999999999999996"},
    {"", "-.5", "float:-0.5"},
    {"", "+1.5", "float:1.5"},
    {"", "1e+3", "float:1000"},
    {"", "1E-3", "float:0.001"},
    {"", "-0.0", "float:-0"},
    {"", ".5", "float:0.5"},
    {"", ".5e3", "float:500"},
    {"", "1e-400", "float:0"},
    {"", "1e+400", "str"},
    {"", ".nan", "float:nan"},
    {"", ".NaN", "float:nan"},
    {"", ".INF", "float:inf"},
    {"", "+.Inf", "float:inf"},
    {"", "-.inf", "float:-inf"},
    // Strings, text unchanged.
    {"", "1e3", "str"},
    {"", "1.", "str"},
    {"", "1,000", "str"},
    {"", "0x", "str"},
    {"", "0b", "str"},
    {"", "+", "str"},
    {"", "-_", "str"},
    {"", ".", "str"},
    {"", "._5", "str"},
    {"", "0x10000000000000000", "str"},
    {"", "0.0.0.0", "str"},
    {"", "12:30", "str"},
    {"", "1:20", "str"},
    {"", "190:20:30.15", "str"},
    {"", "1-2", "str"},
    {"", "0o17", "str"},
    {"", "<<", "str"},
    {"", "nan", "str"},
    {"", "inf", "str"},
    {"", "+.nan", "str"},
    {"", "yEs", "str"},
    {"", "Nil", "str"},
    {"", "none", "str"},
    {"", "tRUE", "str"},
    // Special words.
    {"", "yes", "bool:true"},
    {"", "Off", "bool:false"},
    {"", "y", "bool:true"},
    {"", "N", "bool:false"},
    {"", "ON", "bool:true"},
    {"", "FALSE", "bool:false"},
    {"", "~", "null"},
    {"", "Null", "null"},
    {"", "NULL", "null"},
    {"", "", "null"},
    // Timestamps stay strings.
    {"", "2001-12-14", "timestamp"},
    {"", "2001-1-2", "timestamp"},
    {"", "2001-12-14t21:59:43.10-05:00", "timestamp"},
    {"", "2001-12-14T21:59:43Z", "timestamp"},
    {"", "2001-12-14 21:59:43.10", "timestamp"},
    {"", "2001-12-14   21:59:43", "timestamp"},
    {"", "2000-02-29", "timestamp"},
    {"", "1900-02-29", "str"},
    {"", "2001-02-30", "str"},
    {"", "2001-13-01", "str"},
    {"", "2001-12-14 21:59:43 +01:00", "str"},
    {"", "2001-12-14T21:59:43", "str"},
    {"", "2001-12-14T24:00:00Z", "str"},
    {"", "2001-12-14 21:59:43.1234567890", "str"},
};

// An error names the type the text would have had without the tag: `0` under the null tag is
// reported as !!int. A date under the int tag is reported as !!str, not as a timestamp. For the
// binary tag, "str" means the text comes back still encoded; decoding is tested separately through
// decodeBinary.
const std::vector<Row> kTaggedRows = {
    {kTagStr, "0x1F", "str"},
    {kTagStr, "", "str"},
    {kTagInt, "0x1F", "int:31"},
    {kTagInt, "1.5", "error:cannot decode !!float `1.5` as a !!int"},
    {kTagInt, "abc", "error:cannot decode !!str `abc` as a !!int"},
    {kTagInt, "", "error:cannot decode !!null `` as a !!int"},
    {kTagInt, "2001-12-14", "error:cannot decode !!str `2001-12-14` as a !!int"},
    {kTagFloat, "1", "float:1"},
    {kTagFloat, "1.5", "float:1.5"},
    {kTagFloat, "18446744073709551615", "error:cannot decode !!int `18446744073709551615` as a !!float"},
    {kTagFloat, "1e3", "error:cannot decode !!str `1e3` as a !!float"},
    {kTagBool, "y", "bool:true"},
    {kTagBool, "1", "error:cannot decode !!int `1` as a !!bool"},
    {kTagNull, "", "null"},
    {kTagNull, "~", "null"},
    {kTagNull, "0", "error:cannot decode !!int `0` as a !!null"},
    {kTagTimestamp, "2001-12-14", "timestamp"},
    {kTagTimestamp, "12", "error:cannot decode !!int `12` as a !!timestamp"},
    {kTagBinary, "aGk=", "str"},
    {kTagMerge, "<<", "str"},
    {kTagMap, "x", "str"},
    {"!thing", "8", "str"},
    {kTagNonSpecific, "8", "str"},
};

TEST(Resolution, PlainTexts) { expectRows(kPlainRows); }

TEST(Resolution, ExplicitTags) { expectRows(kTaggedRows); }

// Compares the tag itself, which describe would fold into "str".
TEST(Resolution, UncheckedTagsAreReturnedAsGiven) {
  auto result = resolveScalar("!thing", "8");
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().tag, "!thing");
}

TEST(Resolution, PlainTagAgreesWithFullResolution) {
  for (const Row& row : kPlainRows) {
    auto full = resolveScalar("", row.text);
    ASSERT_TRUE(full);
    EXPECT_EQ(resolvedTagOfPlain(row.text), full.value().tag) << row.text;
  }
}

// Decimal fractions read exactly as a correctly rounded conversion reads
// them, on both sides of the fifteen-digit quick path, signed and not; and
// resolvePlain gives what the full resolution gives.
TEST(Resolution, DecimalFractionsAreCorrectlyRounded) {
  // The list straddles the digit limit: 99999999999999.9 has fifteen digits and 123456789012345.6
  // has sixteen.
  std::vector<std::string> texts = {"0.1", "-0.0", "+0.5", "-.5", "0.3", "2.675", "9007199254740.993",
                                    "123456789012345.6", "0.000000000000001", "99999999999999.9",
                                    "1.7976931348623157", "4.9406564584124654"};
  for (int i = 0; i < 2000; ++i) {
    char buffer[64];
    // Precision runs from 0 to 16 and every third value is negative. For i = 1 the number is 7919
    // / 7.0, printed with one decimal as 1131.3. The product stays below 16 million, so it cannot
    // overflow an int.
    std::snprintf(buffer, sizeof buffer, "%.*f", i % 17, (i * 7919 % 100003) / 7.0 * (i % 3 == 0 ? -1 : 1));
    texts.emplace_back(buffer);
  }
  for (const std::string& text : texts) {
    // Precision 0 prints no point, and such a text would resolve as an integer and fail the kind
    // check below.
    if (text.find('.') == std::string::npos) continue;
    const Value plain = resolvePlain(text);
    ASSERT_EQ(plain.kind(), Kind::Float) << text;
    const double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(plain.asFloat(), expected) << text;
    // Zero and negative zero compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(plain.asFloat()), std::signbit(expected)) << text;
    auto full = resolveScalar("", text);
    ASSERT_TRUE(full);
    EXPECT_EQ(full.value().value.asFloat(), expected) << text;
  }
}

// The texts resolved in line, where they are taken at all, read as the
// general steps read them: every plain row, and the edges of the forms.
TEST(Resolution, CommonPlainTextsReadAsTheGeneralSteps) {
  std::vector<std::string_view> texts = {"0",    "7",     "007",     "10",  "123456789012345678", "1234567890123456789",
                                         "0.5",  "00.25", "1.",      "1.5x", "123456789012345.6", "1234567890123456.7",
                                         "true", "false", "null",    "True", "nulls",             "9:30",
                                         "1.2.3", "2001-12", "10.0.0.1:9600", "2001-12-14", "2001-12-14 21:59:43.10", "12:30", "1e3", "0x1F", "1 2"};
  for (const Row& row : kPlainRows) texts.push_back(row.text);
  std::size_t taken = 0;
  for (const std::string_view text : texts) {
    Value quick;
    if (text.empty()) continue;
    // The callback accepts whatever arguments it is handed and builds the value from them. It is
    // not relied on for the Text outcome, where the string is set from the text below.
    const CommonPlain common = resolveCommonPlain(text, [&quick](auto... made) { quick = Value(made...); });
    if (common == CommonPlain::Other) continue;
    ++taken;
    if (common == CommonPlain::Text) quick = Value::string(text);
    auto full = resolveScalar("", text);
    ASSERT_TRUE(full) << text;
    // The quick path reports a timestamp as mere text, so the full result's timestamp tag is
    // lowered to the string tag in that case. Both sides are then described with the same tag,
    // which leaves kind and value to be compared.
    const std::string_view tag = full.value().tag == kTagTimestamp && common == CommonPlain::Text ? kTagStr : full.value().tag;
    EXPECT_EQ(describe(Resolved{tag, quick}, text), describe(Resolved{tag, full.value().value}, text)) << text;
  }
  // Without this, the test would pass with nothing compared if the quick path declined each text.
  EXPECT_GT(taken, std::size_t{10});
}

// The decoder's shortcut for words: a text that starts with a letter is a
// special word exactly when it resolves to something other than a string.
TEST(Resolution, SpecialWordsAreTheWordsThatResolve) {
  std::vector<std::string> texts = {"note", "tags", "nO", "yes", "Yes", "YEs", "offf", "N", "n", "on",
                                    "Off", "NULL", "nulL", "True", "tRUE", "false", "FALSE", "y", "o"};
  for (const Row& row : kPlainRows) texts.emplace_back(row.text);
  for (const std::string& text : texts) {
    // Texts such as "~" and ".nan" also resolve to something other than a string, but do not start
    // with a letter and so fall outside the rule. The cast matters because isalpha is undefined
    // for negative char values.
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) continue;
    EXPECT_EQ(isSpecialWord(text), resolvedTagOfPlain(text) != kTagStr) << text;
  }
}

TEST(ShortTag, StandardTagsTakeTheDoubleBang) {
  EXPECT_EQ(shortTag(kTagInt), "!!int");
  EXPECT_EQ(shortTag("!local"), "!local");
}

struct BinaryRow {
  std::string_view text;
  std::string_view decoded;  // "ERROR" when refused
};

// Traced: in "//4=" the sextets are 63, 63 and 56, whose first sixteen bits are the bytes FF FE.
// CR and LF may stand anywhere, even before the padding, but a space is refused, as are missing,
// surplus or misplaced padding and data after it.
TEST(Binary, DecodesStandardBase64SkippingLineBreaks) {
  const std::vector<BinaryRow> rows = {
      {"aGk=", "hi"},
      {"aGk=\n", "hi"},
      {"aG\r\nk=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aA==", "h"},
      {"", ""},
      {"//4=", "\xff\xfe"},
      {"aGk", "ERROR"},
      {"aG k=", "ERROR"},
      {"aGk=aGk=", "ERROR"},
      {"aGk==", "ERROR"},
      {"a===", "ERROR"},
      {"aG=k", "ERROR"},
      {"aGk-", "ERROR"},
  };
  for (const auto& row : rows) {
    auto result = decodeBinary(row.text);
    if (row.decoded == "ERROR") {
      ASSERT_FALSE(result) << row.text;
      EXPECT_EQ(result.problem().text, "!!binary value contains invalid base64 data");
    } else {
      ASSERT_TRUE(result) << row.text;
      EXPECT_EQ(result.value(), row.decoded) << row.text;
    }
  }
}

// The string grows by one byte per pass, so lengths 1 to 256 cover all three padding cases and
// every byte value.
TEST(Binary, EncodingRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
    auto decoded = decodeBinary(encodeBase64(bytes));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded.value(), bytes);
  }
  // A round trip would also succeed if both directions shared a wrong alphabet, so one encoded
  // text is pinned literally.
  EXPECT_EQ(encodeBase64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace document
