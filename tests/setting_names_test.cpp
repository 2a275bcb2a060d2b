/*
 * Checks that a variable name finds its setting when the two differ only in case, dots and
 * underscores. A table of spellings runs through normalizeSetting, which gives either a catalogue
 * name or an error quoting the input. The catalogue then goes through it in two spellings, and its
 * squashed forms are gathered in a set to show that no two entries collide. squashSetting is also
 * tested alone, so a wrong fold shows apart from a wrong match.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "varsmith/setting_names.h"

namespace varsmith {
namespace {

struct NameCase {
  // A std::string with a given length can hold a NUL byte, which one of the failing rows needs.
  std::string variable;
  std::string setting;  // empty: no match
};

// Spellings that must (or must not) denote a setting; U+212A and U+0130 are
// the only non-ASCII characters whose lower case is an ASCII letter.
const NameCase kNameCases[] = {
    {"PIPELINE_WORKERS", "pipeline.workers"},
    {"pipeline.workers", "pipeline.workers"},
    {"Pipeline.Workers", "pipeline.workers"},
    {"PIPELINEWORKERS", "pipeline.workers"},
    {"PIPE_LINE_WORKERS", "pipeline.workers"},
    {"_PIPELINE__WORKERS_", "pipeline.workers"},
    {"p.i.p.e.l.i.n.e.w.o.r.k.e.r.s", "pipeline.workers"},
    {"._PIPELINE_.WORKERS._", "pipeline.workers"},
    {"DEAD_LETTER_QUEUE_MAX_BYTES", "dead_letter_queue.max_bytes"},
    {"PATH_DEAD_LETTER_QUEUE", "path.dead_letter_queue"},
    {"CONFIG_TEST_AND_EXIT", "config.test_and_exit"},
    {"KELVANE_MONITORING_TARNHOLD_SSL_TRUSTSTORE_PATH", "kelvane.monitoring.tarnhold.ssl.truststore.path"},
    {"KELVANE_MANAGEMENT_VESSARY_POLL_INTERVAL", "kelvane.management.vessary.poll_interval"},
    {"MODULES", "modules"},
    {"LOG_LEVEL", "log.level"},
    {"NODE_NAME", "node.name"},
    {"HTTP_PORT", "http.port"},
    {"QUEUE_CHEC\xE2\x84\xAA" "POINT_AC\xE2\x84\xAAS", "queue.checkpoint.acks"},
    {"PIPELINE_\xC4\xB0" "D", "pipeline.id"},
    {"pipeline.\xC4\xB0" "d", "pipeline.id"},
    // Failures.
    {"PATH", ""},
    {"HOME", ""},
    {"HOSTNAME", ""},
    {"PIPELINE", ""},
    {"", ""},
    {"._", ""},
    {"PIPELINE-WORKERS", ""},
    {"PIPELINE WORKERS", ""},
    {"PIPELINE_WORKERS2", ""},
    {"PIPELINE_WORKERSS", ""},
    {"IPELINE_WORKERS", ""},
    {"PIPELINE_WORKERS\n", ""},
    {std::string("PIPELINE_WORKERS\0", 17), ""},
    {"PIPELINE_WORKER\xC3\x9F", ""},  // U+00DF
    {"P\xC3\x8DPELINE_WORKERS", ""},  // U+00CD has a lower case, but not an ASCII one
    {"QUEUE_CHEC\xE2\x84" "POINT_ACKS", ""},  // a cut Kelvin sign
    {"PIPELINE_\xC4" "D", ""},
    {"PIPELINE_WORKERS\xFF", ""},
    {"\xEF\xBB\xBFPIPELINE_WORKERS", ""},  // a byte-order mark is a character like any other
};

TEST(NormalizeSetting, SpellingsAndFailures) {
  for (const NameCase& c : kNameCases) {
    const SettingMatch match = normalizeSetting(c.variable);
    if (c.setting.empty()) {
      // A failure leaves the name empty and quotes the variable byte for byte, so the row with a
      // NUL expects that NUL in the error too.
      EXPECT_FALSE(match.ok()) << c.variable;
      EXPECT_EQ(match.name, "") << c.variable;
      EXPECT_EQ(match.error, "Invalid setting: " + c.variable);
    } else {
      EXPECT_TRUE(match.ok()) << c.variable << ": " << match.error;
      EXPECT_EQ(match.name, c.setting) << c.variable;
      EXPECT_EQ(match.error, "");
    }
  }
}

TEST(NormalizeSetting, ErrorKeepsTheNameUnsquashed) {
  EXPECT_EQ(normalizeSetting("PATH").error, "Invalid setting: PATH");
  EXPECT_EQ(normalizeSetting("").error, "Invalid setting: ");
  // Squashed, this name would be myoddname; the error must show it as it was given.
  EXPECT_EQ(normalizeSetting("My.Odd_Name").error, "Invalid setting: My.Odd_Name");
}

// Spells a setting as an environment variable: queue.max_bytes becomes QUEUE_MAX_BYTES. Dots and
// underscores end up the same, so the way back needs the catalogue.
std::string upperUnderscored(std::string_view setting) {
  std::string name;
  for (char c : setting) {
    name += c == '.' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return name;
}

TEST(NormalizeSetting, EveryEntryOfTheCatalogue) {
  std::set<std::string> squashedForms;
  for (std::string_view entry : kValidSettings) {
    ASSERT_FALSE(entry.empty());
    for (char c : entry) ASSERT_TRUE((c >= 'a' && c <= 'z') || c == '.' || c == '_') << entry;
    EXPECT_EQ(normalizeSetting(entry).name, entry);
    EXPECT_EQ(normalizeSetting(upperUnderscored(entry)).name, entry);
    // insert reports false for a form already in the set: a.b_c and a_b.c would both squash to
    // abc, leaving the match ambiguous.
    EXPECT_TRUE(squashedForms.insert(squashSetting(entry)).second) << "squashes like another entry: " << entry;
  }
  // These pin the catalogue's order: an entry added before index 31 moves modules and fails here,
  // even if all entries still match.
  EXPECT_EQ(kValidSettings.front(), "node.name");
  EXPECT_EQ(kValidSettings[31], "modules");
  EXPECT_EQ(kValidSettings.back(), "cloud.auth");
}

// Digits, hyphens and spaces are kept, which is why PIPELINE-WORKERS and PIPELINE_WORKERS2 match
// nothing above. The five bytes of U+212A and U+0130 shrink to the two letters ki.
TEST(SquashSetting, FoldsCaseAndDropsDotsAndUnderscores) {
  const std::pair<std::string, std::string> cases[] = {
      {"dead_letter_queue.max_bytes", "deadletterqueuemaxbytes"},
      {"modules", "modules"},
      {"PIPELINE_WORKERS", "pipelineworkers"},
      {"", ""},
      {"._._", ""},
      {"A-B C9", "a-b c9"},
      {"\xE2\x84\xAA\xC4\xB0", "ki"},
      {"X\xFF\xC3\x9F", "x\xFF\xC3\x9F"},  // other bytes stay as they are
  };
  for (const auto& [name, squashed] : cases) EXPECT_EQ(squashSetting(name), squashed) << name;
}

}  // namespace
}  // namespace varsmith
