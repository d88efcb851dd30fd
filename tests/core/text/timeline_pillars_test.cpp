// The bounded reading of a timeline's pillars against the reading it
// replaced, kept as the oracle (tests/support/legacy_pillars): the same
// pillars or the same error text for every text, generated, mutated or
// written by hand where a tree and a walk could part ways. And every long
// pass a reading makes ends once its stop flag is set.
#include "core/text/timeline_pillars.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/text/json_validate.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"
#include "tests/support/legacy_pillars.h"
#include "tests/support/timeline_generator.h"

namespace bvl {
namespace {

// What a reading answers, as one comparable text.
std::string answer(const Result<ClassPillars>& pillars) {
  if (!pillars) return "error: " + pillars.error().message();
  switch (pillars->kind) {
    case ClassPillars::Kind::None:
      return "none";
    case ClassPillars::Kind::Other:
      return "other";
    case ClassPillars::Kind::Installed:
      return "installed " + pillars->Code;
  }
  return "?";
}

std::string oracle(const std::string& text) {
  return answer(testgen::legacyTimelinePillars(text, "druid"));
}

std::string bounded(const std::string& text) {
  return answer(timelinePillars(text, "druid"));
}

std::string randomCode(std::mt19937& random) {
  return std::string(PillarColours[random() % PillarColours.size()]) +
         static_cast<char>('1' + random() % 3);
}

// Generated timelines, as found and with pillars installed, then one byte
// changed, inserted or removed: anywhere, and near our events, where most
// of what the walk decides lies.
TEST(TimelinePillarsTest, AgreesWithTheTreeOnGeneratedAndMutatedTimelines) {
  std::mt19937 random(11);
  constexpr std::string_view kBytes = "{}[]:,\"\\/* \n\t0127-.eE+tfnu\x01\xef";
  std::vector<std::string> texts;
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    const std::string plain =
        seed <= 10 ? testgen::generateRealisticTimeline(seed, 6000).text
                   : testgen::generateAdversarialTimeline(seed).text;
    texts.push_back(plain);
    const auto patched =
        PatchCombinedTimelines(plain, "druid", randomCode(random));
    if (patched) texts.push_back(*patched);
  }
  std::map<std::string, int> seen;
  for (const std::string& text : texts) {
    const std::string want = oracle(text);
    ASSERT_EQ(bounded(text), want) << text;
    ++seen[want.substr(0, want.find(' '))];
    const std::size_t ours = text.find(pillarEventNamePrefix);
    for (int n = 0; n < 25; ++n) {
      const std::size_t at =
          ours != std::string::npos && n % 2 == 0
              ? std::min(text.size() - 1, ours + random() % 1500)
              : random() % text.size();
      const std::string mutated = testgen::mutatedAt(text, at, kBytes, random);
      const std::string mutatedWant = oracle(mutated);
      ASSERT_EQ(bounded(mutated), mutatedWant) << mutated;
      ++seen[mutatedWant.substr(0, mutatedWant.find(' '))];
    }
  }
  // The corpus reaches every kind of answer, or the agreement says little.
  for (const char* kind : {"none", "other", "installed", "error:"}) {
    EXPECT_GT(seen[kind], 20) << kind;
  }
}

// hth_dead values written to part a walk from a tree: repeated keys (a tree
// keeps the last), values of the wrong kind, escapes, comments and numbers
// spelled otherwise. Each gets the oracle's answer; a few also say what
// that answer is, so that the oracle itself is pinned.
TEST(TimelinePillarsTest, AgreesWithTheTreeWhereAWalkCouldDiffer) {
  const std::string gold2 = *newHthDeadObject("gold2");
  const std::string p0(pillarEventNamePrefix);
  const auto edited = [&](std::string_view from, std::string_view to,
                          bool all = false) {
    std::string text = gold2;
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    while (at != std::string::npos) {
      text.replace(at, from.size(), to);
      if (!all) break;
      at = text.find(from, at + to.size());
    }
    return text;
  };
  struct Case {
    std::string name;
    std::string hthDead;
    std::string expected;  // empty: only the oracle's word
  };
  const std::vector<Case> cases = {
      {"as an install writes it", gold2, "installed gold2"},
      {"animationEvents twice, the real one last",
       edited("{\"animationEvents\":",
              "{\"animationEvents\":7,"
              "\"animationEvents\":"),
       "installed gold2"},
      {"animationEvents twice, an empty one last",
       edited("\"type\":\"AnimationTimeline\"}",
              "\"type\":\"AnimationTimeline\",\"animationEvents\":[]}"),
       "none"},
      {"a pillar's name twice, its own last",
       edited("\"name\":\"" + p0 + "0\"",
              "\"name\":\"x\",\"name\":\"" + p0 + "0\""),
       "installed gold2"},
      {"a pillar's name twice, another last",
       edited("\"name\":\"" + p0 + "0\"",
              "\"name\":\"" + p0 + "0\",\"name\":\"x\""),
       "other"},
      {"a member repeated with the same value",
       edited("\"z\":0}", "\"z\":1,\"z\":0}"), "installed gold2"},
      {"a member repeated with another value last",
       edited("\"z\":0}", "\"z\":0,\"z\":1}"), "other"},
      {"a member besides the builder's", edited("\"z\":0}", "\"z\":0,\"w\":0}"),
       "other"},
      {"eventParams twice, the real one last",
       edited("\"eventParams\":", "\"eventParams\":{},\"eventParams\":"),
       "installed gold2"},
      {"parameterName twice",
       edited("\"parameterName\":\"filename\"",
              "\"parameterName\":\"filename\","
              "\"parameterName\":\"x\""),
       ""},
      {"hth_dead a list", "[" + gold2 + "]", "none"},
      {"hth_dead a string", "\"" + p0 + "\"", "none"},
      {"hth_dead a number", "12", "none"},
      {"hth_dead null", "null", "none"},
      {"animationEvents an object",
       edited("\"animationEvents\":[", "\"animationEvents\":{\"a\":["), ""},
      {"animationEvents a text", "{\"animationEvents\":\"[]\"}", "none"},
      {"events that are not objects between ours",
       edited("},{\"duration\":-1",
              "},1,\"x\",[{\"name\":\"" + p0 + "0\"}],null,{\"duration\":-1"),
       "installed gold2"},
      {"escaped name and key",
       edited("\"name\":\"" + p0 + "3\"",
              "\"n\\u0061me\":\"brisvel\\u005fglasswick_veldrin_3\""),
       "installed gold2"},
      {"comments and trailing commas inside our events",
       edited("\"isCritical\":false,", "\"isCritical\" /* c */ : false, // d\n",
              true),
       "installed gold2"},
      {"2.7 spelled 2.70, 27e-1", edited("\"y\":2.7,", "\"y\":27e-1 ,"),
       "installed gold2"},
      {"a height moved", edited("\"y\":2.7,", "\"y\":2.8,"), "other"},
      {"a comment joining two digits", edited("\"y\":2.7,", "\"y\":2./**/7,"),
       "installed gold2"},
      {"an eighth event of ours",
       edited("}],\"duration\"", "},{\"name\":\"" + p0 + "7\"}],\"duration\""),
       "other"},
      {"a code not in canonical form", edited("gold2", "Gold2", true), "other"},
      {"a byte order mark before hth_dead", "\xEF\xBB\xBF" + gold2, ""},
      {"a byte order mark before a number",
       "\xEF\xBB\xBF"
       "1",
       ""},
      {"an unclosed string", edited("\"root\"", "\"root"), ""},
      {"a number the reader refuses", edited("\"y\":2.7,", "\"y\":02.7,"), ""},
      {"an unclosed block comment", gold2 + "/*", ""},
      {"a missing comma", edited("},{", "}{"), ""},
      {"a control byte in a key", edited("\"name\"", "\"na\x01me\""), ""},
      {"a byte order mark, a space, then a number",
       "\xEF\xBB\xBF"
       " 1",
       ""},
      // Numbers compared by value, whatever their sign and spelling.
      {"a height below zero", edited("\"y\":2.7,", "\"y\":-2.7,"), "other"},
      {"a height written as a text", edited("\"y\":2.7,", "\"y\":\"2.7\","),
       "other"},
      {"2.7 spelled 0.0027E+3", edited("\"y\":2.7,", "\"y\":0.0027E+3,"),
       "installed gold2"},
      {"every zero spelled -0.0e-0", edited("\"x\":0,", "\"x\":-0.0e-0,", true),
       "installed gold2"},
      // Our events' parameters: where the first one's code is read, and
      // where the others are compared with the builder's.
      {"the first pillar's eventParams an object last",
       edited("],\"eventTimestamp\":0,\"isCritical\":false,\"name\":\"" + p0 +
                  "0\"",
              "],\"eventParams\":{},\"eventTimestamp\":0,\"isCritical\":false,"
              "\"name\":\"" +
                  p0 + "0\""),
       "other"},
      {"a later pillar's eventParams an object last",
       edited("],\"eventTimestamp\":0,\"isCritical\":false,\"name\":\"" + p0 +
                  "3\"",
              "],\"eventParams\":{},\"eventTimestamp\":0,\"isCritical\":false,"
              "\"name\":\"" +
                  p0 + "3\""),
       "other"},
      {"a number before the first pillar's filename",
       edited("[{\"name\":\"" + p0 + "0_filename\"",
              "[1 , {\"name\":\"" + p0 + "0_filename\""),
       "other"},
      {"the first pillar's filename not a text",
       edited("\"value\":\"" + pillarParticlePath("gold2") + "\"",
              "\"value\":7"),
       "other"},
      {"a later pillar's parameters one longer",
       edited("\"value\":true}],\"eventTimestamp\":0,\"isCritical\":false,"
              "\"name\":\"" +
                  p0 + "2\"",
              "\"value\":true},{}],\"eventTimestamp\":0,\"isCritical\":false,"
              "\"name\":\"" +
                  p0 + "2\""),
       "other"},
      {"a later pillar's parameters one shorter",
       edited(",{\"name\":\"" + p0 +
                  "4_attachToDeadBody\",\"parameterName\":\"attachToDeadBody\","
                  "\"type\":\"AttachToDeadBodyEventParameter\",\"value\":true}",
              ""),
       "other"},
      {"a later pillar without isCritical",
       edited("\"isCritical\":false,\"name\":\"" + p0 + "5\"",
              "\"name\":\"" + p0 + "5\""),
       "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        "// x\n{\"timelines\": {\"hth_death\": {}, \"hth_dead\": " + c.hthDead +
        " , \"hth_dead\": 1}}";
    const std::string want = oracle(text);
    EXPECT_EQ(bounded(text), want);
    if (!c.expected.empty()) {
      EXPECT_EQ(want, c.expected);
    }
  }
}

// Our events' numbers are compared by value as strtod reads them, with the
// digits past the 800th only counting as zero or not: the same double for
// every number, halfway cases between two doubles and their long tails
// included.
TEST(TimelinePillarsTest, LongNumbersReadAsStrtodReadsThem) {
  std::vector<std::string> tokens = {"0",
                                     "-0",
                                     "0.0e5",
                                     "2.7",
                                     "27e-1",
                                     "2.70",
                                     "1e400",
                                     "-1e400",
                                     "1e-400",
                                     "4.9406564584124654e-324",
                                     "2.4703282292062327e-324",
                                     "1E+2",
                                     "0.00000000000000000000000000027e26",
                                     "1" + std::string(900, '0'),
                                     "-1" + std::string(900, '0') + ".5e-900",
                                     "1e99999999999999999999",
                                     "1e-99999999999999999999",
                                     "0." + std::string(900, '0') + "1e901",
                                     "1" + std::string(900, '3') + "e-5"};
  std::mt19937_64 random(5);
  while (tokens.size() < 600) {
    const double d = std::bit_cast<double>(random());
    if (!std::isfinite(d)) continue;
    // Exactly halfway between two doubles, as a long double holds it.
    const long double halfway =
        (static_cast<long double>(d) +
         static_cast<long double>(std::nextafter(d, HUGE_VAL))) /
        2;
    char text[1200];
    std::snprintf(text, sizeof text, "%.900Le", halfway);
    const std::string exact = text;
    const std::size_t e = exact.find('e');
    const std::string mantissa = exact.substr(0, e);
    const std::string exponent = exact.substr(e);
    tokens.push_back(exact);
    tokens.push_back(mantissa + std::string(1000, '0') + "1" + exponent);
    tokens.push_back(mantissa + std::string(1000, '0') + exponent);
  }
  for (const std::string& token : tokens) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(
                  *timeline_pillars_detail::numberValue(token)),
              std::bit_cast<std::uint64_t>(std::strtod(token.c_str(), nullptr)))
        << token.substr(0, 60);
  }
}

// Where hth_dead is found and what stops the search are the scanner's, for
// the whole root and timelines objects.
TEST(TimelinePillarsTest, AgreesWithTheTreeOnTheWayToHthDead) {
  const std::string gold2 = *newHthDeadObject("gold2");
  const std::string texts[] = {
      "",
      "[]",
      "{}",
      "{\"timelines\": []}",
      "{\"timelines\": {}}",
      "{\"timelines\": {\"hth_dead\": 1}, \"timelines\": {\"hth_dead\": " +
          gold2 + "}}",
      "{\"timelines\": {\"hth_dead\": " + gold2 + ", \"hth_dead\": 1}}",
      "{\"timelines\": {\"hth_dead\": " + gold2 + "}, \"x\": [}",
      "{\"timelines\": {\"hth_dead\": " + gold2 + ", \"x\" 1}}",
      "{\"timelines\": {\"hth_\\u0064ead\": " + gold2 + "}}",
      "{\"timelines\": {\"hth_\\x\": 1}}",
      "/* open {\"timelines\": {}}",
      "{\"timelines\": {\"hth_dead\": " + gold2 + "}}} trailing bytes",
      // Values the scanner reads as empty, or ends inside what the
      // normaliser reads as a string.
      "{\"timelines\": , \"x\": 1}",
      "{\"timelines\": {\"hth_dead\": , \"x\": 1}}",
      "{\"timelines\": {\"hth_dead\": 1\" , \"a\": 2\" }}",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(bounded(text), oracle(text)) << text;
  }
}

// The passes a reading makes, each given a text long enough to need several
// looks at its flag. With the flag set each ends as stopped; without one,
// or with one never set, each gives its usual answer.
TEST(StopFlagTest, EveryLongPassOfAReadingEndsOnceItsFlagIsSet) {
  constexpr std::size_t kLong = std::size_t{3} << 20;
  std::string numbers = "[";
  for (std::size_t i = 0; numbers.size() < kLong; ++i) numbers += "1,";
  numbers += "1]";
  std::string members = "{";
  for (std::size_t i = 0; members.size() < kLong; ++i) members += "\"a\":1,";
  members += "\"b\":2}";
  const std::string spaces(kLong, ' ');
  const std::string lineComment = "//" + std::string(kLong, 'x');
  const std::string blockComment = "/*" + std::string(kLong, 'x') + "*/1";
  const std::string longString = "\"" + std::string(kLong, 'x') + "\"";
  const std::string longScalar(kLong, '7');
  const std::string timeline =
      "{\"timelines\": {\"hth_dead\": {\"animationEvents\": " + numbers + "}}}";

  using Pass = std::function<std::string(const std::atomic<bool>*)>;
  const auto message = [](const auto& result) {
    return result ? std::string("done") : result.error().message();
  };
  const auto end = [](const std::string& text) { return std::ssize(text); };
  struct Case {
    std::string name;
    Pass pass;
  };
  const std::vector<Case> cases = {
      {"trivia: spaces",
       [&](auto stop) {
         return message(skipJSONCTrivia(spaces, 0, end(spaces), stop));
       }},
      {"trivia: a line comment",
       [&](auto stop) {
         return message(
             skipJSONCTrivia(lineComment, 0, end(lineComment), stop));
       }},
      {"trivia: a block comment",
       [&](auto stop) {
         return message(
             skipJSONCTrivia(blockComment, 0, end(blockComment), stop));
       }},
      {"value end: a list",
       [&](auto stop) {
         return message(scanJSONCValueEnd(numbers, 0, end(numbers), stop));
       }},
      {"value end: a string",
       [&](auto stop) {
         return message(
             scanJSONCValueEnd(longString, 0, end(longString), stop));
       }},
      {"value end: a scalar",
       [&](auto stop) {
         return message(
             scanJSONCValueEnd(longScalar, 0, end(longScalar), stop));
       }},
      {"a property among many",
       [&](auto stop) {
         return message(findJSONCObjectProperty(members, 0, end(members), "b",
                                                JSONCMatch::First, stop));
       }},
      {"a property's long key",
       [&](auto stop) {
         const std::string object = "{" + longString + ": 1}";
         return message(findJSONCObjectProperty(object, 0, end(object), "b",
                                                JSONCMatch::First, stop));
       }},
      {"a property's long value",
       [&](auto stop) {
         const std::string object = "{\"b\": " + longString + "}";
         return message(findJSONCObjectProperty(object, 0, end(object), "b",
                                                JSONCMatch::First, stop));
       }},
      {"normalising in place",
       [&](auto stop) {
         std::string text = blockComment + numbers;
         return message(stripJSONCInPlace(text.data(), text.size(), stop));
       }},
      {"validating: the block pass",
       [&](auto stop) { return message(validateJSON(numbers, stop)); }},
      // The walk, which gives parseJSON's errors where the block pass gives
      // up, on its own: the block pass would reach any error first.
      {"validating: the grammar walk",
       [&](auto stop) {
         return message(json_validate_detail::walkJSON(numbers, stop));
       }},
      {"validating: the walk in white space",
       [&](auto stop) {
         return message(
             json_validate_detail::walkJSON("[" + spaces + "1]", stop));
       }},
      {"the value of a long number",
       [&](auto stop) {
         const auto value = timeline_pillars_detail::numberValue(
             "2.7" + std::string(std::size_t{3} << 20, '0'), stop);
         return value ? std::to_string(*value) : std::string(kReadingStopped);
       }},
      {"validating: the walk in a string",
       [&](auto stop) {
         return message(json_validate_detail::walkJSON(
             "[\"\\n" + longString.substr(1), stop));
       }},
      {"the value of a long integer",
       [&](auto stop) {
         const auto value =
             timeline_pillars_detail::numberValue(longScalar, stop);
         return value ? std::to_string(*value) : std::string(kReadingStopped);
       }},
      {"the value of a long exponent",
       [&](auto stop) {
         const auto value =
             timeline_pillars_detail::numberValue("1e-" + longScalar, stop);
         return value ? std::to_string(*value) : std::string(kReadingStopped);
       }},
      {"the reading of a timeline",
       [&](auto stop) {
         return message(timelinePillars(timeline, "a", stop));
       }},
  };
  std::atomic<bool> set{true};
  std::atomic<bool> unset{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string usual = c.pass(nullptr);
    EXPECT_NE(usual, kReadingStopped);
    EXPECT_EQ(c.pass(&unset), usual);
    EXPECT_EQ(c.pass(&set), kReadingStopped);
  }
}

// A stop that comes as a step begins ends the reading there, even in a
// timeline too small for any look inside the step.
TEST(StopFlagTest, AReadingStopsInEachOfItsSteps) {
  const std::string text =
      "{\"timelines\": {\"hth_dead\": " + *newHthDeadObject("gold2") + "}}";
  for (const ReadingStep when :
       {ReadingStep::Root, ReadingStep::Validation, ReadingStep::Walk}) {
    std::atomic<bool> stop{false};
    std::vector<ReadingStep> heard;
    const ReadingSteps steps = [&](ReadingStep step) {
      heard.push_back(step);
      if (step == when) stop = true;
    };
    const auto read = timelinePillars(text, "a", &stop, &steps);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), kReadingStopped);
    EXPECT_EQ(heard.back(), when);
  }
  // An empty function hears nothing and changes nothing.
  const ReadingSteps none;
  EXPECT_EQ(answer(timelinePillars(text, "a", nullptr, &none)),
            "installed gold2");
}

// A flag that is never set changes no answer where a walk is long enough to
// look at it: between events, among our events' parameters, and inside a
// number that a look falls into.
TEST(StopFlagTest, AFlagNeverSetChangesNoAnswerInLongLists) {
  const std::string gold2 = *newHthDeadObject("gold2");
  const std::string p0(pillarEventNamePrefix);
  const std::size_t kLong = std::size_t{3} << 19;
  const std::string spaces(kLong, ' ');
  const std::string number = "1" + std::string(kLong, '0') + ",";
  const auto added = [&](const std::string& at, const std::string& bytes) {
    std::string text = gold2;
    const std::size_t where = text.find(at);
    EXPECT_NE(where, std::string::npos) << at;
    text.insert(where + 1, bytes);
    return text;
  };
  const std::string events = "[{\"duration\"";
  const std::string first = "[{\"name\":\"" + p0 + "0_";
  const std::string later = "[{\"name\":\"" + p0 + "3_";
  struct Case {
    std::string name;
    std::string hthDead;
    std::string expected;
  };
  const Case cases[] = {
      {"spaces between the events", added(events, spaces), "installed gold2"},
      {"a number among the events", added(events, number), "installed gold2"},
      {"spaces among the first pillar's parameters", added(first, spaces),
       "installed gold2"},
      {"spaces among a later pillar's parameters", added(later, spaces),
       "installed gold2"},
      {"a number among the first pillar's parameters", added(first, number),
       "other"},
      {"a number among a later pillar's parameters", added(later, number),
       "other"},
  };
  std::atomic<bool> unset{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        "{\"timelines\": {\"hth_dead\": " + c.hthDead + "}}";
    EXPECT_EQ(oracle(text), c.expected);
    EXPECT_EQ(answer(timelinePillars(text, "druid", &unset)), c.expected);
  }
}

}  // namespace
}  // namespace bvl
