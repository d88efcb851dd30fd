// Writes the benchmark shapes into a folder for peers measured outside this
// build (bench/jsonc_parser): <shape>.jsonc, the text as patch_path_bench
// patches it, and <shape>.hth_dead.json, the hth_dead value the patch writes
// into it, so that a peer writes the same value.
//
//   write_shapes <folder>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/timeline_shapes.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/timeline_patch.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "write_shapes: %s\n", what.c_str());
  std::exit(1);
}

// A copy: the listing it comes from is a temporary.
bvl::jsoncObjectProperty member(
    const bvl::Result<std::vector<bvl::jsoncObjectProperty>>& properties,
    std::string_view key) {
  if (!properties) fail(properties.error().message());
  for (const auto& property : *properties) {
    if (property.Key == key) return property;
  }
  fail("no " + std::string(key) + " in the patched text");
}

// Read back from the patched text rather than rebuilt, so that it is the
// patch's own output byte for byte.
std::string_view writtenHthDead(std::string_view patched) {
  const auto length = static_cast<std::int64_t>(patched.size());
  const auto root = bvl::skipJSONCTrivia(patched, 0, length);
  if (!root) fail(root.error().message());
  const auto rootEnd = bvl::scanJSONCValueEnd(patched, *root, length);
  if (!rootEnd) fail(rootEnd.error().message());
  const auto timelines = member(
      bvl::listJSONCObjectProperties(patched, *root, *rootEnd), "timelines");
  const auto dead =
      member(bvl::listJSONCObjectProperties(patched, timelines.ValueStart,
                                            timelines.ValueEnd),
             "hth_dead");
  return patched.substr(
      static_cast<std::size_t>(dead.ValueStart),
      static_cast<std::size_t>(dead.ValueEnd - dead.ValueStart));
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_shapes <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  for (const auto& shape : bvl::bench::timelineShapes()) {
    // The class and pillar code patch_path_bench patches with.
    const auto patched =
        bvl::PatchCombinedTimelines(shape.text, "paladin", "gold2");
    if (!patched) fail(patched.error().message());
    writeFile(folder / (shape.name + ".jsonc"), shape.text);
    writeFile(folder / (shape.name + ".hth_dead.json"),
              writtenHthDead(*patched));
  }
  return 0;
}
