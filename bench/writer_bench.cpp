// Micro-benchmarks of the writer alone, on Values built in code so that they
// measure nothing of the reader: a settings-shaped document, one flat mapping
// of many keys, and the key sort by itself. Throughput shows as bytes per
// second of the text written.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "document/key_order.h"
#include "document/value.h"
#include "document/writer.h"

namespace {

using document::Mapping;
using document::Value;

// Visits 0 .. count-1 out of order, so that sorted input does not flatter
// the key sort. 7919 is prime and divides none of the counts used.
int scrambled(int i, int count) { return static_cast<int>((static_cast<std::int64_t>(i) * 7919) % count); }

Value str(std::string s) { return Value::string(std::move(s)); }

// The Values that bench/gen_settings.py with `count` entries reads into,
// built in the file's order (as the reader builds them, and sorted already)
// or in scrambled order.
document::SettingsMapping settingsMapping(int count, bool inFileOrder) {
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

// One mapping of `count` keys such as "pipeline.section123.key_45", in
// scrambled order, each holding a short string.
Mapping sectionedKeys(int count) {
  Mapping flat;
  flat.reserve(static_cast<std::size_t>(count));
  std::array<char, 64> key{};
  for (int j = 0; j < count; ++j) {
    const int k = scrambled(j, count);
    std::snprintf(key.data(), key.size(), "pipeline.section%d.key_%d", k % 1000, k / 1000);
    flat.set(str(key.data()), str("value " + std::to_string(k)));
  }
  return flat;
}

template <typename Root>
void measureWriter(benchmark::State& state, const Root& root) {
  std::size_t written = 0;
  for (auto _ : state) {
    auto output = document::writeDocumentText(root);
    if (!output) {
      state.SkipWithError("the writer refused the mapping");
      break;
    }
    written = output.value().size();
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void BM_WriterSettings(benchmark::State& state) {
  measureWriter(state, settingsMapping(static_cast<int>(state.range(0)), true));
}

void BM_WriterSettingsScrambled(benchmark::State& state) {
  measureWriter(state, settingsMapping(static_cast<int>(state.range(0)), false));
}

void BM_WriterFlatKeys(benchmark::State& state) { measureWriter(state, sectionedKeys(static_cast<int>(state.range(0)))); }

// One mapping of keys such as "setting.62.key_0007919": zero-padded digit
// runs under a shared prefix, visited out of place in key order.
void BM_WriterZeroPaddedKeys(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Mapping flat;
  flat.reserve(static_cast<std::size_t>(count));
  std::array<char, 64> key{};
  for (int j = 0; j < count; ++j) {
    const int k = scrambled(j, count);
    std::snprintf(key.data(), key.size(), "setting.%d.key_%07d", k % 97, k);
    flat.set(str(key.data()), str("value " + std::to_string(k)));
  }
  measureWriter(state, flat);
}

void BM_SortKeys(benchmark::State& state) {
  const Mapping keys = sectionedKeys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto order = document::sortedEntryOrder(keys);
    benchmark::DoNotOptimize(order);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// 27000 entries write about 11 MB.
BENCHMARK(BM_WriterSettings)->Arg(2700)->Arg(27000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterSettingsScrambled)->Arg(27000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterFlatKeys)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriterZeroPaddedKeys)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortKeys)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
