/*
 * Tests the removal of pillar events from class timelines. undoPatchExactly takes the text from
 * before the install and gives it back with any later edits made elsewhere, or nullopt when the
 * texts do not belong together. takePillarEventsOut works without the earlier text and rewrites
 * hth_dead in the patcher's compact form. removePropertyAt is tested on objects listed by the
 * JSONC scanner. Each case installs through patched, may change the result with edited, and
 * compares the removal against the expected bytes.
 */
#include "core/text/timeline_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/json_validate.h"
#include "core/text/jsonc_insert.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/timeline_patch.h"

namespace bvl {
namespace {

// Runs the install patch for one class, with the code gold2 unless another is given. A failed
// patch records a test failure with its message and yields an empty string, so the caller's
// comparison fails instead of stopping the test.
std::string patched(std::string_view text, std::string_view className,
                    std::string_view code = "gold2") {
  auto result = PatchCombinedTimelines(text, className, code);
  EXPECT_TRUE(result) << result.error().message();
  return result.value_or("");
}

// Another mod's edit after the install: text inserted at the first place
// marker is found.
std::string edited(std::string text, std::string_view marker,
                   std::string_view added) {
  // The marker is looked up in the given text. Callers pass the installed text, so the marker must
  // survive the install.
  const auto at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  text.insert(at, added);
  return text;
}

// One undo scenario. The marker must appear both before and after the install and lie outside
// hth_dead, because the expected result applies the same edit to the earlier text.
struct UndoCase {
  std::string name;
  std::string className;
  std::string before;  // the timeline before the install
  std::string marker;  // where another mod edits it afterwards, outside
                       // hth_dead
  std::string added;
};

// The install, an edit elsewhere, then the exact undo: the text before the
// install with the edit, byte for byte.
TEST(UndoPatchExactly, GivesTheEarlierTextWithEveryLaterEdit) {
  // Some cases already have an hth_dead, with or without events. In others the class's timeline
  // object has none, so the install adds it after hth_death, after a trailing comma, at the end,
  // or into an empty object. Comments, CRLF and trailing commas are included so that byte-exact
  // restoration is exercised.
  const UndoCase cases[] = {
      {"hth_dead with comments, CRLF and trailing commas", "amazon",
       "// top\r\n{\r\n\t\"timelines\": {\r\n\t\t\"hth_dead\": { // mine\r\n"
       "\t\t\t\"animationEvents\": [ {\"name\": \"other_mod\"}, ],\r\n"
       "\t\t\t\"duration\": 1.50, /* kept */\r\n\t\t},\r\n"
       "\t\t\"walk\": {\"duration\": 2},\r\n\t},\r\n}\r\n",
       "\"walk\"", "\"run\": {},\r\n\t\t"},
      {"the vanilla paladin", "paladin",
       "{\"timelines\": {\"hth_dead\": {\"type\": \"AnimationTimeline\", "
       "\"name\": \"hth_dead\", \"duration\": 0.3333333, \"timeStep\": "
       "0.03333334, \"animationEvents\": [{\"type\": "
       "\"ChangeEquipmentLayerWeight\"}]}}, \"tail\": 1}",
       "\"tail\"", "\"head\": [1, 2], "},
      {"inserted after hth_death and its comma", "druid",
       "{\n  \"timelines\": {\n    \"hth_death\": {}, // d\n    \"b\": 1\n  "
       "}\n}",
       "\"b\"", "\"a\": 0,\n    "},
      {"inserted after hth_death without a comma", "druid",
       "{\n  \"timelines\": {\n    \"a\": 1,\n    \"hth_death\": {}\n  }\n}",
       "\"a\"", "// new line\n    "},
      {"inserted last, after a trailing comma", "druid",
       "{\"timelines\": {\"a\": 1,}, \"z\": 2}", "\"z\": 2", "\"y\": 3, "},
      {"inserted last, without a comma", "druid",
       "{\"timelines\": {\"a\": 1 /* c */}}", "\"a\"", "\"a0\": 0, "},
      {"inserted into an empty object", "sorceress", "{\"timelines\": {}}\r\n",
       "{\"timelines\"", "// before\r\n"},
      {"hth_dead without events", "amazon",
       "{\"timelines\": {\"hth_dead\": {\"duration\": 2}}, \"tail\": 1}",
       "\"tail\"", "\"head\": 0, "},
      {"hth_dead whose events are not a list", "amazon",
       "{\"timelines\": {\"hth_dead\": {\"animationEvents\": 1}}, \"tail\": 1}",
       "\"tail\"", "\"head\": 0, "},
  };
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs install, then another mod's edit, then undo. The undo must equal the earlier
    // text with that same edit applied at the same marker.
    const std::string installed = patched(c.before, c.className);
    const std::string now = edited(installed, c.marker, c.added);
    const auto undone = undoPatchExactly(now, c.before, c.className, "gold2");
    ASSERT_TRUE(undone);
    EXPECT_EQ(*undone, edited(c.before, c.marker, c.added));
    // With nothing edited, exactly the earlier text.
    EXPECT_EQ(undoPatchExactly(installed, c.before, c.className, "gold2"),
              c.before);
  }
}

// A property another mod added after an hth_dead that the install added
// alone at the object's end brings a comma, which goes with hth_dead.
TEST(UndoPatchExactly, TakesTheCommaAPropertyAddedAfterTheInsertionBrought) {
  // Each pair is the text before the install and the text wanted after the undo. The install adds
  // hth_dead alone at the end of timelines. The later property is then placed after it, so its
  // leading comma belongs with hth_dead and must go when hth_dead goes.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"timelines\": {}}", "{\"timelines\": {\"fly\": {}}}"},
      {"{\"timelines\": {\"walk\": {},}}",
       "{\"timelines\": {\"walk\": {}, /* c */\"fly\": {}}}"},
  };
  for (const auto& [before, want] : cases) {
    SCOPED_TRACE(before);
    std::string now = patched(before, "amazon");
    // rfind("}}") finds the close of timelines just before the root's close, so the new property
    // lands last in timelines. Only the second "before" text, at 28 bytes, is longer than 20, so
    // only it also gets the comment.
    now.insert(now.rfind("}}"),
               before.size() > 20 ? " /* c */,\"fly\": {}" : ",\"fly\": {}");
    EXPECT_EQ(undoPatchExactly(now, before, "amazon", "gold2"), want);
  }
}

// Each case pairs a current text with an earlier text that could not have produced it through this
// install. The undo must then give nullopt rather than a guess.
TEST(UndoPatchExactly, RefusesTextsThatDoNotBelongTogether) {
  const std::string before =
      "{\"timelines\": {\"hth_dead\": {\"animationEvents\": []}}}";
  const std::string installed = patched(before, "amazon");
  struct Case {
    std::string name;
    std::string current;
    std::string before;
    std::string code;
  };
  // The cases are: a different install code; hth_dead edited after the install; an earlier text
  // that already held the install; an earlier text without timelines; a current text without
  // hth_dead; an inserted hth_dead that moved or whose preceding bytes changed; and earlier
  // hth_dead values that are not objects or do not parse.
  const Case cases[] = {
      {"installed with another code", installed, before, "red"},
      {"another mod changed hth_dead since",
       edited(installed, "\"duration\"", "\"x\":1,"), before, "gold2"},
      {"the earlier text already had pillar events", installed, installed,
       "gold2"},
      {"the earlier text has no timelines", installed, "{}", "gold2"},
      {"the current text has no hth_dead", before.substr(0, 15) + "}}",
       "{\"timelines\": {}}", "gold2"},
      {"an inserted hth_dead moved elsewhere since",
       "{\"timelines\": {\"a\": 1, \"hth_dead\": " +
           patched("{\"timelines\": {}}", "amazon").substr(27),
       "{\"timelines\": {\"a\": 1}}", "gold2"},
      {"the bytes before an inserted hth_dead changed since",
       edited(patched("{\"timelines\": {\"a\": 1}}", "amazon"), "\"hth_dead\"",
              " "),
       "{\"timelines\": {\"a\": 1}}", "gold2"},
      {"an inserted hth_dead of another code",
       patched("{\"timelines\": {}}", "amazon"), "{\"timelines\": {}}", "red1"},
      {"the earlier hth_dead is not an object", installed,
       "{\"timelines\": {\"hth_dead\": [1]}}", "gold2"},
      {"the earlier hth_dead does not read", installed,
       "{\"timelines\": {\"hth_dead\": {\"a\": tru}}}", "gold2"},
  };
  // Every case uses the amazon class. Only the texts and the code differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(undoPatchExactly(c.current, c.before, "amazon", c.code),
              std::nullopt);
  }
}

// --- Without an earlier text
// --------------------------------------------------

TEST(TakePillarEventsOut, KeepsEveryOtherEventMemberAndByte) {
  // Here the patch runs over "before" and the pillar events are then taken out without the earlier
  // text. The result is compared with "want".
  struct Case {
    std::string name;
    std::string className;
    std::string before;  // installed over, then the events taken out again
    std::string want;
  };
  // The results show hth_dead written compactly with keys in sorted order and numbers kept as
  // written, for example 1.50. Bytes outside hth_dead, including comments and CRLF, stay as they
  // were. Only a vanilla paladin's non-zero duration is restored. A duration of 0 or null that the
  // install did not write stays as it is.
  const Case cases[] = {
      {"other events and members stay, written as the patcher writes them",
       "amazon",
       "// c\r\n{\"timelines\": {\"hth_dead\": {\"b\": 1.50, "
       "\"animationEvents\": [{\"name\": \"x\"}, 3]} /* after */}}\r\n",
       "// c\r\n{\"timelines\": {\"hth_dead\": "
       "{\"animationEvents\":[{\"name\":\"x\"},3],\"b\":1.50} /* after "
       "*/}}\r\n"},
      {"the vanilla paladin's duration comes back", "paladin",
       "{\"timelines\": {\"hth_dead\": {\"type\": \"AnimationTimeline\", "
       "\"name\": \"hth_dead\", \"duration\": 0.3333333, \"timeStep\": "
       "0.03333334, \"animationEvents\": [{\"type\": "
       "\"ChangeEquipmentLayerWeight\"}]}}}",
       "{\"timelines\": {\"hth_dead\": "
       "{\"animationEvents\":[{\"type\":\"ChangeEquipmentLayerWeight\"}],"
       "\"duration\":0.3333333,\"name\":\"hth_dead\",\"timeStep\":0.03333334,"
       "\"type\":\"AnimationTimeline\"}}}"},
      {"another class's cleared duration stays", "amazon",
       "{\"timelines\": {\"hth_dead\": {\"type\": \"AnimationTimeline\", "
       "\"name\": \"hth_dead\", \"duration\": 0, \"timeStep\": 0.03333334, "
       "\"animationEvents\": [{\"type\": \"ChangeEquipmentLayerWeight\"}]}}}",
       "{\"timelines\": {\"hth_dead\": "
       "{\"animationEvents\":[{\"type\":\"ChangeEquipmentLayerWeight\"}],"
       "\"duration\":0,\"name\":\"hth_dead\",\"timeStep\":0.03333334,"
       "\"type\":\"AnimationTimeline\"}}}"},
      {"an inserted property on its own lines goes with its lines", "druid",
       "{\r\n  \"timelines\": {\r\n    \"hth_death\": {}\r\n  }\r\n}\r\n",
       "{\r\n  \"timelines\": {\r\n    \"hth_death\": {}\r\n  }\r\n}\r\n"},
      {"an inserted property between two others", "druid",
       "{\"timelines\": {\"hth_death\": 1, \"z\": 2}}",
       "{\"timelines\": {\"hth_death\": 1, \"z\": 2}}"},
      {"a paladin's inserted property", "paladin", "{\"timelines\": {}}",
       "{\"timelines\": {}}"},
      {"a paladin's duration the install did not clear stays", "paladin",
       "{\"timelines\": {\"hth_dead\": {\"duration\": 0, \"x\": 1}}}",
       "{\"timelines\": {\"hth_dead\": "
       "{\"animationEvents\":[],\"duration\":0,\"x\":1}}}"},
      {"a paladin's duration of its own stays", "paladin",
       "{\"timelines\": {\"hth_dead\": {\"duration\": 2}}}",
       "{\"timelines\": {\"hth_dead\": "
       "{\"animationEvents\":[],\"duration\":2}}}"},
      {"a paladin's hth_dead without a duration", "paladin",
       "{\"timelines\": {\"hth_dead\": {\"x\": 1}}}",
       "{\"timelines\": {\"hth_dead\": {\"animationEvents\":[],\"x\":1}}}"},
      // The install writes the number 0; a duration of another kind was
      // never cleared, though it reads as 0 too.
      {"a vanilla paladin's null duration stays null", "paladin",
       "{\"timelines\": {\"hth_dead\": {\"type\": \"AnimationTimeline\", "
       "\"name\": \"hth_dead\", \"duration\": null, \"timeStep\": "
       "0.03333334, \"animationEvents\": [{\"type\": "
       "\"ChangeEquipmentLayerWeight\"}]}}}",
       "{\"timelines\": {\"hth_dead\": "
       "{\"animationEvents\":[{\"type\":\"ChangeEquipmentLayerWeight\"}],"
       "\"duration\":null,\"name\":\"hth_dead\",\"timeStep\":0.03333334,"
       "\"type\":\"AnimationTimeline\"}}}"},
  };
  // Each output must also pass validateJSONC, so a rewrite that leaves broken JSONC fails even if
  // it matches "want".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string installed = patched(c.before, c.className);
    const auto out = takePillarEventsOut(installed, c.className);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.want);
    EXPECT_TRUE(validateJSONC(*out));
  }
}

// An hth_dead that holds no list of events is written back as the patcher
// writes it, and one missing is no change at all.
TEST(TakePillarEventsOut, WithoutAListOfEventsOnlyRewrites) {
  // If there is no hth_dead, the text comes back unchanged. If hth_dead exists but its
  // animationEvents is missing or is not a list, only the compact rewrite happens, for example {
  // "b" : 1 } becomes {"b":1}.
  const std::pair<std::string, std::string> cases[] = {
      {"{\"timelines\": {\"a\": 1}}", "{\"timelines\": {\"a\": 1}}"},
      {"{\"timelines\": {\"hth_dead\": { \"b\" : 1 }}}",
       "{\"timelines\": {\"hth_dead\": {\"b\":1}}}"},
      {"{\"timelines\": {\"hth_dead\": {\"animationEvents\": {\"a\": 1}}}}",
       "{\"timelines\": {\"hth_dead\": {\"animationEvents\":{\"a\":1}}}}"},
  };
  for (const auto& [current, want] : cases) {
    EXPECT_EQ(takePillarEventsOut(current, "amazon"), want) << current;
  }
}

TEST(TakePillarEventsOut, FailsWhereHthDeadDoesNotRead) {
  // The first two cases must fail with the parse-failure prefix. The last two pass an empty
  // prefix, so any failure message is accepted and only the failure itself is checked.
  const std::string parseFailure = "hth_dead JSON 파싱 실패: ";
  const std::pair<std::string, std::string> cases[] = {
      {"{\"timelines\": {\"hth_dead\": {\"a\": tru}}}", parseFailure},
      {"{\"timelines\": {\"hth_dead\": [1]}}", parseFailure},
      // The scanner ends a scalar at the comma, inside what the normaliser
      // reads as a string.
      {"{\"timelines\": {\"hth_dead\": 1\" , \"a\": 2\" }}", ""},
      {"{\"timelines\": {\"hth_dead\": 1, \"a\" 2}}", ""},
  };
  for (const auto& [current, start] : cases) {
    SCOPED_TRACE(current);
    const auto out = takePillarEventsOut(current, "amazon");
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message().starts_with(start))
        << out.error().message();
  }
}

// The expected results show the rule. A removed property takes exactly one comma: its own after
// it, or the one before it when it is last. A property on lines of its own takes those lines.
// Comments stay. For example, removing index 1 from {"a": 1, "b": 2} drops ", \"b\": 2" and keeps
// the space, giving {"a": 1 }.
TEST(RemovePropertyAt, TakesOneCommaAndLinesOfItsOwn) {
  struct Case {
    std::string text;
    std::size_t index;
    std::string want;
  };
  const Case cases[] = {
      {"{\"a\": 1, \"b\": 2}", 0, "{ \"b\": 2}"},
      {"{\"a\": 1, \"b\": 2}", 1, "{\"a\": 1 }"},
      {"{\"a\": 1, /* c */ \"b\": 2}", 1, "{\"a\": 1 /* c */ }"},
      {"{\"a\": 1}", 0, "{}"},
      {"{\n  \"a\": 1,\n  \"b\": 2,\n}\n", 0, "{\n  \"b\": 2,\n}\n"},
      {"{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}", 1, "{\r\n  \"a\": 1\r\n}"},
      {"{\n  \"a\": 1, // a\n  \"b\": 2\n}", 1, "{\n  \"a\": 1 // a\n}"},
      // No comma to take, and a line shared with another property stays.
      {"{\"a\": {} \"b\": 2}", 1, "{\"a\": {} }"},
      {"{\n  \"a\": 1, \"b\": 2\n}", 0, "{\n   \"b\": 2\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The root object's end is scanned first, so the property list covers the whole text. index is
    // the position in that list.
    const auto end = scanJSONCValueEnd(c.text, 0, std::ssize(c.text));
    ASSERT_TRUE(end);
    const auto properties = listJSONCObjectProperties(c.text, 0, *end);
    ASSERT_TRUE(properties);
    EXPECT_EQ(removePropertyAt(c.text, *properties, c.index), c.want);
  }
}

}  // namespace
}  // namespace bvl
