// Throughput of the text engine on a generated class timeline file of about
// 1 MB, next to a plain memcpy of the same bytes as the ceiling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"

namespace {

// Shaped like a real combined.timelines: a root object whose "timelines"
// object holds one object per animation, each with a list of events; tab
// indentation, CRLF line ends, a few comments and trailing commas.
class TimelineText {
 public:
  // A fixed seed makes each run of one build generate the same bytes, so timings stay comparable
  // between runs.
  explicit TimelineText(unsigned seed) : random_(seed) {}

  // Clearing out_ first lets a second call start from an empty buffer; only the last timeline
  // closes without a comma, so the root and "timelines" objects end cleanly even though events may
  // keep trailing commas.
  std::string generate(int timelines) {
    out_.clear();
    out_ += "{\r\n";
    line(1, "// generated for the benchmark");
    line(1, "\"timelines\": {");
    for (int i = 0; i < timelines; ++i) timeline(i, i + 1 == timelines);
    line(1, "}");
    out_ += "}\r\n";
    return out_;
  }

 private:
  // Both bounds are inclusive: between(2, 8) yields one of seven values.
  int between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }
  std::string number() {
    static const char* const kNumbers[] = {
        "0",          "1",         "-1",        "0.25",      "2.7",
        "0.03333334", "0.3333333", "1.2666667", "100",       "0.8666667",
        "-0.7853982", "0.5333334", "1.5e-3",    "0.1666667", "12.5"};
    // std::size(kNumbers) is 15, so the index runs from 0 to 14.
    return kNumbers[between(0, std::size(kNumbers) - 1)];
  }

  // For example, line(2, "}") appends two tabs, "}" and CRLF.
  void line(int depth, const std::string& text) {
    out_.append(static_cast<std::size_t>(depth), '\t');
    out_ += text;
    out_ += "\r\n";
  }

  // Every 25th timeline gets a block comment before it: with 440 timelines that is indices 0, 25,
  // …, 425, eighteen comments.
  void timeline(int index, bool last) {
    const std::string name = "anim_" + std::to_string(index) + "_hth_idle";
    if (index % 25 == 0)
      line(2, "/* timelines of group " + std::to_string(index / 25) + " */");
    line(2, "\"" + name + "\": {");
    line(3, "\"type\": \"AnimationTimeline\",");
    line(3, "\"name\": \"" + name + "\",");
    line(3, "\"duration\": " + number() + ",");
    line(3, "\"timeStep\": 0.03333334,");
    line(3, "\"animationEvents\": [");
    const int events = between(2, 8);
    for (int e = 0; e < events; ++e) event(e, e + 1 == events);
    line(3, "]");
    line(2, last ? "}" : "},");
  }

  void event(int index, bool last) {
    line(4, "{");
    const int parameters = between(4, 8);
    for (int p = 0; p < parameters; ++p) {
      const bool lastParameter = p + 1 == parameters;
      // A few trailing commas, as hand-edited files have.
      const std::string comma = !lastParameter || between(0, 9) == 0 ? "," : "";
      // Parameters number 4 to 8, so cases 0 to 3 always appear and the later ones only sometimes;
      // default is reached only for p == 7.
      switch (p) {
        case 0:
          line(5, std::string("\"type\": ") +
                      (index % 3 == 0 ? "\"ChangeEquipmentLayerWeight\""
                                      : "\"SpawnVFX\"") +
                      comma);
          break;
        case 1:
          line(5, "\"name\": \"spawn_event_" + std::to_string(index) + "\"" +
                      comma);
          break;
        case 2:
          line(5, "\"time\": " + number() + comma);
          break;
        case 3:
          line(5,
               "\"particlePath\": "
               "\"data/hd/vfx/particles/character/player/common/"
               "hth_death_dust_cloud_large.particles\"" +
                   comma);
          break;
        case 4:
          line(5,
               "\"attachment\": {\"bone\": \"root_spine_upper\", "
               "\"translation\": {\"x\": 0, \"y\": " +
                   number() +
                   ", \"z\": 0}, \"rotation\": {\"x\": 0, "
                   "\"y\": 0, \"z\": " +
                   number() + "}}" + comma);
          break;
        case 5:
          // The comma goes before the line comment, since the comment runs to the end of the line.
          line(5, "\"duration\": " + number() + comma + " // seconds");
          break;
        case 6:
          line(5, "\"colour\": {\"r\": " + number() + ", \"g\": " + number() +
                      ", \"b\": " + number() + ", \"a\": 1}" + comma);
          break;
        default:
          line(5,
               "\"flags\": {\"loop\": false, \"detach\": true, "
               "\"inheritRotation\": false}" +
                   comma);
          break;
      }
    }
    line(4, last ? "}" : "},");
  }

  std::mt19937 random_;
  std::string out_;
};

const std::string& timelineText() {
  // Built once, on first use, and shared by every benchmark, so generation time never enters a
  // measurement.
  static const std::string kText = TimelineText(2024).generate(440);
  return kText;
}

void reportBytes(benchmark::State& state, std::size_t bytes) {
  // Total bytes are iterations times size so the library can report a rate: 1000 iterations over
  // 1,000,000 bytes give 1e9 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_StripJSONC(benchmark::State& state) {
  const std::string& text = timelineText();
  for (auto _ : state) {
    auto stripped = bvl::stripJSONC(text);
    // A failure marks the benchmark as skipped with the engine's message rather than timing a
    // failing path.
    if (!stripped) state.SkipWithError(stripped.error().message().c_str());
    benchmark::DoNotOptimize(stripped);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_StripJSONC);

void BM_ScanJSONCValueEndRoot(benchmark::State& state) {
  const std::string& text = timelineText();
  for (auto _ : state) {
    // Scans from offset 0 to the text's end for the end of the root value, the whole file in one
    // pass.
    auto end = bvl::scanJSONCValueEnd(text, 0, std::ssize(text));
    if (!end) state.SkipWithError(end.error().message().c_str());
    benchmark::DoNotOptimize(end);
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_ScanJSONCValueEndRoot);

void BM_ListJSONCObjectPropertiesTimelines(benchmark::State& state) {
  const std::string& text = timelineText();
  // This setup stays outside the timed loop; .value() and .at(0) throw if the root does not scan
  // or has no properties.
  const auto rootEnd = bvl::scanJSONCValueEnd(text, 0, std::ssize(text));
  const auto root = bvl::listJSONCObjectProperties(text, 0, rootEnd.value());
  // Property 0 is "timelines", because generate writes it as the root's first key.
  const bvl::jsoncObjectProperty& timelines = root.value().at(0);
  for (auto _ : state) {
    auto listed = bvl::listJSONCObjectProperties(text, timelines.ValueStart,
                                                 timelines.ValueEnd);
    if (!listed) state.SkipWithError(listed.error().message().c_str());
    benchmark::DoNotOptimize(listed);
  }
  // Only the span of the "timelines" value is reported, since that is all this benchmark lists.
  reportBytes(state, static_cast<std::size_t>(timelines.ValueEnd -
                                              timelines.ValueStart));
}
BENCHMARK(BM_ListJSONCObjectPropertiesTimelines);

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = timelineText();
  std::vector<char> copy(text.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    // ClobberMemory makes the copy count as observed, so the compiler cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  reportBytes(state, text.size());
}
BENCHMARK(BM_Memcpy);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
