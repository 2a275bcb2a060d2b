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
#include "bench/settings_values.h"

namespace {

using bench::scrambled;
using bench::settingsMapping;
using bench::str;
using document::Mapping;
using document::Value;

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
    auto output = document::writeDocument(root);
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
BENCHMARK(BM_SortKeys)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
