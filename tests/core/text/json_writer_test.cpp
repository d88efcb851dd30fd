/*
 * Checks the compact JSON writer. Doubles come out in their shortest round-trip text, and
 * non-finite ones as null. Object members are sorted by the bytes of their keys, and strings get
 * one escaped form. The streaming JSONWriter keeps the caller's member order, and written text
 * reads back to itself. writeCompactJSON takes a whole value, built by hand or read by parseJSON,
 * while JSONWriter appends to a caller's string one call at a time.
 */
#include "core/text/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/text/json_reader.h"

namespace bvl {
namespace {

// 0.1 + 0.2 is not exactly 0.3, so the shortest text that reads back to the same double needs 17
// digits. 1e20 is written in full but 1e21 takes an exponent. 1e-6 stays plain while 9.999999e-7
// does not.
TEST(JSONWriterTest, DoublesInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {-1, "-1"},
      {0.25, "0.25"},
      {0.03333334, "0.03333334"},
      {0.3333333, "0.3333333"},
      {2.7, "2.7"},
      {25, "25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {9.999999e-7, "9.999999e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeCompactJSON(c.value), c.text) << c.text;
  }
}

// Byte order, not insertion order or letter case: "" comes first, then "B" (0x42) before "_"
// (0x5F) before "a". The two-byte é starts with 0xC3, above every ASCII byte, so it goes last.
TEST(JSONWriterTest, ObjectsInByteOrderOfKeys) {
  JSONObject object;
  for (const char* key : {"b", "\xc3\xa9", "a", "_", "B", "ab", ""}) {
    object.set(key, JSONValue(JSONObject()));
  }
  // The nested keys "Z" and "z" check the same sort one level down.
  object.find("b")->object()->set("Z", nullptr);
  object.find("b")->object()->set("z", nullptr);
  EXPECT_EQ(writeCompactJSON(JSONValue(std::move(object))),
            "{\"\":{},\"B\":{},\"_\":{},\"a\":{},\"ab\":{},"
            "\"b\":{\"Z\":null,\"z\":null},\"\xc3\xa9\":{}}");
}

// integer keeps INT64_MIN exact, and numberText writes "1.50" as given, so its trailing zero
// survives.
TEST(JSONWriterTest, WritesEveryKindCompactly) {
  JSONObject event;
  event.set("type", "SpawnVFX");
  event.set("offset", 2.7);
  event.set("count", JSONValue::integer(INT64_MIN));
  event.set("kept", JSONValue::numberText("1.50"));
  event.set("flags", JSONList{true, false, nullptr, JSONList{}});
  EXPECT_EQ(writeCompactJSON(JSONValue(std::move(event))),
            R"({"count":-9223372036854775808,"flags":[true,false,null,[]],)"
            R"("kept":1.50,"offset":2.7,"type":"SpawnVFX"})");
}

TEST(JSONWriterTest, StringsInOneEscapedForm) {
  // Escapes written differently in the input come out in the one form.
  const auto parsed =
      parseJSON(R"(["\/\u00e9\u003C>&\u2028\"\\\u0001\t", "한글"])");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(writeCompactJSON(*parsed),
            "[\"/\xc3\xa9\\u003c\\u003e\\u0026\\u2028\\\"\\\\\\u0001\\t\","
            "\"한글\"]");
}

// Here nothing is sorted: "version" stays ahead of "App". The writer places every comma itself,
// and value() embeds a whole JSONValue in which 1.0 is written as 1.
TEST(JSONWriterTest, StreamsMembersInTheCallersOrder) {
  std::string out;
  JSONWriter writer(out);
  writer.beginObject();
  writer.key("version");
  writer.numberText("1");
  writer.key("App");
  writer.text("a&b");
  writer.key("entries");
  writer.beginList();
  writer.beginObject();
  writer.key("existed");
  writer.boolean(false);
  writer.key("size");
  writer.number(0);
  writer.endObject();
  writer.null();
  writer.value(JSONList{JSONValue(JSONObject()), 1.0});
  writer.endList();
  writer.key("empty");
  writer.beginObject();
  writer.endObject();
  writer.endObject();
  EXPECT_EQ(out, R"({"version":1,"App":"a\u0026b","entries":[{"existed":false,)"
                 R"("size":0},null,[{},1]],"empty":{}})");
}

// The second write is compared with the first, not with the input, because spacing, 1E-2 and
// escapes change on the first write. Bad UTF-8 and a lone surrogate must keep whatever form the
// first read gave them.
TEST(JSONWriterTest, WrittenTextReadsBackToItself) {
  const char* const documents[] = {
      R"({ "type": "AnimationTimeline", "duration": 0.3333333,
           "animationEvents": [ { "name": "a\u0000", "t": -0 }, [], {} ],
           "Z": 1E-2 })",
      "[\"\xff\xfe\", \"\\ud800\", \"\\u2029\"]",
  };
  for (const char* document : documents) {
    const auto first = parseJSON(document);
    ASSERT_TRUE(first.has_value()) << document;
    const std::string written = writeCompactJSON(*first);
    const auto second = parseJSON(written);
    ASSERT_TRUE(second.has_value()) << written;
    EXPECT_EQ(writeCompactJSON(*second), written);
  }
}

}  // namespace
}  // namespace bvl
