// Replays the committed fuzz corpus (the seeds, and every input that once
// made a target fail) through the targets' own checks, so that those cases
// stay in the ordinary test run.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

struct Input {
  std::string name;
  std::string bytes;
};

// Every file under fuzz/corpus/, each target's directory alike: every check
// takes any bytes, so each input serves all of them.
const std::vector<Input>& corpus() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> found;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VARSMITH_SOURCE_DIR) / "fuzz" / "corpus")) {
      if (!entry.is_regular_file()) continue;
      std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
      std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      found.push_back({entry.path().parent_path().filename().string() + "/" + entry.path().filename().string(),
                       std::move(bytes)});
    }
    return found;
  }();
  return inputs;
}

struct Target {
  const char* name;
  std::string (*check)(std::string_view);
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

std::string targetName(const ::testing::TestParamInfo<Target>& target) { return target.param.name; }

class FuzzCorpus : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryInputKeepsTheProperty) {
  ASSERT_FALSE(corpus().empty()) << "no corpus under " << VARSMITH_SOURCE_DIR << "/fuzz/corpus";
  for (const Input& input : corpus()) EXPECT_EQ(GetParam().check(input.bytes), "") << input.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values(Target{"read", fuzzing::checkReader},
                                           Target{"round_trip", fuzzing::checkRoundTrip},
                                           Target{"env_value", fuzzing::checkEnvironmentEntry}),
                         targetName);

}  // namespace
