/*
 * Checks insertPropertyAfter, which adds a key with raw value bytes into a JSONC object. The new
 * property goes right after the first property whose decoded key equals the anchor, or after the
 * last property when none does. Each case first finds the object's end with scanJSONCValueEnd and
 * lists its properties with listJSONCObjectProperties, the two inputs the insertion takes.
 */
#include "core/text/jsonc_insert.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/jsonc_scanner.h"

namespace bvl {
namespace {

// objectStart is the offset of the object's '{' in text; want is the whole text after insertion.
struct Case {
  std::string name;
  std::string text;
  std::int64_t objectStart;
  std::string anchor;
  std::string key;
  std::string want;
};

// When the anchor already has a comma, the new property follows that comma. With no anchor and no
// comma after the last property, ",key" goes just before the closing brace, after any trivia. A
// trailing comma is reused, and the key is escaped as the JSON writer does it.
TEST(InsertPropertyAfter, Cases) {
  const Case cases[] = {
      {"anchor in the middle", R"({"hth_death": 1, "x": 2})", 0, "hth_death",
       "hth_dead", R"({"hth_death": 1,"hth_dead":{}, "x": 2})"},
      {"anchor last before a line comment",
       "{\"x\": 2, \"hth_death\": 1 // c\n}", 0, "hth_death", "hth_dead",
       "{\"x\": 2, \"hth_death\": 1,\"hth_dead\":{} // c\n}"},
      {"anchor with trailing comma", "{\"hth_death\": 1,\n}", 0, "hth_death",
       "hth_dead", "{\"hth_death\": 1,\"hth_dead\":{},\n}"},
      {"no anchor, last property without comma", "{\"x\": 2\n}", 0, "hth_death",
       "hth_dead", "{\"x\": 2\n,\"hth_dead\":{}}"},
      {"no anchor, last property with comma", "{\"x\": 2,\n}", 0, "hth_death",
       "hth_dead", "{\"x\": 2,\n\"hth_dead\":{}}"},
      {"empty object", "{}", 0, "hth_death", "hth_dead", R"({"hth_dead":{}})"},
      {"empty object with a comment", "{ /* c */ }", 0, "hth_death", "hth_dead",
       R"({ /* c */ "hth_dead":{}})"},
      {"first of two anchors", R"({"a":1,"a":2})", 0, "a", "n",
       R"({"a":1,"n":{},"a":2})"},
      {"escaped anchor spelling", R"({"hth\u005fdeath":[]})", 0, "hth_death",
       "hth_dead", R"({"hth\u005fdeath":[],"hth_dead":{}})"},
      {"anchor case matters", R"({"HTH_DEATH":1})", 0, "hth_death", "hth_dead",
       R"({"HTH_DEATH":1,"hth_dead":{}})"},
      {"key written with the JSON writer", R"({"a":1})", 0, "a", "<\"&>",
       R"({"a":1,"\u003c\"\u0026\u003e":{}})"},
      {"object inside a larger text",
       R"({"timelines": {"hth_death": {"d": 1}}, "z": 0})", 14, "hth_death",
       "hth_dead",
       R"({"timelines": {"hth_death": {"d": 1},"hth_dead":{}}, "z": 0})"},
      {"nested object after all trivia", "[{\"a\":1 /* c */\r\n}]", 1, "b", "k",
       "[{\"a\":1 /* c */\r\n,\"k\":{}}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scan may run to the end of the whole text, yet it stops at the object's own closing
    // brace: for objectStart 14 that is the brace of the timelines object, not the root's.
    const auto end =
        scanJSONCValueEnd(c.text, c.objectStart, std::ssize(c.text));
    ASSERT_TRUE(end.has_value()) << end.error().message();
    const auto properties =
        listJSONCObjectProperties(c.text, c.objectStart, *end);
    ASSERT_TRUE(properties.has_value()) << properties.error().message();
    EXPECT_EQ(
        insertPropertyAfter(c.text, *end, *properties, c.anchor, c.key, "{}"),
        c.want);
  }
}

TEST(InsertPropertyAfter, InsertsTheValueBytesUnparsed) {
  const std::string text = R"({"a":1})";
  const auto properties = listJSONCObjectProperties(text, 0, 7).value();
  EXPECT_EQ(insertPropertyAfter(text, 7, properties, "a", "b", " not json /*"),
            R"({"a":1,"b": not json /*})");
}

}  // namespace
}  // namespace bvl
