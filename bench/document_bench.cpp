// Micro-benchmarks of the reader on generated settings-like text: the syntax
// stages alone, the line parser that stands in for them on such text, the
// whole reader and scalar resolution (the writer has
// writer_bench). Throughput shows as bytes per second of the text read.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "document/parser.h"
#include "document/problem.h"
#include "document/read_document.h"
#include "document/resolver.h"
#include "document/line_parser.h"
#include "document/value.h"

namespace {

// The shape of bench/gen_settings.py: `count` pipeline entries.
std::string settingsText(int count) {
  // The text opens with one comment line, and each entry then adds one top-level key whose block
  // holds plain, quoted, flow, sequence and literal values.
  std::string out = "# generated settings\n";
  std::array<char, 256> buffer{};
  for (int i = 0; i < count; ++i) {
    const int written = std::snprintf(
        buffer.data(), buffer.size(),
        "pipeline_%06d:\n  id: main-%d\n  workers: %d\n  batch: {size: %d, delay: %d}\n"
        "  ratio: %.6f\n  enabled: %s\n  path: /var/lib/pipeline/%d/data\n"
        "  host: \"10.0.%d.%d:9600\"\n",
        i, i, i % 64, 125 + i % 7, 50 + i % 3, i / 7.0, i % 2 != 0 ? "true" : "no", i, i % 256,
        (i * 7) % 256);
    // snprintf returns the length the whole text needs, even when it cuts it, so this append
    // relies on the piece fitting the 256 bytes. At the largest count registered below, either
    // piece stays under 200, but both together would not fit, hence two calls. Recheck this when
    // lengthening a format.
    out.append(buffer.data(), static_cast<std::size_t>(written));
    // The doubled quote inside the single-quoted note stands for one apostrophe, and the "|" block
    // keeps its two script lines with their line breaks.
    const int rest = std::snprintf(
        buffer.data(), buffer.size(),
        "  note: 'it''s entry %d of the generated file, with some words to fold over the line "
        "width limit'\n  tags:\n  - tag0-%d\n  - tag1-%d\n  - tag2-%d\n"
        "  script: |\n    echo start %d\n    exit 0\n",
        i, i % 13, i % 13, i % 13, i);
    out.append(buffer.data(), static_cast<std::size_t>(rest));
  }
  return out;
}

// A benchmark whose workload is refused measures nothing: it is reported as
// an error with the reader's message instead of a meaningless rate.
bool skipIfRefused(benchmark::State& state, const document::Status& status) {
  if (status) return false;
  // SkipWithError does not leave the calling function, so callers must return as soon as this
  // gives true.
  state.SkipWithError(("workload refused: " + document::readerMessage(status.problem())).c_str());
  return true;
}

// Drives a fresh Parser to the end of the stream. The count includes the StreamEnd event itself;
// on a problem it holds the events delivered before it.
document::Status pullAllEvents(std::string_view text, std::size_t& events) {
  document::Parser parser(text);
  events = 0;
  for (;;) {
    auto event = parser.next();
    if (!event) return event.problem();
    ++events;
    if (event.value().kind == document::EventKind::StreamEnd) return document::Status::success();
  }
}

void BM_SyntaxStages(benchmark::State& state) {
  const std::string text = settingsText(static_cast<int>(state.range(0)));
  std::size_t events = 0;
  // One untimed pass proves the text readable and fills in the event count, which is then known
  // before the timed loop starts.
  if (skipIfRefused(state, pullAllEvents(text, events))) return;
  for (auto _ : state) {
    // The status goes through DoNotOptimize so that the parse cannot be dropped as unused work.
    benchmark::DoNotOptimize(pullAllEvents(text, events));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["events"] = static_cast<double>(events);
}

// False when the line parser declines the text.
bool pullAllLineParserEvents(std::string_view text, std::size_t& events) {
  // The line parser pushes its events into a sink, where Parser has them pulled, so counting needs
  // this small class. Each event is marked as used to keep its construction in the measurement.
  struct Count final : document::EventSink {
    std::size_t events = 0;
    void take(const document::Event& event) override {
      benchmark::DoNotOptimize(event);
      ++events;
    }
  } count;
  const bool read = document::LineParser(text).parse(count);
  // Copied out even when the parser declines, so the count then covers just the events taken up to
  // that point.
  events = count.events;
  return read;
}

void BM_LineParser(benchmark::State& state) {
  const std::string text = settingsText(static_cast<int>(state.range(0)));
  std::size_t events = 0;
  // A declined text is no Problem with a message, so skipIfRefused does not apply and a fixed text
  // is reported.
  if (!pullAllLineParserEvents(text, events)) {
    state.SkipWithError("workload declined by the line parser");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(pullAllLineParserEvents(text, events));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["events"] = static_cast<double>(events);
}

void BM_ReadSettings(benchmark::State& state) {
  const std::string text = settingsText(static_cast<int>(state.range(0)));
  {
    // The trial read has its own scope, so its tree is gone before timing begins.
    document::SettingsMapping settings;
    if (skipIfRefused(state, document::readDocument(text, settings))) return;
  }
  for (auto _ : state) {
    // A new mapping per iteration keeps one read from filling the result of the last. Its
    // destruction falls inside the loop and is therefore timed too.
    document::SettingsMapping settings;
    benchmark::DoNotOptimize(document::readDocument(text, settings));
    // Makes the compiler treat the tree's memory as observed, so writes to it cannot be left out.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Plain texts as they appear in settings files, most of them resolving to
// something other than a string.
constexpr std::array<std::string_view, 26> kPlainTexts = {
    "8",        "2055",       "-31",          "0x1F",      "0755",          "1.5",
    "0.142857", "1e+3",       "true",         "no",        "~",             "null",
    "",         "main-42",    "/var/lib/pipeline", "10.0.1.7:9600", "2001-12-14",
    "persisted", "1gb",       "3s",           "127.0.0.1", "info",          ".inf",
    "tag0-1",   "9223372036854775808", "config.reload.automatic",
};

// Sums the lengths for the byte rate. The empty text adds nothing here but still counts as an
// item.
std::int64_t plainTextBytes() {
  std::size_t bytes = 0;
  for (std::string_view text : kPlainTexts) bytes += text.size();
  return static_cast<std::int64_t>(bytes);
}

void BM_ResolveScalar(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view text : kPlainTexts) {
      auto resolved = document::resolveScalar({}, text);
      benchmark::DoNotOptimize(resolved);
    }
  }
  // One iteration resolves the whole table, so items are iterations times 26 and the item rate is
  // per scalar, not per pass.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPlainTexts.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * plainTextBytes());
}

// Uses the same texts and counters as BM_ResolveScalar, so the rates of finding just the tag and
// of resolving the scalar compare directly.
void BM_ResolvedTagOfPlain(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view text : kPlainTexts) benchmark::DoNotOptimize(document::resolvedTagOfPlain(text));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPlainTexts.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * plainTextBytes());
}

}  // namespace

// Counts of pipeline entries: about 0.1, 1 and 10 MB of text.
BENCHMARK(BM_SyntaxStages)->Arg(270)->Arg(2700)->Arg(27000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineParser)->Arg(270)->Arg(2700)->Arg(27000)->Unit(benchmark::kMillisecond);
// The three document benchmarks share their sizes so that their rates can be set side by side; a
// changed size belongs in all three.
BENCHMARK(BM_ReadSettings)->Arg(270)->Arg(2700)->Arg(27000)->Unit(benchmark::kMillisecond);
// The scalar benchmarks take no Arg because they never read state.range.
BENCHMARK(BM_ResolveScalar);
BENCHMARK(BM_ResolvedTagOfPlain);

BENCHMARK_MAIN();
