/*
 * Tests parseJSON and the JSONValue tree it builds, mostly by writing the tree back with
 * writeCompactJSON and comparing text. Numbers keep their source text rather than a converted
 * double, and object keys come out sorted, with a repeated key keeping its last value. Invalid
 * UTF-8 and unpaired surrogate escapes become U+FFFD. Errors name the offending character, what
 * the parser was looking for, and the byte offset. Other tests check that nesting 100000 deep
 * parses, copies and writes, that copies are independent, and the object helpers notAnObject and
 * findFolded.
 */
#include "core/text/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/text/json_writer.h"

namespace bvl {
namespace {

using namespace std::string_literals;

// Records a failure instead of aborting and then returns a null JSONValue, so the calling test
// goes on to its own checks.
JSONValue parseOrDie(std::string_view text) {
  auto parsed = parseJSON(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
  return parsed ? std::move(*parsed) : JSONValue();
}

TEST(JSONReaderTest, BuildsTheTree) {
  // JSON whitespace before and after the top-level value (space, tab, CR and LF) is skipped.
  const JSONValue root = parseOrDie(
      " \t\r\n{\"list\": [true, false, null, \"x\", 7, {}, []], "
      "\"text\": \"a\\\"b\"} \n");
  const JSONObject* object = root.object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 2u);

  const JSONList* list = object->find("list")->list();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 7u);
  EXPECT_EQ(*(*list)[0].boolean(), true);
  EXPECT_EQ(*(*list)[1].boolean(), false);
  EXPECT_TRUE((*list)[2].isNull());
  EXPECT_EQ(*(*list)[3].text(), "x");
  // A parsed number is held as its text "7", and doubleValue() gives nullptr for it.
  EXPECT_EQ(*(*list)[4].number(), "7");
  EXPECT_EQ((*list)[4].doubleValue(), nullptr);
  EXPECT_TRUE((*list)[5].object()->empty());
  EXPECT_TRUE((*list)[6].list()->empty());
  EXPECT_EQ(*object->find("text")->text(), "a\"b");
  // find is case-sensitive: "Text" does not find "text".
  EXPECT_EQ(object->find("Text"), nullptr);
}

TEST(JSONReaderTest, NumbersKeepTheirSourceText) {
  for (const char* text :
       {"0", "-0", "1.50", "1e2", "1E+2", "-12.5e-3", "0.03333334", "1e400",
        "-1e-400", "123456789012345678901234567890"}) {
    // Each form comes back byte for byte, both from number() and through the writer inside a list.
    // That includes "1.50" with its trailing zero, 1e400 beyond double range, and a 30-digit
    // integer.
    const JSONValue value = parseOrDie(text);
    ASSERT_NE(value.number(), nullptr) << text;
    EXPECT_EQ(*value.number(), text);
    EXPECT_EQ(writeCompactJSON(parseOrDie("[ "s + text + " ]")),
              "["s + text + "]");
  }
}

TEST(JSONReaderTest, RepeatedKeyKeepsItsLastValue) {
  const JSONValue root =
      parseOrDie(R"({"b": 1, "a": {"x": 1}, "b": 2, "\u0061": 3})");
  EXPECT_EQ(writeCompactJSON(root), R"({"a":3,"b":2})");
}

// Objects of one document share what was learnt about sorting their keys;
// each must still come out sorted, whatever the objects before it held.
TEST(JSONReaderTest, ObjectsOfOneSizeInAnyKeyOrder) {
  const JSONValue root = parseOrDie(
      R"([{"b":1,"a":2}, {"b":1,"a":2}, {"a":3,"b":4}, {"b":5,"b":6},)"
      R"( {"c":0,"a":1,"b":2}, {"c":0,"a":1,"b":2}, {"c":0,"b":1,"a":2},)"
      R"( {"a":0,"a":1,"b":2}, {"c":0,"a":1,"c":2}, {"":0,"\u0000":1}])");
  EXPECT_EQ(writeCompactJSON(root),
            R"([{"a":2,"b":1},{"a":2,"b":1},{"a":3,"b":4},{"b":6},)"
            R"({"a":1,"b":2,"c":0},{"a":1,"b":2,"c":0},{"a":2,"b":1,"c":0},)"
            R"({"a":1,"b":2},{"a":1,"c":2},{"":0,"\u0000":1}])");
}

TEST(JSONReaderTest, FlawedTextBecomesReplacementCharacters) {
  struct Case {
    std::string json;
    std::string text;
  };
  const std::string kFFFD = "\xef\xbf\xbd";
  // An overlong two-byte sequence gives one replacement per byte. A high surrogate escape followed
  // by a non-low escape gives U+FFFD and then the second escape decoded on its own. A properly
  // ordered pair and the same character as raw UTF-8 decode alike.
  const Case cases[] = {
      {"\"a\xff.\"", "a" + kFFFD + "."},
      {"\"\xe2\x82\"", kFFFD + kFFFD},  // truncated sequence
      {"\"\xc0\xaf\"", kFFFD + kFFFD},  // overlong slash
      {R"("\ud800")", kFFFD},
      {R"("\udc00x")", kFFFD + "x"},
      {R"("\ud800\u0041")", kFFFD + "A"},
      {R"("\ude00\ud83d")", kFFFD + kFFFD},  // halves in the wrong order
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    const JSONValue value = parseOrDie(c.json);
    ASSERT_NE(value.text(), nullptr) << c.json;
    EXPECT_EQ(*value.text(), c.text) << c.json;
  }
  // Keys are strings like any other.
  const JSONValue root = parseOrDie("{\"k\xff\": 1}");
  // Invalid bytes in keys are replaced the same way, so a lookup must use the replaced key.
  EXPECT_NE(root.object()->find("k" + kFFFD), nullptr);
}

TEST(JSONReaderTest, ErrorsSayWhereAndWhy) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Input that ends early, wherever it ends, reports only the end and no offset. Every other
  // failure names the character, what was expected there and its zero-based byte offset; "[1,]"
  // fails at its ']' at offset 3.
  const std::string kEnd = "unexpected end of JSON input";
  // Control characters and bytes above ASCII are quoted as escapes such as '\f' or '\xef'. "01"
  // reads the 0 as a complete value and then refuses the 1 as trailing, and comments, NaN, single
  // quotes and a leading dot are refused at the first byte that cannot start a value.
  const Case cases[] = {
      {"", kEnd},
      {" \n ", kEnd},
      {"[1, ", kEnd},
      {R"({"a":"b)", kEnd},
      {"tru", kEnd},
      {"1e+", kEnd},
      {"[1,]",
       "invalid character ']' looking for beginning of value at offset 3"},
      {R"({"a":1,})",
       "invalid character '}' looking for beginning of object "
       "key string at offset 7"},
      {"{'a':1}",
       "invalid character '\\'' looking for beginning of object "
       "key string at offset 1"},
      {R"({"a" 1})", "invalid character '1' after object key at offset 5"},
      {R"({"a":1 "b":2})",
       "invalid character '\"' after object key:value pair at offset 7"},
      {"[1 2]", "invalid character '2' after array element at offset 3"},
      {"01", "invalid character '1' after top-level value at offset 1"},
      {"[1]\0"s, "invalid character '\\x00' after top-level value at offset 3"},
      {"-x", "invalid character 'x' in numeric literal at offset 1"},
      {"[.5]",
       "invalid character '.' looking for beginning of value at offset 1"},
      {"1.e5",
       "invalid character 'e' after decimal point in numeric literal "
       "at offset 2"},
      {"1ex",
       "invalid character 'x' in exponent of numeric literal at offset 2"},
      {"[nulL]",
       "invalid character 'L' in literal null (expecting 'l') at offset 4"},
      {"trUe",
       "invalid character 'U' in literal true (expecting 'u') at offset 2"},
      {"NaN",
       "invalid character 'N' looking for beginning of value at offset 0"},
      {"\f1",
       "invalid character '\\f' looking for beginning of value at offset 0"},
      {"// c\n{}",
       "invalid character '/' looking for beginning of value at offset 0"},
      {"\xef\xbb\xbf{}",
       "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"[\"a\tb\"]", "invalid character '\\t' in string literal at offset 3"},
      {R"(["\x"])", "invalid character 'x' in string escape code at offset 3"},
      {R"(["\u12G4"])",
       "invalid character 'G' in \\u hexadecimal character escape at offset 6"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseJSON(c.json);
    ASSERT_FALSE(parsed.has_value()) << c.json;
    EXPECT_EQ(parsed.error().message(), c.message) << c.json;
  }
}

TEST(JSONReaderTest, DeepNestingCostsNoStack) {
  constexpr int kDepth = 100000;
  // Three shapes of 100000 levels are built: plain nested lists, objects each holding the next
  // under "a", and "bushy" objects that also hold a finished list and object at every level.
  const std::string lists = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "0" + std::string(kDepth, '}');

  // Every level also holds a finished container beside the deeper one.
  std::string bushy;
  for (int i = 0; i < kDepth; ++i) bushy += R"({"a":[0,{}],"b":)";
  bushy += "[]" + std::string(kDepth, '}');

  for (const std::string& text : {lists, objects, bushy}) {
    const JSONValue root = parseOrDie(text);
    // The copy is written rather than the root, so copying at this depth is checked along with
    // parsing and writing.
    const JSONValue copy = root;
    EXPECT_EQ(writeCompactJSON(copy), text);
  }
  // 100000 unclosed brackets still give the plain end-of-input error.
  EXPECT_EQ(parseJSON(std::string(kDepth, '[')).error().message(),
            "unexpected end of JSON input");
}

TEST(JSONValueTest, ObjectsStayOrderedAndCopiesIndependent) {
  // set on an existing key replaces its value, so "b" ends as true. erase returns false for a key
  // that is absent, including "ab", which only begins like the existing "a".
  JSONObject object;
  object.set("b", 1.0);
  object.set("a", "x");
  object.set("b", true);
  EXPECT_FALSE(object.erase("c"));
  EXPECT_FALSE(object.erase("ab"));
  object.set("c", JSONList{JSONValue(JSONObject())});
  const JSONValue original(std::move(object));

  // Changing the copy, down to an object inside a list, must leave the original as it was, so
  // copying is deep.
  JSONValue copy = original;
  ASSERT_TRUE(copy.object()->erase("a"));
  copy.object()->find("c")->list()->front().object()->set("d", nullptr);
  EXPECT_EQ(writeCompactJSON(original), R"({"a":"x","b":true,"c":[{}]})");
  EXPECT_EQ(writeCompactJSON(copy), R"({"b":true,"c":[{"d":null}]})");

  JSONValue assigned;
  assigned = copy;
  const JSONValue& same = assigned;
  // Self-assignment through a reference must leave the value intact, and later changes to copy
  // must not reach assigned.
  assigned = same;
  copy.object()->set("e", 1.0);
  EXPECT_EQ(writeCompactJSON(assigned), R"({"b":true,"c":[{"d":null}]})");
}

// Objects too large for a remembered key order sort on their own, already
// in order or not, a repeated key keeping its last value.
TEST(JSONReaderTest, LargeObjectsSortOnTheirOwn) {
  // 70 keys, k100 to k169, are built in ascending and in descending order with the same key-value
  // pairs, so both must write as the same sorted object.
  std::string ascending, descending;
  for (int i = 0; i < 70; ++i) {
    const std::string up =
        "\"k" + std::to_string(100 + i) + "\":" + std::to_string(i);
    const std::string down =
        "\"k" + std::to_string(169 - i) + "\":" + std::to_string(69 - i);
    ascending += (i == 0 ? "" : ",") + up;
    descending += (i == 0 ? "" : ",") + down;
  }
  const std::string sorted = "{" + ascending + "}";
  EXPECT_EQ(writeCompactJSON(parseOrDie(sorted)), sorted);
  EXPECT_EQ(writeCompactJSON(parseOrDie("{" + descending + "}")), sorted);
  // The leading "k100":7 is replaced by the later "k100":0, so the output equals the plain sorted
  // object.
  EXPECT_EQ(writeCompactJSON(parseOrDie("{\"k100\":7," + ascending + "}")),
            sorted);
}

TEST(JSONValueTest, NotAnObjectNamesTheKind) {
  // Each kind is named with its article, and a number reads "a number" whether it was built from
  // text or from a double.
  const std::pair<JSONValue, std::string> cases[] = {
      {JSONValue(), "null"},
      {JSONValue(false), "a boolean"},
      {JSONValue("x"), "a string"},
      {JSONValue(JSONList{}), "an array"},
      {JSONValue::numberText("1.50"), "a number"},
      {JSONValue(1.5), "a number"},
  };
  for (const auto& [value, kind] : cases) {
    EXPECT_EQ(notAnObject("hth_dead", value).message(),
              "hth_dead is " + kind + ", not an object");
  }
}

TEST(JSONValueTest, FindFoldedPrefersTheExactKey) {
  const JSONValue root =
      parseOrDie(R"({"Kind": 1, "kind": 2, "VERSION": 3, "entries": 4})");
  const JSONObject& object = *root.object();
  // findFolded matches keys regardless of case but prefers the exact-case key when present: "kind"
  // finds 2 and "Kind" finds 1. "version" finds "VERSION" where find does not, and "entry" finds
  // nothing, so matching is not by prefix.
  EXPECT_EQ(*object.findFolded("kind")->number(), "2");
  EXPECT_EQ(*object.findFolded("Kind")->number(), "1");
  EXPECT_EQ(*object.findFolded("version")->number(), "3");
  EXPECT_EQ(*object.findFolded("Entries")->number(), "4");
  EXPECT_EQ(object.findFolded("entry"), nullptr);
  EXPECT_EQ(object.find("version"), nullptr);
}

}  // namespace
}  // namespace bvl
