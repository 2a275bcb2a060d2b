#include <cmath>
#include <limits>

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

TEST(MappingKeys, ZerosAreOneKeyAndNanIsNeverFound) {
  Mapping m;
  m.set(Value::floating(0.0), Value::signedInt(1));
  m.set(Value::floating(-0.0), Value::signedInt(2));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.find(Value::floating(0.0))->asSigned(), 2);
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

TEST(ValueModel, CopiesAreIndependent) {
  Mapping inner;
  inner.set(Value::string("a"), Value::sequence({Value::signedInt(1)}));
  Value original = Value::mapping(inner);
  Value copy = original;
  copy.asMapping().find(Value::string("a"))->asSequence().push_back(Value::signedInt(2));
  EXPECT_EQ(original.asMapping().find(Value::string("a"))->asSequence().size(), 1u);
  EXPECT_FALSE(copy == original);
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
