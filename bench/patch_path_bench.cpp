// The install's patch path on the benchmark shapes, timed by the program
// itself so that the same source runs natively and as a Windows program
// under Wine, and the two can be compared step by step.
//
//   patch_path_bench [runs]
//
// For each shape: the patch with its re-validation as an install does it
// (in one pass), the two passes it replaced, and their parts; then the C
// runtime and memory costs the parts are made of. Prints the median time per
// run of each step in microseconds, one line each: "step shape microseconds"
// (steps are named with '+' and '-', no spaces, so that the lines split on
// blanks).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/timeline_shapes.h"
#include "core/text/json_reader.h"
#include "core/text/json_validate.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/timeline_patch.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results alive so that the work is not optimised away.
volatile std::size_t sink = 0;

double medianMicroseconds(int runs, const std::function<void()>& work) {
  work();  // warm caches and the heap
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - start)
            .count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

void fail(const std::string& what) {
  std::fprintf(stderr, "patch_path_bench: %s\n", what.c_str());
  std::exit(1);
}

void report(const char* step, const std::string& shape, double microseconds) {
  std::printf("%-20s %-12s %10.1f\n", step, shape.c_str(), microseconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  for (const auto& shape : bvl::bench::timelineShapes()) {
    const std::string& text = shape.text;
    const auto patched = bvl::PatchCombinedTimelines(text, "paladin", "gold2");
    if (!patched) fail(patched.error().message());

    // What an install does: the patch and the validation in one pass.
    report("onepass", shape.name, medianMicroseconds(runs, [&] {
             auto result =
                 bvl::PatchCombinedTimelinesValidated(text, "paladin", "gold2");
             if (!result) fail("one pass");
             sink = sink + result->size();
           }));
    std::vector<std::string> keptOnePass;
    report("onepass-kept", shape.name, medianMicroseconds(runs, [&] {
             auto result =
                 bvl::PatchCombinedTimelinesValidated(text, "paladin", "gold2");
             if (!result) fail("one pass");
             keptOnePass.push_back(std::move(*result));
           }));
    keptOnePass.clear();
    keptOnePass.shrink_to_fit();
    // Before: the patch, then validateJSONC over its result.
    report("patch+validate", shape.name, medianMicroseconds(runs, [&] {
             auto result =
                 bvl::PatchCombinedTimelines(text, "paladin", "gold2");
             if (!result || !bvl::validateJSONC(*result)) fail("patch path");
             sink = sink + result->size();
           }));
    // As an install's plan does it: every result stays until the end, so
    // that no run finds memory freed by the one before.
    std::vector<std::string> kept;
    report("patch+validate-kept", shape.name, medianMicroseconds(runs, [&] {
             auto result =
                 bvl::PatchCombinedTimelines(text, "paladin", "gold2");
             if (!result || !bvl::validateJSONC(*result)) fail("patch path");
             kept.push_back(std::move(*result));
           }));
    kept.clear();
    kept.shrink_to_fit();
    // The re-validation before: the stripped copy, then the whole tree.
    report("patch+strip+parse", shape.name, medianMicroseconds(runs, [&] {
             auto result =
                 bvl::PatchCombinedTimelines(text, "paladin", "gold2");
             auto stripped = bvl::stripJSONC(*result);
             if (!stripped || !bvl::parseJSON(*stripped)) fail("old path");
             sink = sink + result->size();
           }));
    report("patch", shape.name, medianMicroseconds(runs, [&] {
             auto result =
                 bvl::PatchCombinedTimelines(text, "paladin", "gold2");
             sink = sink + result->size();
           }));
    report("validate", shape.name, medianMicroseconds(runs, [&] {
             if (!bvl::validateJSONC(*patched)) fail("validate");
           }));

    // What the patch's last step is made of: a fresh string of the file's
    // size, and copying the file into it.
    report("alloc+touch", shape.name, medianMicroseconds(runs, [&] {
             auto fresh = std::make_unique_for_overwrite<char[]>(text.size());
             std::memset(fresh.get(), 1, text.size());
             sink = sink + static_cast<unsigned char>(fresh[text.size() / 2]);
           }));
    std::string copy(text.size(), '\0');
    report("memcpy", shape.name, medianMicroseconds(runs, [&] {
             std::memcpy(copy.data(), text.data(), text.size());
             sink = sink + static_cast<unsigned char>(copy[text.size() / 2]);
           }));
  }
  std::printf("(checksum %zu)\n", static_cast<std::size_t>(sink));
  return 0;
}
