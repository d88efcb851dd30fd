/*
 * Tests PatchCombinedTimelines, which finds the first root-level timelines object in a JSONC text.
 * It either rewrites the value of that object's first hth_dead member in place, leaving all other
 * bytes as they were, or inserts a new hth_dead when none exists. The rewritten value is compact,
 * with members sorted by byte, earlier pillar events removed and the given code's seven pillar
 * events appended, and a vanilla paladin object also gets duration 0. Error cases pin each failure
 * message, and looksVanillaPaladin and numericValue are checked at their edges.
 */
#include "core/text/timeline_patch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/text/json_reader.h"
#include "core/text/json_writer.h"
#include "core/text/timeline_events.h"

namespace bvl {
namespace {

// The seven pillar events of code, compact and comma-joined, exactly as they appear inside
// animationEvents after a patch.
std::string pillarsOf(std::string_view code) {
  std::string out;
  for (std::size_t i = 0; i < pillarOffsets.size(); ++i) {
    if (i > 0) out += ',';
    out += writeCompactJSON(createPillarEvent(
        pillarEventName(i), pillarParticlePath(code), pillarOffsets[i]));
  }
  return out;
}

// Expected texts name the generated parts: @P@ the seven pillar events of
// gold2, @N@ a whole new hth_dead object.
std::string expand(std::string text) {
  // @N@ is the object the patch creates when hth_dead is absent: shield event first, then the
  // pillars, with members in byte order.
  const std::string pillars = pillarsOf("gold2");
  const std::string created =
      R"({"animationEvents":[)" + writeCompactJSON(createShieldEvent(-1)) +
      "," + pillars +
      R"(],"duration":0,"name":"hth_dead","timeStep":0.03333334,)"
      R"("type":"AnimationTimeline"})";
  // Each mark is replaced until none is left. The generated texts contain neither mark, so the
  // inner loop ends; 3 is the mark length.
  for (const auto& [mark, bytes] :
       {std::pair{"@P@", pillars}, std::pair{"@N@", created}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, 3, bytes);
    }
  }
  return text;
}

// The result, or the error's message marked as such, for comparing whole
// outcomes.
std::string outcome(const Result<std::string>& result) {
  // Turns success and failure into one string, so two calls can be compared without first checking
  // which one failed.
  return result ? *result : "error: " + result.error().message();
}

// name labels the case in SCOPED_TRACE, and text is the input file.
struct PatchCase {
  std::string name;
  std::string text;
  std::string want;  // with the marks of expand()
};

TEST(PatchCombinedTimelines, RewritesOnlyTheFirstHthDeadValue) {
  // Inside the rewritten value, comments, layout and trailing commas vanish and members sort by
  // byte, so 'Z' comes before 'a'. Number texts such as 1.50, 1e2 and -0 are copied as written.
  // Outside the value, CRLF line ends, comments, trailing commas and any bytes after the root are
  // kept. Only direct hth_dead members of the first root-level timelines count, and keys are
  // compared after unescaping.
  const PatchCase cases[] = {
      {"comment and trailing comma after the value stay",
       "{\r\n\t\"timelines\": {\r\n\t\t\"hth_dead\": {} // old\r\n\t\t,\r\n\t}"
       "\r\n}\r\n",
       "{\r\n\t\"timelines\": {\r\n\t\t\"hth_dead\": "
       "{\"animationEvents\":[@P@]}"
       " // old\r\n\t\t,\r\n\t}\r\n}\r\n"},
      {"comments and layout inside the value go",
       "{\"timelines\":{\"hth_dead\": {\n  // c\n  \"type\": /* t */ "
       "\"AnimationTimeline\",\n\n}}}",
       R"({"timelines":{"hth_dead": {"animationEvents":[@P@],)"
       R"("type":"AnimationTimeline"}}})"},
      {"members sorted by byte, number texts kept",
       R"({"timelines":{"hth_dead":{"type":"AnimationTimeline",)"
       R"("name":"hth_dead","duration":1.50,"timeStep":1e2,"Zeta":true,)"
       R"("animationEvents":[{"t":-0,"name":"other"}]}}})",
       R"({"timelines":{"hth_dead":{"Zeta":true,)"
       R"("animationEvents":[{"name":"other","t":-0},@P@],"duration":1.50,)"
       R"("name":"hth_dead","timeStep":1e2,"type":"AnimationTimeline"}}})"},
      {"animationEvents that is not a list is replaced",
       R"({"timelines":{"hth_dead":{"animationEvents":{"name":"x"}}}})",
       R"({"timelines":{"hth_dead":{"animationEvents":[@P@]}}})"},
      {"earlier pillar events go, everything else keeps its place",
       R"({"timelines":{"hth_dead":{"animationEvents":[{"name":"a"},)"
       R"({"name":"brisvel_glasswick_veldrin_3","old":1},5,)"
       R"({"name":"brisvel_glasswick_veldrin_"},"brisvel_glasswick_veldrin_0",)"
       R"({"name":"Brisvel_glasswick_veldrin_0"},{"name":7},{"nome":"x"},)"
       R"({"name":"\u0062risvel_glasswick_veldrin_9"},)"
       R"({"name":"brisvel_glasswick_veldrin_1","name":"mine"},)"
       R"({"name":"mine","name":"brisvel_glasswick_veldrin_1"},)"
       R"([{"name":"brisvel_glasswick_veldrin_2"}],{"name":"z"}]}}})",
       R"({"timelines":{"hth_dead":{"animationEvents":[{"name":"a"},5,)"
       R"("brisvel_glasswick_veldrin_0",{"name":"Brisvel_glasswick_veldrin_0"},)"
       R"({"name":7},{"nome":"x"},{"name":"mine"},)"
       R"([{"name":"brisvel_glasswick_veldrin_2"}],{"name":"z"},@P@]}}})"},
      {"texts come out as the writer spells them",
       R"({"timelines":{"hth_dead":{"s":"\u00e9\/<&>\u2028\u0001\t"}}})",
       R"({"timelines":{"hth_dead":{"animationEvents":[@P@],)"
       R"("s":"é/\u003c\u0026\u003e\u2028\u0001\t"}}})"},
      {"a second hth_dead is left alone",
       R"({"timelines":{"hth_dead":{},"hth_dead":{"k":1}}})",
       R"({"timelines":{"hth_dead":{"animationEvents":[@P@]},)"
       R"("hth_dead":{"k":1}}})"},
      {"nested hth_dead and timelines keys do not count",
       R"({"meta":{"timelines":{"hth_dead":{}}},)"
       R"("timelines":{"hth_idle":{"hth_dead":{}},"hth_dead":{}}})",
       R"({"meta":{"timelines":{"hth_dead":{}}},)"
       R"("timelines":{"hth_idle":{"hth_dead":{}},)"
       R"("hth_dead":{"animationEvents":[@P@]}}})"},
      {"only the first timelines member is patched",
       R"({"timelines":{"hth_dead":{}},"timelines":{"hth_dead":{}}})",
       R"({"timelines":{"hth_dead":{"animationEvents":[@P@]}},)"
       R"("timelines":{"hth_dead":{}}})"},
      {"an escaped key is the same key",
       R"({"timelines":{"hth\u005fdead":{}}})",
       R"({"timelines":{"hth\u005fdead":{"animationEvents":[@P@]}}})"},
      {"trivia before and bytes after the root are kept",
       "\n// c\n/* x */ {\"timelines\":{\"hth_dead\":{}}} trailing ]] \"x",
       "\n// c\n/* x */ {\"timelines\":{\"hth_dead\":{\"animationEvents\":"
       "[@P@]}}} trailing ]] \"x"},
  };
  // In the earlier-pillars case, an event goes only when it is an object whose last name member,
  // after unescaping, starts with the pillar prefix. Even the bare prefix qualifies. Numbers, bare
  // strings, nested lists, names in other case and non-string names stay put, and duplicate names
  // collapse to the last.
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No object here matches the paladin rule, so only the pillar code shapes the result.
    const auto patched = PatchCombinedTimelines(c.text, "amazon", "gold2");
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    EXPECT_EQ(*patched, expand(c.want));
  }
}

// A new member goes right after hth_death's value with a leading comma, ahead of any comment or
// existing comma. Without hth_death it goes just before the closing brace, after a comma only when
// members exist. Keys are compared case-sensitively.
TEST(PatchCombinedTimelines, InsertsAMissingHthDead) {
  const PatchCase cases[] = {
      {"after hth_death and its comma",
       R"({"timelines":{"hth_death":{}, "x":1}})",
       R"({"timelines":{"hth_death":{},"hth_dead":@N@, "x":1}})"},
      {"right after hth_death's value, before its comment",
       "{\"timelines\":{\"x\":1,\"hth_death\":{} // c\n}}",
       "{\"timelines\":{\"x\":1,\"hth_death\":{},\"hth_dead\":@N@ // c\n}}"},
      {"without hth_death, before the closing brace",
       "{\"timelines\":{\"x\":1\n}}",
       "{\"timelines\":{\"x\":1\n,\"hth_dead\":@N@}}"},
      {"into an empty timelines object", R"({"timelines":{}})",
       R"({"timelines":{"hth_dead":@N@}})"},
      {"keys differing in case are other timelines",
       R"({"timelines":{"HTH_DEAD":{}}})",
       R"({"timelines":{"HTH_DEAD":{},"hth_dead":@N@}})"},
  };
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The paladin rule has nothing to act on in a new object.
    const auto patched = PatchCombinedTimelines(c.text, "paladin", "gold2");
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    EXPECT_EQ(*patched, expand(c.want));
  }
}

// Spaces and tabs around and inside the code must give the same outcome as the canonical code.
TEST(PatchCombinedTimelines, PillarTextIsNormalised) {
  const std::string text = R"({"timelines":{"hth_dead":{}}})";
  EXPECT_EQ(outcome(PatchCombinedTimelines(text, "amazon", " Gold 2\t")),
            outcome(PatchCombinedTimelines(text, "amazon", "gold2")));
}

// Pillar 1's height must appear as the text 2.7 in the inserted event.
TEST(PatchCombinedTimelines, WritesPillarOneOffsetExactly) {
  const auto patched =
      PatchCombinedTimelines(R"({"timelines":{}})", "amazon", "gold2");
  ASSERT_TRUE(patched.has_value());
  EXPECT_NE(patched->find(
                R"({"name":"brisvel_glasswick_veldrin_1_translationOffset",)"
                R"("parameterName":"translationOffset",)"
                R"("type":"TranslationOffsetAnimationEventParameter",)"
                R"("value":{"x":0,"y":2.7,"z":0}})"),
            std::string::npos)
      << *patched;
}

// A CRLF file with comments and trailing commas, patched for a class whose vanilla rule does not
// apply.
TEST(PatchCombinedTimelines, ReinstallReplacesAndRepeatChangesNothing) {
  const std::string text =
      "{\r\n\t\"timelines\": {\r\n"
      "\t\t\"hth_dead\": {\r\n"
      "\t\t\t\"type\": \"AnimationTimeline\", // vanilla\r\n"
      "\t\t\t\"animationEvents\": [{\"name\": \"mod_a\"}, /* x */],\r\n"
      "\t\t},\r\n"
      "\t\t\"hth_idle\": {},\r\n"
      "\t}\r\n}\r\n";
  const auto gold = PatchCombinedTimelines(text, "druid", "gold2");
  ASSERT_TRUE(gold.has_value()) << gold.error().message();
  // A second patch with gold2 must be a no-op.
  EXPECT_EQ(outcome(PatchCombinedTimelines(*gold, "druid", "gold2")), *gold);

  const auto red = PatchCombinedTimelines(*gold, "druid", "red1");
  ASSERT_TRUE(red.has_value()) << red.error().message();
  // Switching to red1 must match patching the original directly, with no gold2 path left.
  EXPECT_EQ(*red, outcome(PatchCombinedTimelines(text, "druid", "red1")));
  EXPECT_EQ(red->find("drop_light_gold2"), std::string::npos);
  const std::string redPillars = pillarsOf("red1");
  // mod_a stays first and the red pillars follow it with nothing between them.
  EXPECT_NE(
      red->find(R"("animationEvents":[{"name":"mod_a"},)" + redPillars + "]"),
      std::string::npos)
      << *red;
}

// pillar defaults to a valid code, so most cases reach the checks on the text.
struct ErrorCase {
  std::string name;
  std::string text;
  std::string message;
  std::string pillar = "gold2";
};

TEST(PatchCombinedTimelines, FailsWithTheMessages) {
  // The pillar code is checked before the text, so the two code cases fail on the code even with
  // empty text. A byte order mark, a list or a scalar counts as no root object. Faults found while
  // scanning the root and timelines give the scanner's own messages. Faults inside hth_dead come
  // from parsing the value alone and carry the parse prefix, e.g. offset 5 is the '}' within
  // {"a":}.
  const std::string root = "combined.timelines root object가 없습니다";
  const std::string timelines = "timelines 객체가 없습니다";
  const std::string parse = "hth_dead JSON 파싱 실패: ";
  const ErrorCase cases[] = {
      {"not a pillar code", "{}",
       "빛기둥 지정값이 올바르지 않습니다: \"gold4\"", "Gold 4"},
      {"the code is checked first", "",
       "빛기둥 지정값이 올바르지 않습니다: \"\"", " "},
      {"empty text", "", "combined.timelines가 비어 있습니다"},
      {"trivia only", " // c\n/* x */ ", root},
      {"byte order mark", "\xEF\xBB\xBF{\"timelines\":{}}", root},
      {"list root", "[]", root},
      {"scalar root", "1", root},
      {"unclosed comment before the root", " /* {",
       "JSONC block comment가 닫히지 않았습니다"},
      {"root never closes", R"({"timelines":{})",
       "JSON object/array가 닫히지 않았습니다"},
      {"root bracket mismatch", R"({"timelines":{]})",
       "JSON bracket 종류가 맞지 않습니다"},
      {"root key without colon", R"({"timelines" {}})",
       "JSON object ':'를 찾지 못했습니다: timelines"},
      {"no timelines", R"({"x":{}})", timelines},
      {"timelines in other case", R"({"Timelines":{}})", timelines},
      {"timelines is a list", R"({"timelines":[]})", timelines},
      {"timelines is a string with a brace", R"({"timelines":"{"})", timelines},
      {"timelines has an empty value", R"({"timelines":,})", timelines},
      {"timelines key without colon", R"({"timelines":{"a" 1}})",
       "JSON object ':'를 찾지 못했습니다: a"},
      {"timelines member without value", R"({"timelines":{"a":}})",
       "JSON property a: JSON value가 없습니다"},
      {"hth_dead with an unclosed string",
       R"({"timelines": {"hth_dead": x", "k": y"}})",
       "JSONC 문자열/주석이 닫히지 않았습니다"},
      {"hth_dead is a number", R"({"timelines":{"hth_dead":5}})",
       parse + "hth_dead is a number, not an object"},
      {"hth_dead is null", R"({"timelines":{"hth_dead":null}})",
       parse + "hth_dead is null, not an object"},
      {"hth_dead is a list", R"({"timelines":{"hth_dead":[{}]}})",
       parse + "hth_dead is an array, not an object"},
      {"hth_dead is a string", R"({"timelines":{"hth_dead":"{}"}})",
       parse + "hth_dead is a string, not an object"},
      {"hth_dead is a boolean", R"({"timelines":{"hth_dead":true}})",
       parse + "hth_dead is a boolean, not an object"},
      {"hth_dead is malformed", R"({"timelines":{"hth_dead":{"a":}}})",
       parse + "invalid character '}' looking for beginning of value at "
               "offset 5"},
      {"hth_dead has an empty value", R"({"timelines":{"hth_dead":,}})",
       parse + "unexpected end of JSON input"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto patched = PatchCombinedTimelines(c.text, "paladin", c.pillar);
    // Every case must fail; an unexpected success prints the patched text.
    ASSERT_FALSE(patched.has_value()) << *patched;
    EXPECT_EQ(patched.error().message(), c.message);
  }
}

// The reader's parse error is kept as the cause, with the same message as parsing the text
// directly.
TEST(PatchHthDeadObject, ParseFailureWrapsTheReadersError) {
  const auto patched = patchHthDeadObject(R"({"a":})", "amazon", "gold2");
  ASSERT_FALSE(patched.has_value());
  ASSERT_NE(patched.error().cause(), nullptr);
  EXPECT_EQ(patched.error().cause()->message(),
            parseJSON(R"({"a":})").error().message());
}

// The created object must be the text @N@ expands to.
TEST(NewHthDeadObject, ShieldThenPillars) {
  EXPECT_EQ(outcome(newHthDeadObject("gold2")), expand("@N@"));
}

// The paladin's vanilla hth_dead, with one member replaced.
std::string paladinObject(std::string_view member, std::string_view value) {
  // Vanilla members by default, with one of them swapped for raw JSON text. Member order stays
  // type, name, duration, timeStep, animationEvents.
  std::string events = R"([{"type":"ChangeEquipmentLayerWeight"}])";
  std::string type = R"("AnimationTimeline")";
  std::string name = R"("hth_dead")";
  std::string duration = "0.3333333";
  std::string timeStep = "0.03333334";
  if (member == "animationEvents") events = value;
  if (member == "type") type = value;
  if (member == "name") name = value;
  if (member == "duration") duration = value;
  if (member == "timeStep") timeStep = value;
  return R"({"type":)" + type + R"(,"name":)" + name + R"(,"duration":)" +
         duration + R"(,"timeStep":)" + timeStep + R"(,"animationEvents":)" +
         events + "}";
}

// The written duration becomes 0 only for the class name exactly "paladin" and a vanilla object.
// That means one ChangeEquipmentLayerWeight event, type AnimationTimeline, name hth_dead, and
// numeric duration and timeStep close to 0.3333333 and 0.03333334. Otherwise the duration is
// copied as written, even 1e400 or a string, and an already patched object counts as not vanilla.
TEST(PatchHthDeadObject, PaladinRule) {
  struct Case {
    std::string name;
    std::string className;
    std::string member;  // replaced in the vanilla object
    std::string value;
    std::string wantDuration;  // as written in the result
  };
  const Case cases[] = {
      {"vanilla", "paladin", "", "", "0"},
      {"duration inside the tolerance", "paladin", "duration", "0.3333336",
       "0"},
      {"duration outside", "paladin", "duration", "0.3334", "0.3334"},
      {"other class", "amazon", "", "", "0.3333333"},
      {"no class, as for a new object", "", "", "", "0.3333333"},
      {"class name in other case", "Paladin", "", "", "0.3333333"},
      {"two events", "paladin", "animationEvents",
       R"([{"type":"ChangeEquipmentLayerWeight"},{"type":"X"}])", "0.3333333"},
      {"already patched", "paladin", "animationEvents",
       "[" + std::string(R"({"type":"ChangeEquipmentLayerWeight"},)") +
           pillarsOf("red1") + "]",
       "0.3333333"},
      {"no events", "paladin", "animationEvents", "[]", "0.3333333"},
      {"events not a list", "paladin", "animationEvents",
       R"({"type":"ChangeEquipmentLayerWeight"})", "0.3333333"},
      {"event not an object", "paladin", "animationEvents",
       R"(["ChangeEquipmentLayerWeight"])", "0.3333333"},
      {"other event type", "paladin", "animationEvents",
       R"([{"type":"SpawnVFX"}])", "0.3333333"},
      {"other type", "paladin", "type", R"("animationTimeline")", "0.3333333"},
      {"other name", "paladin", "name", R"("hth_death")", "0.3333333"},
      {"name not a text", "paladin", "name", "null", "0.3333333"},
      {"time step of another rate", "paladin", "timeStep", "0.0333",
       "0.3333333"},
      {"time step as text", "paladin", "timeStep", R"("0.03333334")",
       "0.3333333"},
      {"duration as text", "paladin", "duration", R"("0.3333333")",
       R"("0.3333333")"},
      {"duration beyond double", "paladin", "duration", "1e400", "1e400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto patched = patchHthDeadObject(paladinObject(c.member, c.value),
                                            c.className, "gold2");
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    // In byte order duration directly follows animationEvents, so '],"duration":' finds its
    // written text.
    EXPECT_NE(patched->find(R"(],"duration":)" + c.wantDuration + ","),
              std::string::npos)
        << *patched;
  }
}

TEST(LooksVanillaPaladin, ToleranceBoundaries) {
  // Each pair is the last double inside and the first outside the
  // tolerance. In double arithmetic the difference never equals 1e-6
  // exactly, so the decimal texts 1e-6 away fall on either side.
  struct Case {
    std::string member;
    std::string value;
    bool want;
  };
  // For duration, the decimals exactly 1e-6 from 0.3333333 are inside and their longer neighbours
  // are out. For timeStep, the lower decimal 0.03333234 is already out, while 0.03333434 is
  // inside.
  const Case cases[] = {
      {"duration", "0.3333323", true},
      {"duration", "0.33333229999999997", false},
      {"duration", "0.3333343", true},
      {"duration", "0.33333430000000003", false},
      {"timeStep", "0.03333234000000001", true},
      {"timeStep", "0.03333234", false},
      {"timeStep", "0.03333434", true},
      {"timeStep", "0.033334340000000004", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + " " + c.value);
    const auto parsed = parseJSON(paladinObject(c.member, c.value));
    ASSERT_TRUE(parsed.has_value());
    // looksVanillaPaladin judges the parsed object alone, with no class name or pillar code.
    EXPECT_EQ(looksVanillaPaladin(*parsed->object()), c.want);
  }
}

// numericValue gives a number member's value as a double. Out-of-range texts become ±infinity or
// 0, and a string, boolean, null, list, object or null pointer gives 0.
TEST(Number, ValueOfAMember) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string json;
    double want;
  };
  const Case cases[] = {
      {"1.50", 1.5},    {"1e2", 100},  {"-2.5E-1", -0.25}, {"1e400", inf},
      {"-1e400", -inf}, {"1e-400", 0}, {R"("1")", 0},      {"true", 0},
      {"null", 0},      {"[1]", 0},    {R"({"a":1})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = parseJSON(c.json);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(numericValue(&*parsed), c.want);
  }
  const auto negativeZero = parseJSON("-0");
  // -0.0 compares equal to 0, so only signbit shows that the sign was kept.
  EXPECT_TRUE(std::signbit(numericValue(&*negativeZero)));
  // A value built from a double, not parsed from text, must give that same double back.
  const JSONValue set(0.3333333);
  EXPECT_EQ(numericValue(&set), 0.3333333);
  EXPECT_EQ(numericValue(nullptr), 0);
}

}  // namespace
}  // namespace bvl
