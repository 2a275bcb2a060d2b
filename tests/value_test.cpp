#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "document/value.h"

namespace document {
namespace {

TEST(MappingKeys, KindAndValueDecideEquality) {
  Mapping m;
  m.set(Value::signedInt(1), Value::string("int"));
  m.set(Value::floating(1.0), Value::string("float"));
  m.set(Value::string("1"), Value::string("string"));
  m.set(Value::boolean(true), Value::string("bool"));
  m.set(Value::null(), Value::string("null"));
  m.set(Value::null(), Value::string("null again"));
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m.find(Value::null())->asString(), "null again");
  EXPECT_EQ(m.find(Value::floating(1.0))->asString(), "float");
  EXPECT_EQ(m.find(Value::unsignedInt(1)), nullptr);
}

TEST(MappingKeys, StringsMatchByContentWhetherStoredInPlaceOrNot) {
  const std::string longKey(40, 'k');
  Mapping m;
  m.set(Value::string(longKey), Value::signedInt(1));
  m.set(Value::string(longKey), Value::signedInt(2));
  m.set(Value::string("fourteen bytes"), Value::signedInt(3));
  m.set(Value::string("fifteen bytes.."), Value::signedInt(4));
  m.set(Value::string(""), Value::signedInt(5));
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m.find(Value::string(longKey))->asSigned(), 2);
  EXPECT_EQ(m.find(Value::string("fifteen bytes.."))->asSigned(), 4);
  EXPECT_EQ(m.find(Value::string("fourteen bytes"))->asSigned(), 3);
  EXPECT_EQ(m.find(Value::null()), nullptr);
  EXPECT_EQ(m.find(Value::string(""))->asSigned(), 5);
}

// Every length around the in-place limit, with bytes that differ in each
// position (NUL among them): a text must come back whole, and texts that
// differ only in their first, middle or last byte stay distinct keys.
TEST(MappingKeys, TextsOfEveryLengthKeepEveryByte) {
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(i * 37 % 256);
    const Value value = Value::string(text);
    ASSERT_EQ(value.asString(), text) << "length " << length;
    const Value copy = value;  // NOLINT: the copy is under test
    EXPECT_EQ(copy.asString(), text) << "length " << length;
    Mapping m;
    m.set(Value::string(text), Value::signedInt(0));
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string other = text;
      other[at] = static_cast<char>(other[at] ^ 0x5a);
      if (m.find(Value::string(other)) == nullptr) m.set(Value::string(other), Value::signedInt(1));
    }
    EXPECT_EQ(m.size(), length == 1 ? 2u : length == 2 ? 3u : 4u) << "length " << length;
    EXPECT_EQ(m.find(Value::string(text))->asSigned(), 0) << "length " << length;
  }
}

TEST(MappingKeys, ZerosAreOneKeyAndNanIsNeverFound) {
  Mapping m;
  m.set(Value::floating(0.0), Value::signedInt(1));
  m.set(Value::floating(-0.0), Value::signedInt(2));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.find(Value::floating(0.0))->asSigned(), 2);
  EXPECT_TRUE(std::signbit(m.entries()[0].key.asFloat())) << "the later key is kept";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  m.set(Value::floating(nan), Value::signedInt(3));
  m.set(Value::floating(nan), Value::signedInt(4));
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.find(Value::floating(nan)), nullptr);
}

TEST(MappingKeys, LargeMappingsReplaceInPlace) {
  Mapping m;
  constexpr int kCount = 200000;
  for (int i = 0; i < kCount; ++i) m.set(Value::string("key" + std::to_string(i)), Value::signedInt(i));
  for (int i = 0; i < kCount; i += 2) m.set(Value::string("key" + std::to_string(i)), Value::signedInt(-i));
  ASSERT_EQ(m.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(m.find(Value::string("key1000"))->asSigned(), -1000);
  EXPECT_EQ(m.find(Value::string("key1001"))->asSigned(), 1001);
  EXPECT_EQ(m.entries()[1000].key.asString(), "key1000");
}

// Room made first builds the look-up index before any entry is in: pairs
// taken after it must still be found through it.
TEST(MappingKeys, PairsTakenAfterRoomIsMadeAreFound) {
  Mapping m;
  m.reserve(100);
  std::vector<Value> pairs;
  for (const char* key : {"a", "b", "c"}) {
    pairs.push_back(Value::string(key));
    pairs.push_back(Value::signedInt(1));
  }
  m.takePairs(pairs);
  m.set(Value::string("b"), Value::signedInt(2));
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.find(Value::string("b"))->asSigned(), 2);
  EXPECT_EQ(m.find(Value::string("c"))->asSigned(), 1);
}

// Pairs taken at once give the mapping that setting them one by one gives:
// the same entries in the same order, a repeated key keeping its first place
// and its last value. Sizes below and above the look-up index's threshold,
// into an empty mapping and into one with entries (and with room made).
TEST(MappingKeys, PairsTakenAtOnceMatchPairsSetInTurn) {
  for (const std::size_t count : {std::size_t{5}, std::size_t{40}, std::size_t{5000}}) {
    for (const std::size_t already : {std::size_t{0}, std::size_t{3}, std::size_t{30}}) {
      std::vector<Value> pairs;
      for (std::size_t i = 0; i < count; ++i) {
        // Every seventh key repeats an earlier one; a few keys are numbers.
        const std::size_t name = i % 7 == 6 ? i / 2 : i;
        pairs.push_back(i % 11 == 10 ? Value::signedInt(static_cast<std::int64_t>(name))
                                     : Value::string("key" + std::to_string(name)));
        pairs.push_back(Value::signedInt(static_cast<std::int64_t>(i)));
      }
      Mapping taken;
      Mapping set;
      for (std::size_t i = 0; i < already; ++i) {
        taken.set(Value::string("key" + std::to_string(i * 3)), Value::null());
        set.set(Value::string("key" + std::to_string(i * 3)), Value::null());
      }
      if (already == 30) taken.reserve(already + count);
      for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) set.set(pairs[i], pairs[i + 1]);
      taken.takePairs(pairs);
      ASSERT_EQ(taken.size(), set.size()) << count << " pairs after " << already;
      for (std::size_t i = 0; i < set.size(); ++i) {
        EXPECT_TRUE(taken.entries()[i].key == set.entries()[i].key) << "entry " << i;
        EXPECT_TRUE(taken.entries()[i].value == set.entries()[i].value) << "entry " << i;
      }
      // Every key is found through the index afterwards.
      for (const Mapping::Entry& entry : set) {
        const Value* found = taken.find(entry.key);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(*found == entry.value);
      }
    }
  }
}

TEST(ValueModel, CopiesAreIndependent) {
  Mapping inner;
  inner.set(Value::string("a"), Value::sequence({Value::signedInt(1)}));
  Value original = Value::mapping(inner);
  Value copy = original;
  copy.asMapping().find(Value::string("a"))->asSequence().push_back(Value::signedInt(2));
  EXPECT_EQ(original.asMapping().find(Value::string("a"))->asSequence().size(), 1u);
  EXPECT_FALSE(copy == original);
}

// A tree stored in an Arena: a copy owns all its parts and outlives the
// Arena (the sanitizers see any part left behind), and it compares equal
// to the stored one, strings by content wherever they lie.
TEST(ValueModel, CopyOfAStoredTreeOwnsItsParts) {
  const std::string longText(40, 't');
  Value copy;
  Value ownedTwin;
  {
    Arena arena;
    auto* items = arena.make<Sequence>(&arena);
    items->push_back(Value::storedString(arena.store(longText)));
    items->push_back(Value::storedString("short"));
    auto* entries = arena.make<Mapping>(&arena);
    entries->set(Value::storedString(arena.store(longText + "key")), Value::storedSequence(items));
    const Value stored = Value::storedMapping(entries);
    copy = stored;
    ownedTwin = Value::mapping(Mapping());
    ownedTwin.asMapping().set(Value::string(longText + "key"),
                              Value::sequence({Value::string(longText), Value::string("short")}));
    EXPECT_TRUE(stored == ownedTwin);
    EXPECT_TRUE(Value::sameKey(entries->entries()[0].key, Value::string(longText + "key")));
  }
  EXPECT_TRUE(copy == ownedTwin);
  EXPECT_EQ(copy.asMapping().find(Value::string(longText + "key"))->asSequence()[0].asString(), longText);
}

// Moving a mapping into one with another resource moves its entries over
// and keeps its index working.
TEST(ValueModel, MappingMovedAcrossResourcesKeepsItsEntries) {
  Arena arena;
  Mapping stored(&arena);
  for (int i = 0; i < 40; ++i) stored.set(Value::signedInt(i), Value::string(std::string(20, 'a' + i % 26)));
  Mapping owned;
  owned = std::move(stored);
  ASSERT_EQ(owned.size(), 40u);
  EXPECT_EQ(owned.find(Value::signedInt(39))->asString(), std::string(20, 'a' + 39 % 26));
  owned.set(Value::signedInt(40), Value::null());
  EXPECT_EQ(owned.size(), 41u);
}

TEST(SettingsMapping, NullBecomesAMappingWhenSet) {
  SettingsMapping settings;
  settings.makeNull();
  EXPECT_TRUE(settings.isNull());
  settings.set("pipeline.workers", Value::signedInt(4));
  EXPECT_FALSE(settings.isNull());
  EXPECT_EQ(settings.find("pipeline.workers")->asSigned(), 4);
}

}  // namespace
}  // namespace document
