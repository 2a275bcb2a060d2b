#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/key_order.h"
#include "document/unicode_tables.h"

namespace document {
namespace {

Value str(std::string s) { return Value::string(std::move(s)); }

struct Pair {
  Value first;
  Value second;
};

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return v.asBool() ? "true" : "false";
    case Kind::Signed: return "signed " + std::to_string(v.asSigned());
    case Kind::Unsigned: return "unsigned " + std::to_string(v.asUnsigned());
    case Kind::Float: return "float " + std::to_string(v.asFloat());
    case Kind::String: return "'" + std::string(v.asString()) + "'";
    default: return "collection";
  }
}

TEST(KeyOrder, EachPairInAscendingOrder) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Pair> pairs = {
      // Digit runs.
      {str("a2"), str("a10")},
      {str("a19"), str("a100")},
      {str("a1"), str("a01")},
      {str("a01"), str("a001")},
      {str("a000"), str("a09")},  // the shared digits are all zeros: no start value
      {str("x.1.2"), str("x.1.10")},
      {str("a_b"), str("a0")},
      {str("a9223372036854775808"), str("a1")},  // the run value wraps
      {str("a5"), str("a\xD9\xA3")},              // U+0663 adds 0x663 - 48
      {str("\xC3\xA9" "1"), str("\xC3\xA9" "01")},      // equal values after a non-ASCII letter: shorter first
      {str("\xC3\xA9" "01"), str("\xC3\xA9" "001")},
      // Non-letters, letters and code points.
      {str("a-b"), str("a.b")},
      {str("a.b"), str("a_b")},
      {str("a_b"), str("ab")},
      {str("a.b"), str("ab")},
      {str("a1"), str("ab")},
      {str("B"), str("a")},
      {str("z"), str("\xC3\xA9")},
      {str("a\xCC\x81"), str("ab")},      // a combining mark is no letter
      {str("a1"), str("a\xE4\xB8\xAD")},  // U+4E2D is a letter
      {str("\xFF"), str("a")},            // an invalid byte counts as U+FFFD
      {str("a"), str("ab")},
      {str(""), str("a")},
      {str("pipeline.batch.delay"), str("pipeline.batch.size")},
      {str("pipeline.batch.size"), str("pipeline.id")},
      // Numbers across kinds, then null, then strings.
      {Value::boolean(false), Value::signedInt(0)},
      {Value::signedInt(0), Value::boolean(true)},
      {Value::boolean(true), Value::signedInt(1)},
      {Value::signedInt(1), Value::floating(1.0)},
      {Value::signedInt(-3), Value::boolean(false)},
      {Value::floating(1.5), Value::signedInt(10)},
      {Value::signedInt(kMax), Value::unsignedInt(std::uint64_t{1} << 63)},
      {Value::unsignedInt(std::uint64_t{1} << 63), Value::floating(9223372036854775808.0)},
      {Value::signedInt((std::int64_t{1} << 53)), Value::signedInt((std::int64_t{1} << 53) + 1)},
      {Value::unsignedInt(kUMax - 1), Value::unsignedInt(kUMax)},
      {Value::floating(-kInf), Value::signedInt(kMin)},
      {Value::unsignedInt(kUMax), Value::floating(kInf)},
      {Value::floating(kInf), Value::null()},
      {Value::null(), str("")},
      {Value::signedInt(5), str("1")},
  };
  for (const Pair& p : pairs) {
    EXPECT_TRUE(keyPrecedes(p.first, p.second)) << describe(p.first) << " before " << describe(p.second);
    EXPECT_FALSE(keyPrecedes(p.second, p.first)) << describe(p.second) << " not before " << describe(p.first);
  }
}

TEST(KeyOrder, NeitherComesFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Pair> pairs = {
      {Value::floating(nan), Value::signedInt(1)},
      {Value::floating(nan), Value::floating(nan)},
      {Value::floating(nan), Value::boolean(false)},
      {Value::null(), Value::null()},
      {str("a1"), str("a1")},
      {str("\xFF"), str("\xFE")},  // both one U+FFFD
  };
  for (const Pair& p : pairs) {
    EXPECT_FALSE(keyPrecedes(p.first, p.second)) << describe(p.first) << " / " << describe(p.second);
    EXPECT_FALSE(keyPrecedes(p.second, p.first)) << describe(p.second) << " / " << describe(p.first);
  }
  // NaN still precedes null and strings by kind.
  EXPECT_TRUE(keyPrecedes(Value::floating(nan), Value::null()));
}

TEST(KeyOrder, TheCycleThatNoSortCanSatisfy) {
  EXPECT_TRUE(keyPrecedes(str("a10"), str("a1b")));
  EXPECT_TRUE(keyPrecedes(str("a1b"), str("a2")));
  EXPECT_TRUE(keyPrecedes(str("a2"), str("a10")));
}

bool isPermutation(std::vector<std::size_t> order, std::size_t n) {
  if (order.size() != n) return false;
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < n; ++i) {
    if (order[i] != i) return false;
  }
  return true;
}

// Random key sets mixing NaN keys, numbers and strings that form cycles: the
// sort must finish, stay in bounds (the sanitizer build checks that) and
// keep every key exactly once.
TEST(KeyOrder, InconsistentKeySetsKeepEveryKey) {
  const std::vector<std::string> cyclic = {"a10", "a1b", "a2", "a1", "a", "a0b", "a01", "a100", "a1c", "b2", "b10",
                                           "b1x", "9", "10", "1a", "\xFF", "\xFE" "1", "a\xD9\xA3"};
  std::mt19937 random(20240601);
  for (int round = 0; round < 300; ++round) {
    Mapping m;
    const std::size_t count = 1 + random() % 200;
    for (std::size_t i = 0; i < count; ++i) {
      switch (random() % 4) {
        case 0:
          m.set(Value::floating(std::numeric_limits<double>::quiet_NaN()), Value());
          break;
        case 1:
          m.set(Value::signedInt(static_cast<std::int64_t>(random() % 7) - 3), Value());
          break;
        default:
          m.set(str(cyclic[random() % cyclic.size()] + std::to_string(random() % 5)), Value());
          break;
      }
    }
    const std::vector<std::size_t> order = sortedEntryOrder(m);
    ASSERT_TRUE(isPermutation(order, m.size())) << "round " << round;
  }
}

TEST(KeyOrder, LargeConsistentSetComesOutSorted) {
  Mapping m;
  std::mt19937 random(7);
  constexpr int kKeys = 200000;
  for (int i = 0; i < kKeys; ++i) {
    m.set(str("pipeline." + std::to_string(random() % 1000000) + ".k" + std::to_string(i % 97)), Value());
  }
  const std::vector<std::size_t> order = sortedEntryOrder(m);
  ASSERT_TRUE(isPermutation(order, m.size()));
  const auto& entries = m.entries();
  for (std::size_t i = 1; i < order.size(); ++i) {
    ASSERT_FALSE(keyPrecedes(entries[order[i]].key, entries[order[i - 1]].key)) << "at " << i;
  }
}

// The order of two ASCII string keys as the rule states it, character by
// character with nothing precomputed: the reference for the sort's codes.
bool plainAsciiPrecedes(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() || i == b.size()) return a.size() < b.size();
  if (letter(a[i]) && letter(b[i])) return a[i] < b[i];
  if (letter(a[i]) || letter(b[i])) return letter(b[i]);
  std::uint64_t start = 0;
  if (a[i] == '0' || b[i] == '0') {
    for (std::size_t j = i; j > 0 && digit(a[j - 1]); --j) {
      if (a[j - 1] != '0') start = 1;
    }
  }
  std::uint64_t an = start;
  std::uint64_t bn = start;
  std::size_t ai = i;
  std::size_t bi = i;
  for (; ai < a.size() && digit(a[ai]); ++ai) an = an * 10 + static_cast<std::uint64_t>(a[ai] - '0');
  for (; bi < b.size() && digit(b[bi]); ++bi) bn = bn * 10 + static_cast<std::uint64_t>(b[bi] - '0');
  if (an != bn) return static_cast<std::int64_t>(an) < static_cast<std::int64_t>(bn);
  if (ai != bi) return ai < bi;
  return a[i] < b[i];
}

std::string zeroPadded(std::string number, std::size_t width) {
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return number;
}

// The sort's order of a mapping of ASCII keys: every key kept, and no key
// after one that the plain rule puts behind it.
::testing::AssertionResult sortedByThePlainRule(const Mapping& m) {
  const std::vector<std::size_t> order = sortedEntryOrder(m);
  if (!isPermutation(order, m.size())) return ::testing::AssertionFailure() << "not every entry comes out once";
  const auto& entries = m.entries();
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::string before(entries[order[i - 1]].key.asString());
    const std::string after(entries[order[i]].key.asString());
    if (plainAsciiPrecedes(after, before)) return ::testing::AssertionFailure() << "'" << before << "' then '" << after << "'";
  }
  return ::testing::AssertionSuccess();
}

// Zero-padded numbers of every width under shared and differing prefixes:
// the sorted order agrees with the plain rule on every neighbouring pair.
TEST(KeyOrder, ZeroPaddedRunsComeOutSorted) {
  std::mt19937 random(5);
  for (int round = 0; round < 30; ++round) {
    Mapping m;
    const std::size_t count = 17 + random() % 2000;
    for (std::size_t made = 0; made < count; ++made) {
      std::string key = round % 3 == 0 ? "key_" : "setting." + std::to_string(random() % 70) + ".key_";
      const unsigned width = round % 2 == 0 ? 7 : 1 + random() % 12;
      key += zeroPadded(std::to_string(random() % (round % 5 == 0 ? 100 : 10000000)), width);
      if (random() % 4 == 0) key += ".x" + std::to_string(random() % 3);
      m.set(str(key), Value());
    }
    ASSERT_TRUE(sortedByThePlainRule(m)) << "round " << round;
  }
}

// Keys built of digit runs (zeros among them, zero-padded numbers), single
// letters straight after them and separators, under short shared prefixes:
// a run that ends in a letter ("x0b" against "x04a") is ordered where the
// bytes first differ, not by the values of the runs before.
TEST(KeyOrder, DigitRunsFollowedByLettersComeOutSorted) {
  std::mt19937 random(12345);
  const std::string separators = ".-_/ :";
  for (int round = 0; round < 600; ++round) {
    std::string prefix;
    for (int part = static_cast<int>(random() % 4); part > 0; --part) {
      prefix += random() % 2 == 0 ? std::string(1, static_cast<char>('a' + random() % 3)) : std::to_string(random() % 100);
    }
    Mapping m;
    const std::size_t count = 17 + random() % 300;
    for (std::size_t made = 0; made < count; ++made) {
      std::string key = prefix;
      for (int part = 1 + static_cast<int>(random() % 4); part > 0; --part) {
        switch (random() % 4) {
          case 0:
            for (int d = 1 + static_cast<int>(random() % 12); d > 0; --d) {
              key += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
            }
            break;
          case 1:
            key += separators[random() % separators.size()];
            break;
          case 2:
            key += static_cast<char>('a' + random() % 4);
            break;
          default: {
            const std::size_t width = random() % 8;
            key += zeroPadded(std::to_string(random() % 1000), width);
          }
        }
      }
      m.set(str(key), Value());
    }
    ASSERT_TRUE(sortedByThePlainRule(m)) << "round " << round;
  }
}

// Keys that share long prefixes, some ending inside a run of digits, with
// runs that have leading zeros or more than nine digits, "0" runs, and
// letters only after a separator (so that the set is consistent): large
// mappings order them by what sorting looks at once per key, which must
// agree with the comparison of each pair on its own.
TEST(KeyOrder, DigitHeavyKeysSharingPrefixesComeOutSorted) {
  const std::vector<std::string> prefixes = {"", "pipeline.section", "x12", "000", "queue.7", "a.b_"};
  std::mt19937 random(99);
  const auto digits = [&](std::string& s) {
    const unsigned length = 1 + random() % (random() % 4 == 0 ? 14 : 3);
    for (unsigned i = 0; i < length; ++i) s += static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10));
  };
  for (int round = 0; round < 40; ++round) {
    Mapping m;
    const std::string& prefix = prefixes[round % prefixes.size()];
    const std::size_t count = 17 + random() % 400;
    while (m.size() < count) {
      std::string key = prefix;
      for (unsigned part = random() % 4; part > 0; --part) {
        digits(key);
        key += ".-_"[random() % 3];
        if (random() % 3 == 0) key += static_cast<char>('a' + random() % 3);
      }
      if (random() % 2 == 0) digits(key);
      m.set(str(key), Value());
    }
    const std::vector<std::size_t> order = sortedEntryOrder(m);
    ASSERT_TRUE(isPermutation(order, m.size()));
    const auto& entries = m.entries();
    for (std::size_t i = 1; i < order.size(); ++i) {
      ASSERT_FALSE(keyPrecedes(entries[order[i]].key, entries[order[i - 1]].key))
          << describe(entries[order[i - 1]].key) << " then " << describe(entries[order[i]].key);
    }
    ASSERT_TRUE(sortedByThePlainRule(m));
  }
}

// Mappings whose keys come in a given order, sorted with every shortcut and
// by the general path alone: the same order out. Keys in order already are
// the common case (a file written before); sets whose neighbours are in
// order while keys further apart are not (the cycles of runs against
// letters) must still be sorted in full.
TEST(KeySorter, KeysInGivenOrderComeOutAsTheGeneralSortPutsThem) {
  const auto padded = [](const std::string& head, std::size_t count, std::size_t step) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(head + zeroPadded(std::to_string(i * step), 7));
    return keys;
  };
  // Fourteen keys that come first, then the keys given: the last of these
  // stand in the sort's second run, which is merged with the first.
  const auto after = [](const std::string& head, const std::vector<std::string>& more) {
    std::vector<std::string> keys;
    for (char c = 'a'; c < 'a' + 14; ++c) keys.push_back(head + "." + c);
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  };
  const std::string longer = "k" + std::string(40, 'q');
  struct Row {
    const char* what;
    std::vector<std::string> keys;
  };
  const Row rows[] = {
      {"zero-padded numbers in order", padded("setting.key_", 3000, 97)},
      {"numbers of growing length in order", padded("", 200, 1)},
      {"neighbours in order, the first of three keys after the last", after("k", {"k5x", "k7", "k55"})},
      {"a run against a letter after a shared digit", after("a", {"a10", "a1b", "a2"})},
      {"the same in keys of eight bytes", after("a", {"a10.name", "a1b.name", "a2.name."})},
      {"the same where the letter starts the next eight bytes", after("abcdefg", {"abcdefg10", "abcdefg1b", "abcdefg2"})},
      {"the same in the last bytes of a longer key", after("setting.", {"setting.10", "setting.1b", "setting.2"})},
      {"a leading zero against a digit of its magnitude", after("k", {"k0z", "k01", "k5"})},
      {"one pair out of order at the end", after("a", {"b1", "b2", "a9"})},
      {"a letter beyond ASCII, whose first byte is no ASCII letter", after("k", {"k\xC3\xA9", "kz", "kzz"})},
      {"keys alike past the first forty bytes", after("k", {longer + "1", longer + "2", longer + "10"})},
      {"runs long enough to wrap",
       after("n.", {"n69941391990878797", "n979999899292599", "n601262310385263996279740959989643909099"})},
  };
  for (const Row& row : rows) {
    Mapping m;
    for (const std::string& key : row.keys) m.set(str(key), Value());
    for (const bool sortedFirst : {false, true}) {
      Mapping given;
      if (sortedFirst) {
        for (const std::size_t index : sortedEntryOrder(m)) given.set(m.entries()[index].key, Value());
      } else {
        given = m;
      }
      KeySorter quick;
      KeySorter general(KeySorter::Shortcuts::Off);
      std::vector<std::uint32_t> quickOrder;
      std::vector<std::uint32_t> generalOrder;
      quick.appendOrder(given, quickOrder);
      general.appendOrder(given, generalOrder);
      EXPECT_EQ(quickOrder, generalOrder) << row.what << (sortedFirst ? " (sorted first)" : "");
    }
  }
}

TEST(UnicodeTables, LettersAndDigits) {
  struct Row {
    char32_t c;
    bool letter;
    bool digit;
  };
  const std::vector<Row> rows = {
      {U'A', true, false},      {U'z', true, false},     {U'@', false, false},    {U'0', false, true},
      {U'9', false, true},      {U'_', false, false},    {0xAA, true, false},     {0xB5, true, false},
      {0xD7, false, false},     {0xB2, false, false},    {0x1C5, true, false},    {0x2B0, true, false},
      {0x301, false, false},    {0x660, false, true},    {0x669, false, true},    {0x66A, false, false},
      {0x2160, false, false},   {0x4E00, true, false},   {0x9FFF, true, false},   {0x20000, true, false},
      {0xFF10, false, true},    {0x1D7CE, false, true},  {0x1F600, false, false}, {0xFFFD, false, false},
      {0x10FFFF, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(isUnicodeLetter(row.c), row.letter) << std::hex << static_cast<std::uint32_t>(row.c);
    EXPECT_EQ(isUnicodeDigit(row.c), row.digit) << std::hex << static_cast<std::uint32_t>(row.c);
  }
}

}  // namespace
}  // namespace document
