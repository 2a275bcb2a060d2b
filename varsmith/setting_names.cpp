#include "varsmith/setting_names.h"

#include "document/message_format.h"
#include "varsmith/messages.h"

// The catalogue in its fixed order, and the folding that makes variable names
// such as PIPELINE_WORKERS and pipeline.workers denote the same setting.
namespace varsmith {

const std::array<std::string_view, kSettingCount> kValidSettings{
    "node.name",
    "path.data",
    "pipeline.id",
    "pipeline.workers",
    "pipeline.output.workers",
    "pipeline.batch.size",
    "pipeline.batch.delay",
    "pipeline.unsafe_shutdown",
    "path.config",
    "config.string",
    "config.test_and_exit",
    "config.reload.automatic",
    "config.reload.interval",
    "config.debug",
    "config.support_escapes",
    "queue.type",
    "path.queue",
    "queue.page_capacity",
    "queue.max_events",
    "queue.max_bytes",
    "queue.checkpoint.acks",
    "queue.checkpoint.writes",
    "queue.checkpoint.interval",
    "queue.drain",
    "dead_letter_queue.enable",
    "dead_letter_queue.max_bytes",
    "path.dead_letter_queue",
    "http.host",
    "http.port",
    "log.level",
    "log.format",
    "modules",
    "path.logs",
    "path.plugins",
    "kelvane.monitoring.enabled",
    "kelvane.monitoring.collection.interval",
    "kelvane.monitoring.tarnhold.url",
    "kelvane.monitoring.tarnhold.username",
    "kelvane.monitoring.tarnhold.password",
    "kelvane.monitoring.tarnhold.ssl.ca",
    "kelvane.monitoring.tarnhold.ssl.truststore.path",
    "kelvane.monitoring.tarnhold.ssl.truststore.password",
    "kelvane.monitoring.tarnhold.ssl.keystore.path",
    "kelvane.monitoring.tarnhold.ssl.keystore.password",
    "kelvane.management.enabled",
    "kelvane.management.vessary.poll_interval",
    "kelvane.management.pipeline.id",
    "kelvane.management.tarnhold.url",
    "kelvane.management.tarnhold.username",
    "kelvane.management.tarnhold.password",
    "kelvane.management.tarnhold.ssl.ca",
    "kelvane.management.tarnhold.ssl.truststore.path",
    "kelvane.management.tarnhold.ssl.truststore.password",
    "kelvane.management.tarnhold.ssl.keystore.path",
    "kelvane.management.tarnhold.ssl.keystore.password",
    "cloud.id",
    "cloud.auth",
};

namespace {

// The UTF-8 forms of the only two non-ASCII characters whose lower case is
// ASCII: LATIN CAPITAL LETTER I WITH DOT ABOVE and KELVIN SIGN. The case of
// any other character cannot bring a name closer to an entry, whose squashed
// forms are ASCII letters only, so such characters are kept as they are.
constexpr std::string_view kCapitalIWithDot = "\xC4\xB0";
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

bool isDropped(char c) { return c == '.' || c == '_'; }

// Compares a squashed name with the squashed form of a catalogue entry,
// skipping the entry's dots and underscores as it goes.
bool equalsSquashedEntry(std::string_view squashed, std::string_view entry) {
  std::size_t at = 0;
  for (char c : entry) {
    if (isDropped(c)) continue;
    if (at == squashed.size() || squashed[at] != c) return false;
    ++at;
  }
  return at == squashed.size();
}

}  // namespace

std::string squashSetting(std::string_view setting) {
  std::string squashed;
  squashed.reserve(setting.size());
  std::size_t at = 0;
  while (at < setting.size()) {
    const std::string_view rest = setting.substr(at);
    if (rest.starts_with(kCapitalIWithDot)) {
      squashed += 'i';
      at += kCapitalIWithDot.size();
      continue;
    }
    if (rest.starts_with(kKelvinSign)) {
      squashed += 'k';
      at += kKelvinSign.size();
      continue;
    }
    const char c = setting[at++];
    if (isDropped(c)) continue;
    squashed += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return squashed;
}

SettingMatch normalizeSetting(std::string_view setting) {
  const std::string squashed = squashSetting(setting);
  for (std::string_view entry : kValidSettings) {
    if (equalsSquashedEntry(squashed, entry)) return SettingMatch{std::string(entry), ""};
  }
  return SettingMatch{"", document::fillMessage(messages::kInvalidSetting, {setting})};
}

}  // namespace varsmith
