// Properties of the timeline patcher over generated files: realistic ones
// like a shipped timeline that other mods edited, and small adversarial ones
// full of unusual but valid spellings. The generator says where the first
// hth_dead value lies and which events must survive, so the checks do not
// rely on the scanner they test.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/text/json_reader.h"
#include "core/text/json_writer.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"
#include "tests/support/timeline_generator.h"

namespace bvl {
namespace {

// One generated file plus the class name and two pillar codes the property tests use on it. codeA
// and codeB are drawn independently, so they can be equal.
struct Sample {
  testgen::GeneratedTimeline file;
  std::string className;
  std::string codeA;
  std::string codeB;
};

// Picks a colour and a variant uniformly, e.g. pick(3) returning 2 gives '3'. The result is always
// one of the canonical codes.
std::string randomCode(std::mt19937& random) {
  const auto pick = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  return std::string(PillarColours[pick(PillarColours.size())]) +
         static_cast<char>('1' + pick(3));
}

// Builds 8 realistic files, with 2000 + 1500·seed (3500 to 14000) passed as the generator's second
// argument, and 120 adversarial files. Each sample gets its own seeded engine, with adversarial
// seeds shifted by 1000. So a sample's codes and class are repeatable and independent of the other
// samples.
std::vector<Sample> makeSamples() {
  std::vector<Sample> samples;
  const auto add = [&](testgen::GeneratedTimeline file, std::uint32_t seed) {
    std::mt19937 random(seed);
    // Braced initialisers are evaluated left to right, so the draws go codeA, codeB and then the
    // class. className stays empty until the next line.
    Sample sample{std::move(file), "", randomCode(random), randomCode(random)};
    sample.className = PlayerClasses[random() % PlayerClasses.size()];
    samples.push_back(std::move(sample));
  };
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    add(testgen::generateRealisticTimeline(seed, 2000 + seed * 1500), seed);
  }
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    add(testgen::generateAdversarialTimeline(seed), seed + 1000);
  }
  return samples;
}

// Built on the first call and reused by all three tests, so the 128 files are generated once.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> kSamples = makeSamples();
  return kSamples;
}

// True only when stripJSONC succeeds and its output parses as JSON.
bool validJSONC(std::string_view text) {
  const auto stripped = stripJSONC(text);
  return stripped && parseJSON(*stripped).has_value();
}

// The bytes of the hth_dead value in a patch result of file.
std::string_view newValue(const testgen::GeneratedTimeline& file,
                          std::string_view result) {
  // grown is how many bytes the patch added, negative if the value shrank. For an existing value,
  // the new value starts where the old one did and is old length plus grown long. E.g. an old
  // value at 100..110 with 40 bytes grown gives 50 bytes from 100.
  const auto grown = std::ssize(result) - std::ssize(file.text);
  if (file.hthDeadStart >= 0) {
    return result.substr(file.hthDeadStart,
                         file.hthDeadEnd - file.hthDeadStart + grown);
  }
  // For an inserted member, the patch added an optional comma, the 11-byte key text, the value and
  // an optional comma at insertAt, with the comma flags counting as 0 or 1. E.g. grown 500 with a
  // comma only before gives a 488-byte value starting at insertAt + 12.
  const auto key = std::ssize(std::string_view(R"("hth_dead":)"));
  return result.substr(file.insertAt + file.commaBefore + key,
                       grown - file.commaBefore - file.commaAfter - key);
}

// The compact form of each element of the value's animationEvents.
std::vector<std::string> eventsOf(std::string_view value) {
  const auto parsed = parseJSON(value);
  // Returns a one-item marker instead of failing, so the comparison with wantEvents prints what
  // went wrong.
  if (!parsed || parsed->object() == nullptr) return {"not an object"};
  const JSONValue* events = parsed->object()->find("animationEvents");
  if (events == nullptr || events->list() == nullptr) return {"no list"};
  std::vector<std::string> written;
  for (const JSONValue& event : *events->list()) {
    written.push_back(writeCompactJSON(event));
  }
  return written;
}

// The seven pillar events of code as compact JSON, built once per code.
const std::vector<std::string>& pillarsOf(const std::string& code) {
  // Entries persist across calls, and a std::map reference stays valid while other codes are
  // added. Each code's events are built on first use; after that the loop does not run and the
  // same vector is returned.
  static std::map<std::string, std::vector<std::string>> cache;
  auto& pillars = cache[code];
  for (std::size_t i = pillars.size(); i < pillarOffsets.size(); ++i) {
    pillars.push_back(writeCompactJSON(createPillarEvent(
        pillarEventName(i), pillarParticlePath(code), pillarOffsets[i])));
  }
  return pillars;
}

// What patching with code must leave in animationEvents.
std::vector<std::string> wantEvents(const testgen::GeneratedTimeline& file,
                                    const std::string& code) {
  // An existing hth_dead keeps its non-pillar events in order. A missing one is created holding
  // just the shield event with duration -1. In both cases the seven pillars go last.
  std::vector<std::string> want = file.keptEvents;
  if (file.hthDeadStart < 0) {
    want = {writeCompactJSON(createShieldEvent(-1))};
  }
  const auto& pillars = pillarsOf(code);
  want.insert(want.end(), pillars.begin(), pillars.end());
  return want;
}

// Bytes before and after the hth_dead value must be untouched. When the key was absent, the result
// must be the old text with comma, key, value and comma spliced in at insertAt. The value's events
// must equal wantEvents, and the whole result must stay valid JSONC.
TEST(TimelinePatchProperties, OnlyTheHthDeadValueChanges) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.file.text);
    ASSERT_TRUE(validJSONC(s.file.text));
    const auto patched =
        PatchCombinedTimelines(s.file.text, s.className, s.codeA);
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    const std::string_view result = *patched;
    const std::string_view value = newValue(s.file, result);

    if (s.file.hthDeadStart >= 0) {
      EXPECT_EQ(result.substr(0, s.file.hthDeadStart),
                s.file.text.substr(0, s.file.hthDeadStart));
      EXPECT_EQ(result.substr(s.file.hthDeadStart + value.size()),
                s.file.text.substr(s.file.hthDeadEnd));
    } else {
      const std::string_view text = s.file.text;
      const std::string want = std::string(text.substr(0, s.file.insertAt)) +
                               (s.file.commaBefore ? "," : "") +
                               R"("hth_dead":)" + std::string(value) +
                               (s.file.commaAfter ? "," : "") +
                               std::string(text.substr(s.file.insertAt));
      EXPECT_EQ(result, want);
    }
    EXPECT_EQ(eventsOf(value), wantEvents(s.file, s.codeA));
    EXPECT_TRUE(validJSONC(result));
  }
}

// Patching a patched file with the same code must reproduce its bytes exactly.
TEST(TimelinePatchProperties, PatchingTwiceWithTheSameCodeChangesNothing) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.file.text);
    const auto once = PatchCombinedTimelines(s.file.text, s.className, s.codeA);
    ASSERT_TRUE(once.has_value()) << once.error().message();
    const auto twice = PatchCombinedTimelines(*once, s.className, s.codeA);
    ASSERT_TRUE(twice.has_value()) << twice.error().message();
    EXPECT_EQ(*twice, *once);
  }
}

// Patching with A and then B must equal patching the original with B, so nothing of A's pillars
// survives and kept events keep their places.
TEST(TimelinePatchProperties, AnotherCodeReplacesThePillars) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.file.text);
    const auto first =
        PatchCombinedTimelines(s.file.text, s.className, s.codeA);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    const auto second = PatchCombinedTimelines(*first, s.className, s.codeB);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    // As if code A had never been installed.
    const auto direct =
        PatchCombinedTimelines(s.file.text, s.className, s.codeB);
    ASSERT_TRUE(direct.has_value()) << direct.error().message();
    EXPECT_EQ(*second, *direct);
    // newValue can be given *second because grown is measured against the original file, whatever
    // patch came in between.
    EXPECT_EQ(eventsOf(newValue(s.file, *second)), wantEvents(s.file, s.codeB));
    EXPECT_TRUE(validJSONC(*second));
  }
}

}  // namespace
}  // namespace bvl
