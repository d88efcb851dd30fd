// PatchCombinedTimelinesValidated against the two passes it stands for,
// PatchCombinedTimelines and then validateJSONC on the result: the same
// bytes, or the same failure with the same text and stage. The crafted
// texts put every kind of neighbour next to the splice and every kind of
// error before, inside and after it; each is also tried shifted across a
// 64-byte block, where the validator's masks change hands.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_validate.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "tests/support/timeline_generator.h"
#include "tests/support/timeline_noting.h"

namespace bvl {
namespace {

// An answer of either path, as one comparable text.
std::string described(std::string_view text, std::string_view className,
                      std::string_view code, bool onePass) {
  if (onePass) {
    auto result = PatchCombinedTimelinesValidated(text, className, code);
    if (result) return "ok " + *result;
    if (const auto* patch = std::get_if<Error>(&result.error())) {
      return "patch " + patch->message();
    }
    const auto& invalid = std::get<JSONCValidationError>(result.error());
    return (invalid.stage == JSONCValidationError::Stage::Normalising
                ? "normalising "
                : "reading ") +
           invalid.error.message();
  }
  auto patched = PatchCombinedTimelines(text, className, code);
  if (!patched) return "patch " + patched.error().message();
  if (auto valid = validateJSONC(*patched); !valid) {
    return (valid.error().stage == JSONCValidationError::Stage::Normalising
                ? "normalising "
                : "reading ") +
           valid.error().error.message();
  }
  return "ok " + *patched;
}

// The one pass runs the validator with the best instructions the processor
// has; every other set must note the same, on the same texts.
void expectSameNotingWithEveryInstructionSet(std::string_view text) {
  const auto baseline = testgen::timelineNoting(
      text, json_validate_detail::BlockInstructions::kBaseline);
  for (const auto with : json_validate_detail::usableBlockInstructions()) {
    EXPECT_EQ(testgen::timelineNoting(text, with), baseline)
        << "instructions " << static_cast<int>(with)
        << ", text: " << text.substr(0, 400);
  }
}

void expectSameAnswer(std::string_view text, std::string_view className,
                      std::string_view code) {
  expectSameNotingWithEveryInstructionSet(text);
  const std::string want = described(text, className, code, false);
  const std::string got = described(text, className, code, true);
  if (want != got) {
    ADD_FAILURE() << "text: " << text.substr(0, 400) << "\nclass " << className
                  << " code " << code << "\ntwo passes: " << want.substr(0, 400)
                  << "\none pass:   " << got.substr(0, 400);
  }
}

// Small texts, each named for what it puts next to the splice.
const std::vector<std::string>& craftedTexts() {
  static const std::vector<std::string> kTexts = {
      // Valid, hth_dead replaced.
      R"({"timelines": {"hth_death": {"a": 1}, "hth_dead": {"type": "AnimationTimeline", "animationEvents": []}, "z": 2}})",
      "{\r\n  // one class\r\n  \"timelines\": {\r\n    \"hth_dead\" /*k*/ :"
      " /*v*/ {\"animationEvents\": [],} /*after*/,\r\n  },\r\n}\r\n",
      "{\"timelines\":{\"hth_dead\":{\"name\":\"hth_dead\"}// last\n}}",
      R"({"timelines": {"hth_dead": {"duration": 1}/*c*/,/*d*/}})",
      R"({"timelines" /* { */ : /* [ */ {"hth_dead" /*}*/: {"n": [1, 2.5e-3]}}})",
      // The vanilla paladin's, whose duration the paladin clears.
      R"({"timelines": {"hth_dead": {"type": "AnimationTimeline", "name": "hth_dead", "duration": 0.3333333, "timeStep": 0.03333334, "animationEvents": [{"type": "ChangeEquipmentLayerWeight"}]}}})",
      "\xEF\xBB\xBF{\"timelines\": {\"hth_dead\": {}}}",
      "\xEF\xBB\xBF{\"timelines\": {\"hth_death\": {}}}",
      // Invalid before, inside and after hth_dead.
      R"({"timelines": {"a": [1,,2], "hth_dead": {}}})",
      R"({"timelines": {"a": 01, "hth_dead": {}}})",
      R"({"timelines": {"hth_dead": {"animationEvents": [01]}}})",
      R"({"timelines": {"hth_dead": {"a": "b\q"}}})",
      R"({"timelines": {"hth_dead": {}, "b": tru}})",
      R"({"timelines": {"hth_dead": {}, "b": "tab	in"}})",
      R"({"timelines": {"hth_dead": {}}, "b": [1, 2}})",
      R"({"timelines": {"hth_dead": {}}, "b": "abc})",
      "{\"timelines\": {\"hth_dead\": {}}} /* open",
      "{\"timelines\": {\"hth_dead\": {}}} // fine\n",
      // Bytes after the root, which the patch never reads.
      R"({"timelines": {"hth_dead": {}}} x)",
      R"({"timelines": {"hth_dead": {}}} {})",
      R"({"timelines": {"hth_dead": {}}},)",
      R"({"timelines": {"hth_death": 1}}])",
      // Comments touching numbers, which the normaliser may join.
      R"({"timelines": {"hth_death": 1/*c*/}})",
      R"({"timelines": {"a": 1/*c*/, "hth_dead": {}}})",
      "{\"timelines\": {\"hth_dead\": {\"n\": 1// c\n}}}",
      // No timelines, or not an object.
      R"({"other": {"hth_dead": {}}})",
      R"({"timelines": [], "x": 1})",
      R"({"timelines": "x", "timelines": {"hth_dead": {}}})",
      R"([{"timelines": {"hth_dead": {}}}])",
      "",
      "   ",
      "// only\n",
      // No hth_dead: after hth_death with and without its comma, or last.
      R"({"timelines": {"hth_death": {}, "z": 1}})",
      R"({"timelines": {"a": 1, "hth_death": {} }})",
      R"({"timelines": {"hth_death": 7 , /* c */ "z": 1}})",
      "{\"timelines\": {\"hth_death\": {}, // c\n}}",
      R"({"timelines": {"hth_death": "x" /* c */}})",
      R"({"timelines": {"a": 1,}})",
      R"({"timelines": {"a": 1 /* c */ }})",
      "{\"timelines\": {\"a\": true\r\n}}",
      R"({"timelines": {}})",
      R"({"timelines": { /* c */ }})",
      R"({"timelines": {"hth_death": 1, "hth_death": [2], "z": null}})",
      // Repeated keys: the first timelines and the first hth_dead count.
      R"({"timelines": {"hth_dead": {"x": 1}, "hth_dead": {"y": 2}}, "timelines": {"hth_dead": {}}})",
      R"({"timelines": {"hth_dead": [1], "hth_dead": {}}})",
      R"({"timelines": {"hth_dead": "s"}})",
      // Escaped keys, which decode to the names looked for or not.
      R"({"time\u006cines": {"hth_dead": {}}})",
      R"({"timelines": {"hth_\u0064ead": {"e": 1}, "hth_dead": {"q": 1}}})",
      R"({"timelines": {"hth_\u0064eath": 1, "z": 1}})",
      R"({"timelines": {"a\"b": 1, "hth_dead": {}}})",
      R"({"timelines": {"hth_dead": {}, "a\"b": 1}, "c\\": 2})",
      // The names where they do not count.
      R"({"a": {"timelines": {"hth_dead": {}}}, "timelines": {"hth_dead": {"k": 1}}})",
      R"({"timelines": {"x": {"hth_dead": {}}, "hth_death": {}}})",
      R"({"timelines": {"a": ["hth_dead", {}], "b": "hth_dead", "c": "timelines"}})",
      R"({"x": "timelines", "timelines": {"hth_dead": {}}})",
  };
  return kTexts;
}

// text with `shift` spaces after its first byte, so that every key and
// bracket lands at each offset of a 64-byte block.
std::string shifted(const std::string& text, std::size_t shift) {
  if (text.empty()) return text;
  return text.substr(0, 1) + std::string(shift, ' ') + text.substr(1);
}

TEST(TimelinePatchValidated, CraftedTextsGiveTheTwoPassAnswer) {
  for (const std::string& text : craftedTexts()) {
    for (std::size_t shift = 0; shift <= 64; ++shift) {
      const std::string moved = shifted(text, shift);
      expectSameAnswer(moved, "paladin", "gold2");
    }
    expectSameAnswer(text, "sorceress", "blue3");
  }
  // A pillar code the patch refuses.
  expectSameAnswer(craftedTexts().front(), "paladin", "pink9");
}

TEST(TimelinePatchValidated, GeneratedFilesGiveTheTwoPassAnswer) {
  std::mt19937 random(7);
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    const auto file = seed % 10 == 0
                          ? testgen::generateRealisticTimeline(seed, 40000)
                          : testgen::generateAdversarialTimeline(seed);
    const std::string_view className =
        PlayerClasses[seed % PlayerClasses.size()];
    expectSameAnswer(file.text, className, "gold2");
    // Nearly valid: one byte changed, added or removed anywhere.
    for (int i = 0; i < 8; ++i) {
      const std::size_t at = random() % file.text.size();
      expectSameAnswer(
          testgen::mutatedAt(file.text, at, "{}[],:\"/*\\ 0e-x", random),
          className, "gold2");
    }
  }
}

// Where the noted offsets are known they are the listing's; and on the
// generator's files, valid as they are, they are known, so the patch takes
// the one pass there rather than quietly falling back.
TEST(TimelinePatchValidated, NotedKeysAreTheListings) {
  std::vector<std::string> texts = craftedTexts();
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    texts.push_back(testgen::generateRealisticTimeline(seed, 30000).text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    JSONCNestedKeys keys{
        .Outer = "timelines", .Target = "hth_dead", .Anchor = "hth_death"};
    const bool noted = validateJSONCNoting(text, keys);
    if (text.size() > 1000) {
      EXPECT_TRUE(noted);
    }
    if (!noted) continue;
    EXPECT_TRUE(validateJSONC(text).has_value());
    const auto site = findHthDeadSite(text);
    ASSERT_TRUE(site.has_value());
    EXPECT_EQ(keys.OuterEnd, site->TimelinesEnd);
    const auto quoteOf = [&](std::string_view key) -> std::int64_t {
      for (const auto& p : site->Properties) {
        if (p.Key == key) return p.PropertyStart;
      }
      return -1;
    };
    EXPECT_EQ(keys.TargetKey, quoteOf("hth_dead"));
    if (keys.TargetKey < 0) {
      EXPECT_EQ(keys.AnchorKey, quoteOf("hth_death"));
      EXPECT_EQ(keys.LastKey, site->Properties.empty()
                                  ? -1
                                  : site->Properties.back().PropertyStart);
    }
  }
}

}  // namespace
}  // namespace bvl
