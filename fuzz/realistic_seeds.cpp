// Writes seeds shaped like the shipped timelines that other mods have
// edited (tabs, CRLF or LF, comments, trailing commas, hth_dead in its
// several forms) into the corpora of the targets that read a timeline's text,
// each in the layout its target reads: without them the campaign starts from
// small hand-made texts and finds the realistic shape only by chance.
//
//   fuzz_realistic_seeds <corpus folder>
//
// Each seed stays under 8 KiB, so that inputs stay short and fast.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/jsonc_normaliser.h"
#include "tests/support/timeline_generator.h"

namespace {

void put(const std::filesystem::path& corpus, const std::string& target,
         const std::string& name, const std::string& bytes) {
  const std::filesystem::path folder = corpus / target;
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  // Seeds the generator turns into different shapes: line ends, comments,
  // and hth_dead vanilla, with other mods' events, with pillars, or absent.
  int kept = 0;
  for (std::uint32_t seed = 1; seed <= 64 && kept < 8; ++seed) {
    const std::string text =
        bvl::testgen::generateRealisticTimeline(seed, 1000).text;
    if (text.size() > 8192) continue;
    ++kept;
    const std::string name = "realistic_" + std::to_string(seed);
    put(corpus, "fuzz_validate_json", name, text);
    put(corpus, "fuzz_strip_jsonc", name, text);
    if (const auto plain = bvl::stripJSONC(text)) {
      put(corpus, "fuzz_json_reader", name, *plain);
    }
    // From the start to the end of the text.
    const std::string whole = std::string("\0\0", 2) + text;
    put(corpus, "fuzz_skip_trivia", name, whole);
    put(corpus, "fuzz_scan_value_end", name, whole);
    // An odd length lists "timelines" in one pass too.
    put(corpus, "fuzz_list_properties", name,
        whole.size() % 2 == 1 ? whole : whole + "\n");
    // A four-byte key into an object one level down.
    put(corpus, "fuzz_insert_property", name, "\x01\x00\x04test" + text);
  }
  return 0;
}
