// listJSONCObjectInOnePass against the three scans it stands for: where it
// answers, the end and both listings must be theirs; where those fail or
// could differ it must give up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "core/text/jsonc_scanner.h"
#include "tests/support/timeline_generator.h"

namespace bvl {
namespace {

// The three scans' answer, in the one-pass listing's form; nullopt when any
// of them fails.
std::optional<jsoncNestedListing> threeScans(std::string_view text,
                                             std::int64_t start,
                                             std::string_view nestedKey) {
  const auto end = scanJSONCValueEnd(text, start, std::ssize(text));
  if (!end) return std::nullopt;
  const auto listed = listJSONCObjectProperties(text, start, *end);
  if (!listed) return std::nullopt;
  jsoncNestedListing want{*end, std::nullopt, std::nullopt};
  const auto nested =
      std::ranges::find(*listed, nestedKey, &jsoncObjectProperty::Key);
  if (nested == listed->end()) return want;
  want.Property = *nested;
  if (nested->ValueStart < nested->ValueEnd &&
      text[nested->ValueStart] == '{') {
    auto inner =
        listJSONCObjectProperties(text, nested->ValueStart, nested->ValueEnd);
    if (!inner) return std::nullopt;
    want.Nested = std::move(*inner);
  }
  return want;
}

// Returns whether the one pass answered.
bool expectAgreement(std::string_view text, std::string_view nestedKey) {
  const auto start = static_cast<std::int64_t>(text.find('{'));
  if (start < 0) return false;
  const auto once = listJSONCObjectInOnePass(text, start, nestedKey);
  if (!once) return false;
  const auto want = threeScans(text, start, nestedKey);
  EXPECT_TRUE(want.has_value()) << text;
  if (!want) return true;
  EXPECT_EQ(once->End, want->End) << text;
  EXPECT_EQ(once->Property, want->Property) << text;
  EXPECT_EQ(once->Nested, want->Nested) << text;
  return true;
}

TEST(ListJSONCObjectInOnePass, AnswersOrGivesUp) {
  struct Case {
    std::string text;
    bool answers;
  };
  const Case cases[] = {
      {R"({"a": 1, "t": {"x": [1, {"y": "}"}], "z": 2}, "b": "s"} tail)", true},
      {"{ /* c */ \"t\" : // d\n { \"x\" : 1 , } , } ", true},
      {R"({"t": [1], "t": {"x": 1}})", true},  // only the first t counts
      {R"({"a": "x" "t": {}})", true},         // the listing needs no comma
      {"{}", true},
      {R"({"t": {}})", true},
      // The scalar scan and the bracket scan read these differently.
      {R"({"a": x{, "t": {}})", false},
      {R"({"a": x", "b": "}", "t": {}})", false},
      {R"({"a": x[ }, "t": {}})", false},
      // Errors and empty values.
      {R"({"a":, "t": {}})", false},
      {R"({"a":})", false},
      {R"({"a" 1})", false},
      {R"({1: 2})", false},
      {R"({"a": [})", false},
      {R"({"a": 1)", false},
      {"{\"a\": 1 /* open", false},
      {R"({"t": {"x": 1, ]}})", false},
      {"{\"a\\x\": 1}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expectAgreement(c.text, "t"), c.answers) << c.text;
  }
}

// Generated class timelines, and the same texts with one byte changed,
// inserted or removed at many places.
TEST(ListJSONCObjectInOnePass, GeneratedTimelinesAndTheirMutations) {
  std::mt19937 random(11);
  constexpr std::string_view kBytes = "{}[]:,\"\\/* \n\tx1";
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::string realistic =
        testgen::generateRealisticTimeline(seed, 20000).text;
    EXPECT_TRUE(expectAgreement(realistic, "timelines")) << seed;
    const std::string adversarial =
        testgen::generateAdversarialTimeline(seed).text;
    expectAgreement(adversarial, "timelines");
    for (const std::string* text : {&realistic, &adversarial}) {
      for (int n = 0; n < 60; ++n) {
        const std::size_t at = random() % text->size();
        const std::string mutated =
            testgen::mutatedAt(*text, at, kBytes, random);
        expectAgreement(mutated, "timelines");
      }
    }
  }
}

}  // namespace
}  // namespace bvl
