// The environment block as the run reads it.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "varsmith/environment.h"

namespace varsmith {
namespace {

// Entries keep block order. The first "=" splits name from value, so "LOG_LEVEL=a=b" yields "a=b",
// and the first entry of a name wins over "LOG_LEVEL=second". "NOEQUALS" is dropped without
// claiming its name, so "NOEQUALS=later" still counts.
TEST(EnvironmentBlock, OrderEmptyEntriesDuplicatesAndEntriesWithoutEquals) {
  const char* const block[] = {"LOG_LEVEL=a=b", "", "NOEQUALS", "PIPELINE_WORKERS=", "LOG_LEVEL=second",
                               "=anonymous", "log.level=other", "NOEQUALS=later", nullptr};
  const std::vector<EnvironmentEntry> entries = environmentEntries(block);
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"LOG_LEVEL", "a=b"}, {"PIPELINE_WORKERS", ""}, {"", "anonymous"},
      {"log.level", "other"}, {"NOEQUALS", "later"}};
  // Stops the test on a length mismatch, since the loop indexes both lists.
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].value, expected[i].second);
  }
  EXPECT_TRUE(environmentEntries(nullptr).empty());
}

}  // namespace
}  // namespace varsmith
