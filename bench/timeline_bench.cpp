// Throughput of patching one class timeline the way an install does:
// PatchCombinedTimelinesValidated, the patch and the re-validation of its
// result in one pass, on four shapes of file (bench/timeline_shapes.h).
// Beside it in the same run: the two passes it replaced
// (PatchCombinedTimelines, then validateJSONC), the re-validation those
// replaced (stripJSONC, then the tree-building parseJSON), the parts alone,
// and RapidJSON doing the job the usual way: parse with comments and
// trailing commas, replace hth_dead, write the whole document back. Last, the
// status bar's reading of the pillars in one timeline, beside the tree-building
// reading it replaced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/rapidjson_patch.h"
#include "bench/timeline_shapes.h"
#include "core/text/json_reader.h"
#include "core/text/json_validate.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/timeline_patch.h"
#include "core/text/timeline_pillars.h"
#include "tests/support/legacy_pillars.h"

namespace {

using bvl::bench::timelineShapes;

const std::string& shapeText(benchmark::State& state) {
  const auto& shape =
      timelineShapes().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(shape.name);
  return shape.text;
}

void reportBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void everyShape(benchmark::internal::Benchmark* bench) {
  bench->ArgName("shape");
  for (std::size_t i = 0; i < timelineShapes().size(); ++i) {
    bench->Arg(static_cast<std::int64_t>(i));
  }
}

template <class T>
bool ok(benchmark::State& state, const T& result) {
  if (!result) state.SkipWithError(result.error().message().c_str());
  return result.has_value();
}

void patchAndValidate(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto patched = bvl::PatchCombinedTimelines(text, "paladin", "gold2");
    if (!ok(state, patched)) break;
    const auto valid = bvl::validateJSONC(*patched);
    if (!valid) {
      state.SkipWithError(valid.error().error.message().c_str());
      break;
    }
    benchmark::DoNotOptimize(patched);
  }
  reportBytes(state, text.size());
}

void patchValidated(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto patched =
        bvl::PatchCombinedTimelinesValidated(text, "paladin", "gold2");
    if (!patched) {
      state.SkipWithError("the patch or its validation failed");
      break;
    }
    benchmark::DoNotOptimize(patched);
  }
  reportBytes(state, text.size());
}

// What an install does now: the patch and the validation in one pass.
void BM_PatchValidatedOnePass(benchmark::State& state) {
  patchValidated(state, shapeText(state));
}
BENCHMARK(BM_PatchValidatedOnePass)->Apply(everyShape);

// Without hth_dead the patch inserts a new one.
void BM_PatchValidatedOnePassInserting(benchmark::State& state) {
  patchValidated(state, bvl::bench::timelineWithoutHthDead());
}
BENCHMARK(BM_PatchValidatedOnePassInserting);

// Before: the patch, then validateJSONC over its result.
void BM_PatchAndValidate(benchmark::State& state) {
  patchAndValidate(state, shapeText(state));
}
BENCHMARK(BM_PatchAndValidate)->Apply(everyShape);

void BM_PatchAndValidateInserting(benchmark::State& state) {
  patchAndValidate(state, bvl::bench::timelineWithoutHthDead());
}
BENCHMARK(BM_PatchAndValidateInserting);

// What an install did before: the stripped copy, then the whole tree.
void BM_PatchStripParse(benchmark::State& state) {
  const std::string& text = shapeText(state);
  for (auto _ : state) {
    auto patched = bvl::PatchCombinedTimelines(text, "paladin", "gold2");
    if (!ok(state, patched)) break;
    auto stripped = bvl::stripJSONC(*patched);
    if (!ok(state, stripped)) break;
    auto parsed = bvl::parseJSON(*stripped);
    if (!ok(state, parsed)) break;
    benchmark::DoNotOptimize(parsed);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_PatchStripParse)->Apply(everyShape);

// The usual way with a DOM library, RapidJSON as its headers come and with
// its SSE2 white-space skipping. The new hth_dead is written once outside
// the loop and only parsed into the document, which spares RapidJSON the
// rewriting that the patch does.
template <auto kReplace>
void rapidjson(benchmark::State& state) {
  const std::string& text = shapeText(state);
  const auto newHthDead = bvl::newHthDeadObject("gold2");
  if (!ok(state, newHthDead)) return;
  for (auto _ : state) {
    const std::size_t written = kReplace(text, *newHthDead);
    if (written == 0) {
      state.SkipWithError("RapidJSON refused the text");
      break;
    }
    benchmark::DoNotOptimize(written);
  }
  reportBytes(state, text.size());
}

void BM_RapidJSONParseReplaceWrite(benchmark::State& state) {
  rapidjson<bvl::bench::rapidjsonReplaceHthDead>(state);
}
BENCHMARK(BM_RapidJSONParseReplaceWrite)->Apply(everyShape);

void BM_RapidJSONSse2ParseReplaceWrite(benchmark::State& state) {
  rapidjson<bvl::bench::rapidjsonSse2ReplaceHthDead>(state);
}
BENCHMARK(BM_RapidJSONSse2ParseReplaceWrite)->Apply(everyShape);

void BM_PatchOnly(benchmark::State& state) {
  const std::string& text = shapeText(state);
  for (auto _ : state) {
    auto patched = bvl::PatchCombinedTimelines(text, "paladin", "gold2");
    if (!ok(state, patched)) break;
    benchmark::DoNotOptimize(patched);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_PatchOnly)->Apply(everyShape);

void BM_ValidateJSONC(benchmark::State& state) {
  const std::string& text = shapeText(state);
  for (auto _ : state) {
    const auto valid = bvl::validateJSONC(text);
    if (!valid) {
      state.SkipWithError(valid.error().error.message().c_str());
      break;
    }
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_ValidateJSONC)->Apply(everyShape);

// The validator's pass inside the one pass, with each set of instructions
// it can classify bytes with (0 baseline, 1 AVX2), side by side in one run.
void BM_ValidateNoting(benchmark::State& state) {
  const std::string& text = shapeText(state);
  const auto with =
      static_cast<bvl::json_validate_detail::BlockInstructions>(state.range(1));
  const auto usable = bvl::json_validate_detail::usableBlockInstructions();
  if (std::ranges::find(usable, with) == usable.end()) {
    state.SkipWithError("not usable on this processor");
    return;
  }
  for (auto _ : state) {
    bvl::JSONCNestedKeys keys{.Outer = "timelines",
                              .Target = bvl::kHthDeadKey,
                              .Anchor = bvl::kHthDeadAnchor};
    if (!bvl::json_validate_detail::validateJSONCNoting(text, keys, with)) {
      state.SkipWithError("the pass gave up");
      break;
    }
    benchmark::DoNotOptimize(keys);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_ValidateNoting)
    ->ArgNames({"shape", "instructions"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

void BM_StripJSONC(benchmark::State& state) {
  const std::string& text = shapeText(state);
  for (auto _ : state) {
    auto stripped = bvl::stripJSONC(text);
    if (!ok(state, stripped)) break;
    benchmark::DoNotOptimize(stripped);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_StripJSONC)->Arg(0);

// The tree-building reader alone, on the same file already normalised.
void BM_ParseJSON(benchmark::State& state) {
  const auto stripped = bvl::stripJSONC(shapeText(state));
  if (!ok(state, stripped)) return;
  for (auto _ : state) {
    auto parsed = bvl::parseJSON(*stripped);
    if (!ok(state, parsed)) break;
    benchmark::DoNotOptimize(parsed);
  }
  reportBytes(state, stripped->size());
}
BENCHMARK(BM_ParseJSON)->Arg(0);

// The shapes with gold2 installed, so that the reading compares our events.
const std::string& installedText(benchmark::State& state) {
  static const std::vector<std::string> kInstalled = [] {
    std::vector<std::string> texts;
    for (const auto& shape : timelineShapes()) {
      texts.push_back(
          bvl::PatchCombinedTimelines(shape.text, "paladin", "gold2")
              .value_or(""));
    }
    return texts;
  }();
  shapeText(state);
  return kInstalled.at(static_cast<std::size_t>(state.range(0)));
}

// The reading takes its text by value (it normalises hth_dead in place), so
// each run copies the file first, as the tree-building one does not.
void BM_TimelinePillars(benchmark::State& state) {
  const std::string& text = installedText(state);
  for (auto _ : state) {
    auto pillars = bvl::timelinePillars(text, "paladin");
    if (!ok(state, pillars)) break;
    benchmark::DoNotOptimize(pillars);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_TimelinePillars)->Apply(everyShape);

void BM_TimelinePillarsTree(benchmark::State& state) {
  const std::string& text = installedText(state);
  for (auto _ : state) {
    auto pillars = bvl::testgen::legacyTimelinePillars(text, "paladin");
    if (!ok(state, pillars)) break;
    benchmark::DoNotOptimize(pillars);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_TimelinePillarsTree)->Apply(everyShape);

}  // namespace

BENCHMARK_MAIN();
