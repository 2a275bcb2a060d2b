// Values of the shape of the generated settings files, built in code, so
// that the writer can be measured whatever state the reader is in.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "document/value.h"

namespace bench {

using document::Mapping;
using document::Value;

// Visits 0 .. count-1 out of order, so that sorted input does not flatter
// the key sort. 7919 is prime and divides none of the counts used.
inline int scrambled(int i, int count) { return static_cast<int>((static_cast<std::int64_t>(i) * 7919) % count); }

inline Value str(std::string s) { return Value::string(std::move(s)); }

// The Values that bench/gen_settings.py with `count` entries reads into,
// built in the file's order (as the reader builds them, and sorted already)
// or in scrambled order.
inline document::SettingsMapping settingsMapping(int count, bool inFileOrder) {
  document::SettingsMapping settings;
  for (int j = 0; j < count; ++j) {
    const int i = inFileOrder ? j : scrambled(j, count);
    const std::string n = std::to_string(i);
    Mapping batch;
    batch.set(str("size"), Value::signedInt(125 + i % 7));
    batch.set(str("delay"), Value::signedInt(50 + i % 3));
    document::Sequence tags;
    for (int t = 0; t < 3; ++t) tags.push_back(str("tag" + std::to_string(t) + "-" + std::to_string(i % 13)));
    Mapping entry;
    entry.set(str("id"), str("main-" + n));
    entry.set(str("workers"), Value::signedInt(i % 64));
    entry.set(str("batch"), Value::mapping(std::move(batch)));
    entry.set(str("ratio"), Value::floating(i / 7.0));
    entry.set(str("enabled"), Value::boolean(i % 2 != 0));
    entry.set(str("path"), str("/var/lib/pipeline/" + n + "/data"));
    entry.set(str("host"), str("10.0." + std::to_string(i % 256) + "." + std::to_string((i * 7) % 256) + ":9600"));
    entry.set(str("note"),
              str("it's entry " + n + " of the generated file, with some words to fold over the line width limit"));
    entry.set(str("tags"), Value::sequence(std::move(tags)));
    entry.set(str("script"), str("echo start " + n + "\nexit 0\n"));
    std::array<char, 32> name{};
    std::snprintf(name.data(), name.size(), "pipeline_%06d", i);
    settings.set(name.data(), Value::mapping(std::move(entry)));
  }
  return settings;
}

}  // namespace bench
