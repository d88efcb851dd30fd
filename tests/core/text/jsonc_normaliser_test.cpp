/*
 * Checks stripJSONC, which turns JSONC into JSON by dropping a leading byte order mark, comments
 * and trailing commas. The line breaks inside comments are kept. Every input also goes through
 * stripJSONCInPlace, and the two must agree on the bytes or on the error message. Cases come from
 * a table, from each piece shifted across 64-byte block positions, and from unclosed strings or
 * block comments.
 */
#include "core/text/jsonc_normaliser.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

struct Case {
  std::string name;
  std::string input;
  std::string want;
};

// stripJSONC, checked against its in-place form, which must leave the same
// bytes at the front of its input (or fail alike).
Result<std::string> stripBothWays(const std::string& input) {
  auto copied = stripJSONC(input);
  std::string buffer = input;
  // The in-place form rewrites a copy and returns the new length. Only the first length bytes
  // count; what lies beyond may be anything.
  const auto length = stripJSONCInPlace(buffer.data(), buffer.size());
  EXPECT_EQ(length.has_value(), copied.has_value()) << input;
  if (copied && length) {
    EXPECT_EQ(buffer.substr(0, *length), *copied) << input;
  } else if (!copied && !length) {
    // When both fail, their messages must match too, not just the failure itself.
    EXPECT_EQ(length.error().message(), copied.error().message());
  }
  // The copying result goes back to the caller, which compares it with the wanted text.
  return copied;
}

// A comma is dropped even when comments stand between it and the bracket, and blanks after it
// stay. Of ",,]" only the last comma goes. A form feed or a no-break space is not whitespace to
// the normaliser, so the comma before it stays. A CR ends a line comment, so "\r\n" survives
// whole.
TEST(StripJSONC, Cases) {
  const Case cases[] = {
      {"empty", "", ""},
      {"only a byte order mark", "\xEF\xBB\xBF", ""},
      {"leading byte order mark", "\xEF\xBB\xBF{}", "{}"},
      {"byte order mark elsewhere is content", " \xEF\xBB\xBF",
       " \xEF\xBB\xBF"},
      {"line comment then trailing comma", "{\"a\":1, // note\n}",
       "{\"a\":1 \n}"},
      {"block comment then trailing comma", "[1, /* x */ ]", "[1  ]"},
      {"block comment keeps its line breaks", "/* a\nb\r\nc */1", "\n\r\n1"},
      {"CR ends a line comment, LF is plain", "1 // c\r\n2", "1 \r\n2"},
      {"line comment at the end", "[1] // c", "[1] "},
      {"slash star slash is one comment", "/*/ x */1", "1"},
      {"empty block comment", "/**/1", "1"},
      {"lone slash", "1/2", "1/2"},
      {"slash last", "1/", "1/"},
      {"quotes inside comments start no string", "// \"\n/* \" */1", "\n1"},
      {"comment markers inside a string", R"({"u":"http://x/*y*/"})",
       R"({"u":"http://x/*y*/"})"},
      {"escaped quote inside a string", R"(["a\"//b"])", R"(["a\"//b"])"},
      {"escaped backslash ends the string", "[\"a\\\\\"//c\n]",
       "[\"a\\\\\"\n]"},
      {"trailing comma in object", R"({"a":"x",})", R"({"a":"x"})"},
      {"only the last comma goes", "[1,,]", "[1,]"},
      {"commas between values stay", "[1, 2]", "[1, 2]"},
      {"whitespace after the comma stays", "[1,\r\n\t ]", "[1\r\n\t ]"},
      {"comma and bracket inside a string", R"(["a,]", "b,}"])",
       R"(["a,]", "b,}"])"},
      {"escaped quote then comma and bracket in a string", R"(["\",]"])",
       R"(["\",]"])"},
      {"form feed keeps the comma", "[1,\f]", "[1,\f]"},
      {"no-break space keeps the comma", "[1,\xC2\xA0]", "[1,\xC2\xA0]"},
      {"comma at the end", "[1,", "[1,"},
      {"comment between comma and bracket", "{\"a\":1, /* c */ // d\r\n}",
       "{\"a\":1  \r\n}"},
      {"multi-byte text passes through", "{\"한\":\"글\"} // 주석",
       "{\"한\":\"글\"} "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = stripBothWays(c.input);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Long texts are normalised 64 bytes at a time; moving each piece across
// every position of a block must not change what becomes of it.
TEST(StripJSONC, SameResultAtEveryBlockPosition) {
  // At 70 blanks, longer than a 64-byte block, each input's tail crosses a block boundary. Pads 0
  // to 139 put the piece at every offset within a block at least twice.
  const std::string blanks(70, ' ');
  const Case cases[] = {
      {"escaped quote", R"("a\"//b")", R"("a\"//b")"},
      {"escaped backslash", "\"\\\\\"//c\n", "\"\\\\\"\n"},
      {"line comment", "1// c\r\n2", "1\r\n2"},
      {"block comment", "1/* x\n*/2", "1\n2"},
      {"comma and bracket in a string", R"(["a,]"])", R"(["a,]"])"},
      {"trailing comma", "[1,\n]", "[1\n]"},
      {"trailing comma before many blanks", "[1," + blanks + "]",
       "[1" + blanks + "]"},
      {"comma before many blanks and a value", "[1," + blanks + "2]",
       "[1," + blanks + "2]"},
      {"long string", "\"" + blanks + "\\\"//\"", "\"" + blanks + "\\\"//\""},
  };
  for (const auto& c : cases) {
    for (int pad = 0; pad < 140; ++pad) {
      SCOPED_TRACE(c.name + " after " + std::to_string(pad) + " blanks");
      const std::string before(pad, ' ');
      const auto got = stripBothWays(before + c.input + blanks);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // ASSERT stops the loop at the first failing pad, so one fault shows once rather than 140
      // times.
      ASSERT_EQ(*got, before + c.want + blanks);
    }
  }
}

TEST(StripJSONC, UnclosedStringOrBlockComment) {
  const std::string inputs[] = {
      R"({"a": "abc)", "[1] /* x", "/*/", R"(["a\"])", R"(["a\)", "[1] /* x *",
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    const auto got = stripBothWays(input);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), "JSONC 문자열/주석이 닫히지 않았습니다");
  }
}

}  // namespace
}  // namespace bvl
