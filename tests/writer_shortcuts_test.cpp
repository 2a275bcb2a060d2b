// The writer's shortcuts against its general rules: the committed fuzz
// corpus through the writer fuzz target's own check. Every target's inputs
// serve, since the check takes any bytes; the writer target's own seeds hold
// the texts at the edges of each shortcut.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fuzz/writer_checks.h"

namespace {

namespace fs = std::filesystem;

TEST(WriterShortcuts, EveryCorpusInputGivesWhatTheGeneralRulesGive) {
  std::size_t inputs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(VARSMITH_SOURCE_DIR) / "fuzz" / "corpus")) {
    if (!entry.is_regular_file()) continue;
    std::string bytes(static_cast<std::size_t>(entry.file_size()), '\0');
    std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(fuzzing::checkWriterShortcuts(bytes), "") << entry.path();
    ++inputs;
  }
  EXPECT_NE(inputs, 0u) << "no corpus under " << VARSMITH_SOURCE_DIR << "/fuzz/corpus";
}

}  // namespace
