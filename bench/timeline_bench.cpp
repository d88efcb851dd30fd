// Throughput of patching one class timeline of about 1 MB the way an install
// does: PatchCombinedTimelines, then the re-validation of the result
// (stripJSONC, then parseJSON). The parts are measured alone beside it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/json_reader.h"
#include "core/jsonc_normaliser.h"
#include "core/timeline_patch.h"
#include "tests/support/timeline_generator.h"

namespace {

constexpr std::size_t kFileBytes = 1 << 20;

// A realistic file that has an hth_dead to rewrite; without one the patch
// inserts instead, which is measured separately.
const bvl::testgen::GeneratedTimeline& timeline(bool withHthDead) {
  static const auto find = [](bool wanted) {
    for (std::uint32_t seed = 1;; ++seed) {
      auto file = bvl::testgen::generateRealisticTimeline(seed, kFileBytes);
      if ((file.hthDeadStart >= 0) == wanted) return file;
    }
  };
  static const auto kWith = find(true);
  static const auto kWithout = find(false);
  return withHthDead ? kWith : kWithout;
}

void reportBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PatchAndRevalidate(benchmark::State& state) {
  const std::string& text = timeline(state.range(0) != 0).text;
  for (auto _ : state) {
    auto patched = bvl::PatchCombinedTimelines(text, "paladin", "gold2");
    if (!patched) {
      state.SkipWithError(patched.error().message().c_str());
      break;
    }
    auto stripped = bvl::stripJSONC(*patched);
    if (!stripped) {
      state.SkipWithError(stripped.error().message().c_str());
      break;
    }
    auto parsed = bvl::parseJSON(*stripped);
    if (!parsed) {
      state.SkipWithError(parsed.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_PatchAndRevalidate)->ArgName("hth_dead")->Arg(1)->Arg(0);

void BM_PatchOnly(benchmark::State& state) {
  const std::string& text = timeline(state.range(0) != 0).text;
  for (auto _ : state) {
    auto patched = bvl::PatchCombinedTimelines(text, "paladin", "gold2");
    if (!patched) {
      state.SkipWithError(patched.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(patched);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_PatchOnly)->ArgName("hth_dead")->Arg(1)->Arg(0);

void BM_StripJSONC(benchmark::State& state) {
  const std::string& text = timeline(true).text;
  for (auto _ : state) {
    auto stripped = bvl::stripJSONC(text);
    if (!stripped) {
      state.SkipWithError(stripped.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(stripped);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_StripJSONC);

// The reader alone, on the same file already normalised.
void BM_ParseJSON(benchmark::State& state) {
  const auto stripped = bvl::stripJSONC(timeline(true).text);
  if (!stripped) {
    state.SkipWithError(stripped.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto parsed = bvl::parseJSON(*stripped);
    if (!parsed) {
      state.SkipWithError(parsed.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(parsed);
  }
  reportBytes(state, stripped->size());
}
BENCHMARK(BM_ParseJSON);

}  // namespace

BENCHMARK_MAIN();
