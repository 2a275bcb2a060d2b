// Replays the committed fuzz corpus (the seeds, and every input that once
// made a target fail) through the targets' own checks, so that those cases
// stay in the ordinary test run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

// One corpus file held in memory; the name serves only to identify the input in a failure message.
struct Input {
  std::string name;
  std::string bytes;
};

// Every file under fuzz/corpus/, each target's directory alike: every check
// takes any bytes, so each input serves all of them.
const std::vector<Input>& corpus() {
  // A function-local static, so the directory is walked once, on first use, and each target's test
  // then shares the same loaded inputs.
  static const std::vector<Input> inputs = [] {
    std::vector<Input> found;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VARSMITH_SOURCE_DIR) / "fuzz" / "corpus")) {
      // The recursive walk also yields the per-target directories themselves, which have no bytes
      // to load.
      if (!entry.is_regular_file()) continue;
      // The string gets its full length before the read, so zero bytes inside an input are kept
      // rather than ending it.
      std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
      std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // The directory name goes in front because files of different targets may share a file name.
      found.push_back(
          {entry.path().parent_path().filename().string() + "/" + entry.path().filename().string(), std::move(bytes)});
    }
    return found;
  }();
  return inputs;
}

struct Target {
  const char* name;
  // Returns an empty string when the property holds; any other text counts as a failure and shows
  // up in the report.
  std::string (*check)(std::string_view);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Target;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

// The result becomes the last part of the test's name, where GoogleTest accepts only letters,
// digits and underscores and needs each name to be unique: hence "line_parser", not "line-parser".
std::string targetName(const ::testing::TestParamInfo<Target>& target) { return target.param.name; }

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputKeepsTheProperty) {
  // With no inputs the loop below would pass without checking anything, so an empty corpus is a
  // failure.
  ASSERT_FALSE(corpus().empty()) << "no corpus under " << VARSMITH_SOURCE_DIR << "/fuzz/corpus";
  // EXPECT rather than ASSERT, so one failing input does not hide those after it.
  for (const Input& input : corpus()) EXPECT_EQ(GetParam().check(input.bytes), "") << input.name;
}

// A check runs over the corpus only if it is listed here, so a new target needs its own entry.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values(Target{"read", fuzzing::checkReader},
                                           Target{"line_parser", fuzzing::checkLineParser},
                                           Target{"round_trip", fuzzing::checkRoundTrip},
                                           Target{"env_value", fuzzing::checkEnvironmentEntry},
                                           Target{"shortcuts", fuzzing::checkShortcuts},
                                           Target{"written_form", fuzzing::checkWrittenForm}),
                         targetName);

using document::Value;

Value str(const char* s) { return Value::string(s); }
Value integer(std::int64_t i) { return Value::signedInt(i); }
Value real(double d) { return Value::floating(d); }
Value map(std::initializer_list<std::pair<Value, Value>> entries) {
  document::Mapping mapping;
  // Elements of an initializer list are const, so keys and values are copied; only the finished
  // mapping is moved.
  for (const auto& [key, value] : entries) mapping.set(key, value);
  return Value::mapping(std::move(mapping));
}

// The round trip's equality: looser than the writer's spellings allow and the
// fuzzer misses faults, stricter and it reports correct output.
TEST(SameAfterWriting, AcceptsExactlyTheFloatSpellingsThatReadAsIntegers) {
  // NaN differs from itself under ==, so the NaN rows hold only if the comparison treats it
  // specially.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    Value original;
    Value readBack;
    bool same;
  };
  // The relation has a direction: 1.0 may come back as 1, but 1 may not come back as 1.0. The
  // unsigned row uses 2^63, which a double holds exactly, so it differs by kind and not by
  // rounding. Keys 1 and 1.0 are both written as 1, so two entries may shrink to one holding "b",
  // while "c" belongs to neither.
  const Row rows[] = {
      {"1.0 reads back as 1", real(1.0), integer(1), true},
      {"-0.0 reads back as 0", real(-0.0), integer(0), true},
      {"NaN", real(nan), real(nan), true},
      {"a fraction", real(1.5), integer(1), false},
      {"an integer come back as a float", integer(1), real(1.0), false},
      {"an integer come back as a string", integer(1), str("1"), false},
      {"an unsigned come back as a float", Value::unsignedInt(9223372036854775808u), real(9223372036854775808.0),
       false},
      {"a float key come back as an integer key", map({{real(2.0), str("x")}}), map({{integer(2), str("x")}}), true},
      {"keys 1 and 1.0 fall together, the float's value winning", map({{integer(1), str("a")}, {real(1.0), str("b")}}),
       map({{integer(1), str("b")}}), true},
      {"keys 1 and 1.0 fallen together into a third value", map({{integer(1), str("a")}, {real(1.0), str("b")}}),
       map({{integer(1), str("c")}}), false},
      {"two NaN keys", map({{real(nan), str("a")}, {real(nan), str("b")}}),
       map({{real(nan), str("a")}, {real(nan), str("b")}}), true},
      {"a lost NaN key", map({{real(nan), str("a")}, {real(nan), str("b")}}), map({{real(nan), str("a")}}), false},
      {"a lost entry", map({{str("a"), integer(1)}, {str("b"), integer(2)}}), map({{str("a"), integer(1)}}), false},
      {"an added entry", map({{str("a"), integer(1)}}), map({{str("a"), integer(1)}, {str("b"), integer(2)}}), false},
      {"a nested difference", Value::sequence({map({{str("a"), real(1.0)}})}),
       Value::sequence({map({{str("a"), integer(2)}})}), false},
      {"a sequence come back shorter", Value::sequence({integer(1), integer(2)}), Value::sequence({integer(1)}), false},
  };
  // The original must be the first argument, as swapping the two would turn the first row's answer
  // around.
  for (const Row& row : rows) EXPECT_EQ(fuzzing::sameAfterWriting(row.original, row.readBack), row.same) << row.what;
}

}  // namespace
