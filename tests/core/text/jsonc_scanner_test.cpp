/*
 * Checks the JSONC scanning helpers against tables of text, range and expected result. The trivia,
 * string and value scans each take a text and a [pos, end) range and return an end offset or an
 * error. The property listing is checked entry by entry, and the keyed search and the visit are
 * checked by comparing them with the listing. Error messages are compared word for word, so their
 * wording is pinned too.
 */
#include "core/text/jsonc_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bvl {
namespace {

constexpr std::int64_t kToEnd = -1;  // a case's end bound is the text's size

// Turns the kToEnd marker into the text's length. Any other bound is passed through unchanged,
// including one past the text, so the scanner itself has to deal with it.
std::int64_t endOf(std::string_view text, std::int64_t end) {
  return end == kToEnd ? static_cast<std::int64_t>(text.size()) : end;
}

// Either an offset or an error message.
struct OffsetCase {
  std::string name;
  std::string text;
  // Start offset for the scan. Some cases make it negative on purpose to check clipping.
  std::int64_t pos;
  std::int64_t end;
  std::int64_t want;
  // Empty means the call must succeed and return want. Otherwise it must fail with exactly this
  // message.
  std::string error = "";
};

// Asserts the outcome first, so a wrong kind of result stops the case before its value is read.
// SCOPED_TRACE labels any failure with the case name.
void expectOffset(const OffsetCase& c, const Result<std::int64_t>& got) {
  SCOPED_TRACE(c.name);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  } else {
    // The streamed offset is only evaluated when the assertion fails, which is exactly when got
    // holds a value.
    ASSERT_FALSE(got.has_value()) << "offset " << *got;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

// Shared by the trivia, value and property tables, since an open block comment gives this same
// message wherever it is met.
const std::string kBlockError = "JSONC block comment가 닫히지 않았습니다";

TEST(SkipJSONCTrivia, Cases) {
  // Each expected offset is the first byte that is not trivia. In "mixed trivia", spaces at 0-1,
  // the line comment at 2-5, CR LF at 6-7, spaces at 8-9, the block comment at 10-16 and a space
  // at 17 are skipped, which gives 18. Form feed, vertical tab, a byte order mark and a no-break
  // space all stop the skip. A slash counts as trivia only when '/' or '*' follows it inside the
  // range.
  const OffsetCase cases[] = {
      {"mixed trivia", "  // c\r\n  /* x */ 1", 0, kToEnd, 18},
      {"line comment to end", "  // no break", 0, kToEnd, 13},
      {"empty block comment", "/**/x", 0, kToEnd, 4},
      {"slash star slash stays open", "/*/ abc", 0, kToEnd, 0, kBlockError},
      {"closing pair cut by end", "/* x */", 0, 6, 0, kBlockError},
      {"slash last before end", "  /", 0, kToEnd, 2},
      {"slash before other byte", "/x", 0, kToEnd, 0},
      {"slash pair cut by end", "//x", 0, 1, 0},
      {"only whitespace", " \t\r\n", 0, kToEnd, 4},
      {"line comment stops at end bound", "// a\nb", 0, 3, 3},
      {"line comment ends at CR", "//a\rb", 0, kToEnd, 4},
      {"starts at pos", "x  y", 1, kToEnd, 3},
      {"pos at end", "ab", 2, kToEnd, 2},
      {"form feed is not trivia", "\f1", 0, kToEnd, 0},
      {"vertical tab is not trivia", "\v1", 0, kToEnd, 0},
      {"byte order mark is not trivia", "\xEF\xBB\xBF{}", 0, kToEnd, 0},
      {"no-break space is not trivia", " \xC2\xA0", 0, kToEnd, 1},
      {"comment markers after a value", "1 // c", 0, kToEnd, 0},
      {"range past the text is clipped", " x", -3, 100, 1},
  };
  for (const auto& c : cases) {
    expectOffset(c, skipJSONCTrivia(c.text, c.pos, endOf(c.text, c.end)));
  }
}

TEST(ScanJSONStringEnd, Cases) {
  const std::string noStart = "JSON string 시작 문자가 없습니다";
  const std::string unclosed = "JSON string이 닫히지 않았습니다";
  // In "a\"b" x the escaped quote at 3 is passed over, and the closing quote at 5 gives 6. A
  // backslash skips the byte after it whatever that byte is, so a raw line break or an unknown
  // escape still scans. A closing quote at or past the end bound counts as missing.
  const OffsetCase cases[] = {
      {"escaped quote", R"("a\"b" x)", 0, kToEnd, 6},
      {"escaped backslash before quote", R"("a\\"x")", 0, kToEnd, 5},
      {"raw line break and bad escape accepted", "\"a\n\\qb\"", 0, kToEnd, 7},
      {"multi-byte content", "\"한글\"", 0, kToEnd, 8},
      {"empty string", R"(x"")", 1, kToEnd, 3},
      {"no quote at pos", R"(x"a")", 0, kToEnd, 0, noStart},
      {"pos at end", R"("a")", 3, kToEnd, 0, noStart},
      {"empty range", R"("a")", 1, 1, 0, noStart},
      {"no closing quote", R"("abc)", 0, kToEnd, 0, unclosed},
      {"closing quote at end bound", R"("ab")", 0, 3, 0, unclosed},
      {"escaped quote last", R"("a\")", 0, kToEnd, 0, unclosed},
      {"backslash last", R"("a\)", 0, kToEnd, 0, unclosed},
  };
  for (const auto& c : cases) {
    expectOffset(c, scanJSONStringEnd(c.text, c.pos, endOf(c.text, c.end)));
  }
}

TEST(ScanJSONCValueEnd, Cases) {
  const std::string noValue = "JSON value가 없습니다";
  const std::string mismatch = "JSON bracket 종류가 맞지 않습니다";
  const std::string unclosed = "JSON object/array가 닫히지 않았습니다";
  // The only real closer is the final brace. A '}' sits in a string, a '}' in a block comment, and
  // a ']' in a line comment that the line break ends.
  const std::string nested = R"({"a": "}", "b": [1, {"c": 2}] /* } */ // ])"
                             "\n}";
  // A container ends just past its matching closer, and only the first value counts, so [1]] gives
  // 3. A scalar stops at a comma, a closing bracket, a comment start or the bound, but not at '[',
  // a quote or an inner blank. It then steps back over the blanks before that stop. In " \n ]"
  // this passes the space at 2 and stops at the line feed, which gives 2.
  const OffsetCase cases[] = {
      {"brackets in strings and comments", nested + " tail", 0, kToEnd,
       static_cast<std::int64_t>(nested.size())},
      {"leading trivia", " /* [ */ [1] ", 0, kToEnd, 12},
      {"first complete value only", "[1]]", 0, kToEnd, 3},
      {"escaped quote in string", R"({"a": "\"}"} )", 0, kToEnd, 12},
      {"escaped backslash in string", R"([ "a\\" ])", 0, kToEnd, 9},
      {"line comment hides bracket", "{ // }\r }", 0, kToEnd, 9},
      {"lone slash", "[/]", 0, kToEnd, 3},
      {"empty block comment", "[/**/]", 0, kToEnd, 6},
      {"string value", R"(  "a\"b" x)", 0, kToEnd, 8},
      {"wrong closer for array", "[1, 2}", 0, kToEnd, 0, mismatch},
      {"wrong closer for inner array", R"({"a": [})", 0, kToEnd, 0, mismatch},
      {"unclosed object", R"({"a": 1)", 0, kToEnd, 0, unclosed},
      {"closer at end bound", R"({"a":1})", 0, 6, 0, unclosed},
      {"unclosed string inside", R"([ "abc ])", 0, kToEnd, 0, unclosed},
      {"unclosed block comment inside", "[1 /* ]", 0, kToEnd, 0, unclosed},
      {"line comment to end inside", "[1 // ]", 0, kToEnd, 0, unclosed},
      {"only trivia", " // x\n /* y */ ", 0, kToEnd, 0, noValue},
      {"empty range", "", 0, kToEnd, 0, noValue},
      {"unclosed leading comment", " /* [1]", 0, kToEnd, 0, kBlockError},
      {"unclosed string value", R"("ab)", 0, kToEnd, 0,
       "JSON string이 닫히지 않았습니다"},
      // Scalars end at a stop byte, minus the blanks before it.
      {"scalar before line comment", "12 // c", 0, kToEnd, 2},
      {"scalar before comma", "true ,", 0, kToEnd, 4},
      {"lone slash in scalar", "1/2,", 0, kToEnd, 3},
      {"inner blank in scalar", "tr ue,", 0, kToEnd, 5},
      {"scalar before tab and CR", "7\t\r", 0, kToEnd, 1},
      {"scalar before block comment", "-1.5e3/* c */}", 0, kToEnd, 6},
      {"scalar to end", "null  ", 0, kToEnd, 4},
      {"quotes and brackets inside scalar", R"(x "q" [ y, z)", 0, kToEnd, 9},
      {"scalar stops at bound", "12345", 0, 3, 3},
      {"slash pair cut by end", "1//", 0, 2, 2},
      {"empty scalar steps back to pos", "  ,", 0, kToEnd, 0},
      {"empty scalar after line break", " \n ]", 0, kToEnd, 2},
  };
  for (const auto& c : cases) {
    expectOffset(c, scanJSONCValueEnd(c.text, c.pos, endOf(c.text, c.end)));
  }
}

// Two million bytes of nesting must still end at the last ']'. This pins that depth is tracked
// without a call per level.
TEST(ScanJSONCValueEnd, DeepNestingNeedsNoCallStack) {
  const std::size_t depth = 1'000'000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  const auto end = scanJSONCValueEnd(text, 0, std::ssize(text));
  ASSERT_TRUE(end.has_value()) << end.error().message();
  EXPECT_EQ(*end, std::ssize(text));
}

// Long texts are scanned 64 bytes at a time; moving each tricky piece across
// every position of a block must not change where the value ends.
TEST(ScanJSONCValueEnd, SameEndAtEveryBlockPosition) {
  // Each piece hides a ']' or '}' in a string or comment. Some pieces run to 70 bytes or more, so
  // that an escape, comment or lone slash straddles a block edge.
  const std::string pieces[] = {
      R"("a\"]b")",
      R"("a\\", "]")",
      "/* ] */",
      "// ]\r\n",
      "/*/ ] **/",
      R"("/*", "//")",
      R"({"k": [1, {"x": "}"}]})",
      "\"" + std::string(70, 'x') + "\\\"]\"",
      "1 /" + std::string(70, ' ') + "/ 2",
      "\"" + std::string(40, 'x') + "]}" + std::string(40, 'x') + "\"",
  };
  for (const std::string& piece : pieces) {
    // Pads from 0 to 139 move the piece's start across every position of a 64-byte block at least
    // twice.
    for (int pad = 0; pad < 140; ++pad) {
      const std::string value = "[" + std::string(pad, ' ') + piece + "]";
      // A stray ']' waits after 80 spaces. A scan that lost track of a hidden bracket would not
      // end exactly at value's size.
      const std::string text = value + std::string(80, ' ') + "] tail";
      SCOPED_TRACE(value);
      const auto end = scanJSONCValueEnd(text, 0, std::ssize(text));
      ASSERT_TRUE(end.has_value()) << end.error().message();
      ASSERT_EQ(*end, std::ssize(value));
    }
  }
}

TEST(DecodeJSONStringToken, ResolvesEscapesAndRejectsInvalidTokens) {
  EXPECT_EQ(decodeJSONStringToken(R"("hth\u005fdead")").value(), "hth_dead");
  EXPECT_EQ(decodeJSONStringToken(R"("a\"\\b")").value(), "a\"\\b");
  EXPECT_FALSE(decodeJSONStringToken(R"("a\q")").has_value());
  EXPECT_FALSE(decodeJSONStringToken("\"a\nb\"").has_value());
}

struct ListCase {
  std::string name;
  std::string text;
  std::int64_t start;
  std::int64_t end;
  // Each entry reads: key, key start, value start, value end, then comma offset, or -1 if no comma
  // follows. For {"a":1,} that is a at 1, value 5 to 6, comma at 6.
  std::vector<jsoncObjectProperty> want;
  std::string error = "";
};

TEST(ListJSONCObjectProperties, Cases) {
  const std::string badSpan = "JSON object span이 올바르지 않습니다";
  // Offsets and key errors count from the text's start even when the span starts later. After a
  // scalar with no comma, the scalar runs to the brace and swallows the next property. Value
  // errors get a "JSON property <key>:" prefix, while string-scan and decoder errors from a key do
  // not. Nested keys are not listed, and repeated keys are all kept.
  const ListCase cases[] = {
      {"empty object", "{}", 0, kToEnd, {}},
      {"only a comment", "{ /* c */ }", 0, kToEnd, {}},
      {"trivia everywhere",
       R"({"a" /* c */ : 1 , "b":{}})",
       0,
       kToEnd,
       {{"a", 1, 15, 16, 17}, {"b", 19, 23, 25, -1}}},
      {"trailing comma", R"({"a":1,})", 0, kToEnd, {{"a", 1, 5, 6, 6}}},
      {"missing comma after object",
       R"({"a":{} "b":2})",
       0,
       kToEnd,
       {{"a", 1, 5, 7, -1}, {"b", 8, 12, 13, -1}}},
      {"missing comma after scalar swallows the next property",
       R"({"a":1 "b":2})",
       0,
       kToEnd,
       {{"a", 1, 5, 12, -1}}},
      {"empty value before comma",
       R"({"a": ,})",
       0,
       kToEnd,
       {{"a", 1, 6, 6, 6}}},
      {"escaped key",
       R"({"hth\u005fdead":1})",
       0,
       kToEnd,
       {{"hth_dead", 1, 17, 18, -1}}},
      {"repeated keys listed, nested keys not",
       R"({"a":{"x":1},"a":2})",
       0,
       kToEnd,
       {{"a", 1, 5, 12, 12}, {"a", 13, 17, 18, -1}}},
      {"line comment before the brace",
       "{\"a\":1 // c\r\n}",
       0,
       kToEnd,
       {{"a", 1, 5, 6, -1}}},
      {"object inside a larger text",
       R"([ {"k":[1]}, 2 ])",
       2,
       11,
       {{"k", 3, 7, 10, -1}}},
      {"comma where a key must begin",
       R"({,"a":1})",
       0,
       kToEnd,
       {},
       "JSON object key를 찾지 못했습니다 (offset 1)"},
      {"double comma",
       R"({"a":1,,})",
       0,
       kToEnd,
       {},
       "JSON object key를 찾지 못했습니다 (offset 7)"},
      {"key offset counts from the text's start",
       R"([ {,"a":1} ])",
       2,
       10,
       {},
       "JSON object key를 찾지 못했습니다 (offset 3)"},
      {"no colon",
       R"({"a" 1})",
       0,
       kToEnd,
       {},
       "JSON object ':'를 찾지 못했습니다: a"},
      {"key runs into the brace",
       R"({"a"})",
       0,
       kToEnd,
       {},
       "JSON object ':'를 찾지 못했습니다: a"},
      {"colon then nothing",
       R"({"a": /* c */ })",
       0,
       kToEnd,
       {},
       "JSON property a: JSON value가 없습니다"},
      {"bad value",
       R"({"a": [1}]})",
       0,
       kToEnd,
       {},
       "JSON property a: JSON bracket 종류가 맞지 않습니다"},
      {"array closed by the object's brace",
       R"({"a": [1 })",
       0,
       kToEnd,
       {},
       "JSON property a: JSON object/array가 닫히지 않았습니다"},
      {"unclosed key",
       R"({"ab})",
       0,
       kToEnd,
       {},
       "JSON string이 닫히지 않았습니다"},
      {"unclosed comment", "{ /* }", 0, kToEnd, {}, kBlockError},
      {"invalid key escape",
       R"({"a\q":1})",
       0,
       kToEnd,
       {},
       "invalid character 'q' in string escape code at offset 4"},
      {"first byte not a brace", "x{}", 0, kToEnd, {}, badSpan},
      {"last byte not a brace", "{} ", 0, kToEnd, {}, badSpan},
      {"empty span", "{}", 1, 1, {}, badSpan},
      {"negative start", "{}", -1, 2, {}, badSpan},
      {"end past the text", "{}", 0, 3, {}, badSpan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        listJSONCObjectProperties(c.text, c.start, endOf(c.text, c.end));
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// The value scan's own error stays reachable through cause(), unprefixed.
TEST(ListJSONCObjectProperties, WrapsTheValueErrorAsItsCause) {
  const auto got = listJSONCObjectProperties(R"({"k": [1}]})", 0, 11);
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->message(),
            "JSON bracket 종류가 맞지 않습니다");
}

// The search answers as a search of the listing would, errors included,
// first or last of a repeated key, and the visit hands over what the
// listing lists; keys far longer than the one looked for are only checked,
// which must change neither the answer nor an error that names them.
TEST(FindJSONCObjectProperty, AnswersAsTheListingDoes) {
  const std::string longKey = "\"" + std::string(400, 'k') + "\"";
  const std::string texts[] = {
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"b": 2})",
      R"({})",
      R"({"a": 1, "b" 2})",
      R"({"a": 1, "b": [}, "a": 3})",
      R"({"\u0061": 1, "a": 2 /* c */, "a": 3,})",
      R"({"a": 1, "\q": 2})",
      "{" + longKey + ": 1, \"a\": 2}",
      "{" + longKey + " 1, \"a\": 2}",
      "{\"a\": 1, " + longKey + ": [}}",
      "{\"" + std::string(400, 'k') + "\\q\": 1, \"a\": 2}",
      "{\"" + std::string(400, '\xff') + "\" 1}",
      R"({"a": 1, "a" 2})",
      R"([1])",
      // An unclosed comment or key wherever the walk meets one.
      R"({"a": 1, /* })",
      R"({"a" /* })",
      R"({"a": /* })",
      R"({"a": 1 /* })",
      R"({"a": 1, "b})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto end = static_cast<std::int64_t>(text.size());
    const auto listed = listJSONCObjectProperties(text, 0, end);
    // On failure, both modes must give the listing's message even when key a comes before the
    // fault.
    for (const JSONCMatch match : {JSONCMatch::First, JSONCMatch::Last}) {
      const auto found = findJSONCObjectProperty(text, 0, end, "a", match);
      ASSERT_EQ(found.has_value(), listed.has_value());
      if (!listed) {
        EXPECT_EQ(found.error().message(), listed.error().message());
        continue;
      }
      // First keeps the earliest entry with key a, Last lets each later one replace it, and no
      // match leaves want empty.
      std::optional<jsoncObjectProperty> want;
      for (const jsoncObjectProperty& property : *listed) {
        if (property.Key == "a" && (match == JSONCMatch::Last || !want)) {
          want = property;
        }
      }
      EXPECT_EQ(*found, want);
    }

    std::vector<jsoncObjectProperty> visited;
    // The callback moves each property it is handed into visited.
    const auto walked = visitJSONCObjectProperties(
        text, 0, end, 1, [&](jsoncObjectProperty&& property) {
          visited.push_back(std::move(property));
          return true;
        });
    ASSERT_EQ(walked.has_value(), listed.has_value());
    if (!listed) {
      EXPECT_EQ(walked.error().message(), listed.error().message());
      continue;
    }
    ASSERT_EQ(visited.size(), listed->size());
    for (std::size_t i = 0; i < visited.size(); ++i) {
      // Keys too long for the one looked for come empty.
      if (visited[i].Key.empty()) visited[i].Key = (*listed)[i].Key;
      EXPECT_EQ(visited[i], (*listed)[i]);
    }
  }
}

}  // namespace
}  // namespace bvl
