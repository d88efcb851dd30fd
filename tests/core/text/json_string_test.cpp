/*
 * Tests the JSON string routines. decodeJSONString reads a whole token, and
 * appendDecodedJSONString reads one string out of a longer text from a given position.
 * checkJSONString and decodeJSONStringStart are further readers that must agree with
 * appendDecodedJSONString, and appendJSONString writes strings. Decoding is strict about syntax
 * and reports errors with offsets, but lenient about content, putting U+FFFD in place of bad UTF-8
 * and unpaired surrogates. Tests walk every kind of stop byte across the scanning block boundaries
 * and round-trip arbitrary bytes through the writer and the decoder.
 */
#include "core/text/json_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace bvl {
namespace {

// U+FFFD encoded as UTF-8, the text that appears wherever decoding meets a fault.
const std::string kReplacement = "\xEF\xBF\xBD";

// The readers for long strings against appendDecodedJSONString: the check
// fails alike and ends at the same place; the start of a decoded text is
// the start of the whole, and all of it when asked for.
void expectLongReadersAgree(const std::string& text, std::size_t from) {
  std::string decoded;
  std::size_t end = from;
  // On success appendDecodedJSONString moves end to just past the closing quote.
  const auto read = appendDecodedJSONString(decoded, text, end);
  std::size_t checkedEnd = from;
  // checkJSONString checks the same bytes with its own cursor, so its end position and its error
  // can be compared with the decoding read.
  const auto checked = checkJSONString(text, checkedEnd, 0, nullptr);
  ASSERT_EQ(checked.has_value(), read.has_value());
  if (!read) {
    // On failure only the messages are compared, since neither end position is checked then.
    EXPECT_EQ(checked.error().message(), read.error().message());
    return;
  }
  EXPECT_EQ(checkedEnd, end);
  // The token is the source span just read, both quotes included.
  const std::string_view token =
      std::string_view(text).substr(from, end - from);
  // Asking decodeJSONStringStart for as many bytes as the full decode produced must yield the
  // whole decoded text.
  EXPECT_EQ(decodeJSONStringStart(token, decoded.size(), nullptr), decoded);
  const auto start = decodeJSONStringStart(token, 3, nullptr);
  ASSERT_TRUE(start);
  EXPECT_TRUE(decoded.starts_with(*start));
  // Asked for 3 bytes, it must return a prefix of the decoded text at least min(3, size) bytes
  // long, though it may return more.
  EXPECT_GE(start->size(), std::min<std::size_t>(3, decoded.size()));
}

// name labels a case for SCOPED_TRACE, input is the token, and want is the decoded text or the
// expected error message.
struct Case {
  std::string name;
  std::string input;
  std::string want;
};

TEST(DecodeJSONString, ValidTokens) {
  const Case cases[] = {
      {"empty", R"("")", ""},
      {"plain", R"("abc")", "abc"},
      {"every short escape", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"unicode escapes, either case", R"("\u0041\u00e9\u00E9")",
       "A\xC3\xA9\xC3\xA9"},
      {"escaped NUL", R"("a\u0000b")", std::string("a\0b", 3)},
      {"surrogate pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {"raw multi-byte text", "\"한글 \xF0\x9F\x98\x80\"",
       "한글 \xF0\x9F\x98\x80"},
      {"DEL is not a control byte here", "\"\x7F\"", "\x7F"},
      // Lenient on purpose: these decode, with U+FFFD in place of the fault.
      {"lone high surrogate", R"("\uD800")", kReplacement},
      {"lone low surrogate", R"("x\uDC00y")", "x" + kReplacement + "y"},
      {"high surrogate before another escape", R"("\uD800\u0041")",
       kReplacement + "A"},
      {"two highs then a low", R"("\uD800\uD800\uDC00")",
       kReplacement + "\xF0\x90\x80\x80"},
      {"high surrogate before a short escape", R"("\uD800\n")",
       kReplacement + "\n"},
      {"invalid byte", "\"a\xFFz\"", "a" + kReplacement + "z"},
      {"truncated sequence", "\"\xC3\"", kReplacement},
      {"overlong form, one per byte", "\"\xC0\xAF\"",
       kReplacement + kReplacement},
      {"encoded surrogate", "\"\xED\xA0\x80\"",
       kReplacement + kReplacement + kReplacement},
      {"past U+10FFFF", "\"\xF4\x90\x80\x80\"",
       kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decodeJSONString(c.input);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(DecodeJSONString, InvalidTokens) {
  const std::string end = "unexpected end of JSON input";
  const Case cases[] = {
      {"empty token", "", end},
      {"no opening quote", "abc",
       "invalid character 'a' looking for beginning of string at offset 0"},
      {"no closing quote", R"("abc)", end},
      {"backslash last", R"("\)", end},
      {"unknown escape", R"("a\qb")",
       "invalid character 'q' in string escape code at offset 3"},
      {"single quote escape", R"("\'")",
       "invalid character '\\'' in string escape code at offset 2"},
      {"raw line feed", "\"a\nb\"",
       "invalid character '\\n' in string literal at offset 2"},
      {"raw tab", "\"\t\"",
       "invalid character '\\t' in string literal at offset 1"},
      {"raw control byte", "\"\x01\"",
       "invalid character '\\x01' in string literal at offset 1"},
      {"short \\u escape", R"("\u12")",
       "invalid character '\"' in \\u hexadecimal character escape at offset "
       "5"},
      {"truncated \\u escape", R"("\u12)", end},
      {"non-hex digit", R"("\u00g0")",
       "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
      {"bad escape after a high surrogate", R"("\uD800\u12")",
       "invalid character '\"' in \\u hexadecimal character escape at offset "
       "11"},
      {"bytes after the closing quote", R"("a"b)",
       "invalid character 'b' after top-level value at offset 3"},
      {"blank after the closing quote", R"("a" )",
       "invalid character ' ' after top-level value at offset 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decodeJSONString(c.input);
    // If decoding wrongly succeeds, the decoded text is printed.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), c.want);
    // Each invalid token is also given to the long-string readers, which must fail with the same
    // message.
    expectLongReadersAgree(c.input, 0);
  }
}

TEST(DecodeJSONString, OffsetsCountFromTheTokenOffset) {
  // The second argument is added to every reported offset: the 'q' sits at offset 2 in the token,
  // so 102 is reported.
  const auto got = decodeJSONString(R"("\q")", 100);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "invalid character 'q' in string escape code at offset 102");
}

TEST(AppendDecodedJSONString, ReadsOneTokenOutOfALongerText) {
  struct TokenCase {
    std::string name;
    std::string text;
    std::size_t pos;
    std::string want;  // appended text, or the error message
    std::size_t end;   // pos afterwards; 0 for an error
  };
  const std::string end = "unexpected end of JSON input";
  // pos starts on the opening quote and ends just past the closing one, as in ["ab", "cd"], where
  // the quote at 1 closes at 4 and pos becomes 5. Error offsets count within the whole text, plus
  // the base 100: in {"k": "ab\q"} the 'q' is at 10 and is reported as 110, and the control byte
  // at 19 as 119. A pos equal to the text's length gives end-of-input.
  const TokenCase cases[] = {
      {"stops at the closing quote", R"(["ab", "cd"])", 1, "ab", 5},
      {"escaped quote does not end it", R"(x"a\"b"y")", 1, "a\"b", 7},
      {"escape then a plain run", R"("\u0041bcdefghijklmnop"])", 0,
       "Abcdefghijklmnop", 23},
      {"replacement then a plain run",
       "\"\xFF"
       "abcdefghij\" ",
       0, kReplacement + "abcdefghij", 13},
      {"bad escape offset counts in the text", R"({"k": "ab\q"})", 6,
       "invalid character 'q' in string escape code at offset 110", 0},
      {"control byte past a long run", "  \"abcdefghijklmnop\x01\"", 2,
       "invalid character '\\x01' in string literal at offset 119", 0},
      {"no quote at pos", R"(["a"])", 0,
       "invalid character '[' looking for beginning of string at offset "
       "100",
       0},
      {"unclosed", R"(["abc)", 1, end, 0},
      {"pos past the end", R"("a")", 3, end, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "prefix:";
    std::size_t pos = c.pos;
    // The decoded text goes after the existing "prefix:", which shows the function appends rather
    // than replaces.
    const auto got = appendDecodedJSONString(out, c.text, pos, 100);
    if (c.end == 0) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want);
      // A failed read leaves pos where it was.
      EXPECT_EQ(pos, c.pos);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(out, "prefix:" + c.want);
      EXPECT_EQ(pos, c.end);
    }
  }
}

// Plain bytes are scanned several at a time, and long strings a MiB at a
// time, so every kind of byte that ends a plain run is tried at every place
// in and around such a block, and around the end of the first MiB.
TEST(AppendDecodedJSONString, EveryStopByteAtEveryPlace) {
  struct Stop {
    std::string bytes;
    std::string decoded;
    std::string error;  // the byte as the message quotes it, if it fails
  };
  const Stop stops[] = {
      {"\\n", "\n", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\xE2\x82", kReplacement + kReplacement, ""},
      {"\xFF", kReplacement, ""},
      {"\x7F", "\x7F", ""},
      {"\x1F", "", "'\\x1f'"},
      {std::string(1, '\0'), "", "'\\x00'"},
  };
  // Twenty plain bytes follow each stop, so a plain run has to resume after it.
  const std::string after = "bcdefghijklmnopqrstu";
  // place counts the 'a' bytes before the stop. The two bases move the stop through offsets 0 to
  // 19 and through the 20 offsets straddling 1 MiB, 2^20 - 10 to 2^20 + 9.
  for (const std::size_t base : {std::size_t{0}, (std::size_t{1} << 20) - 10}) {
    for (std::size_t place = base; place < base + 20; ++place) {
      SCOPED_TRACE(testing::Message() << "place " << place);
      const std::string before(place, 'a');
      {
        // The closing quote itself.
        const std::string text = "\"" + before + "\"" + after + "\"]";
        std::string out;
        std::size_t pos = 0;
        ASSERT_TRUE(appendDecodedJSONString(out, text, pos).has_value());
        EXPECT_EQ(out, before);
        EXPECT_EQ(pos, place + 2);
      }
      for (const Stop& stop : stops) {
        SCOPED_TRACE(testing::PrintToString(stop.bytes));
        const std::string text = "\"" + before + stop.bytes + after + "\"]";
        expectLongReadersAgree(text, 0);
        std::string out;
        std::size_t pos = 0;
        const auto got = appendDecodedJSONString(out, text, pos);
        if (!stop.error.empty()) {
          ASSERT_FALSE(got.has_value());
          // The failing byte follows the opening quote and place plain bytes, so its offset is
          // place + 1.
          EXPECT_EQ(got.error().message(), "invalid character " + stop.error +
                                               " in string literal at offset " +
                                               std::to_string(place + 1));
        } else {
          ASSERT_TRUE(got.has_value()) << got.error().message();
          EXPECT_EQ(out, before + stop.decoded + after);
          // A successful read stops just past the closing quote, which is the byte before the
          // final "]".
          EXPECT_EQ(pos, text.size() - 1);
        }
      }
    }
  }
}

TEST(AppendJSONString, Cases) {
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control bytes in lower-case hex", std::string("\0\x01\x1f", 3),
       R"("\u0000\u0001\u001f")"},
      {"DEL stays raw", "\x7F", "\"\x7F\""},
      {"HTML characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"slash is not escaped", "a/b", R"("a/b")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9",
       R"("\u2028\u2029")"},
      {"neighbours of the separators stay raw", "\xE2\x80\xA7\xE2\x80\xAA",
       "\"\xE2\x80\xA7\xE2\x80\xAA\""},
      {"non-ASCII raw", "é한\xF0\x9F\x98\x80", "\"é한\xF0\x9F\x98\x80\""},
      {"invalid byte becomes \\ufffd", "a\xFF", R"("a\ufffd")"},
      {"truncated sequence at the end", "\xE2\x80", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "prefix:";
    appendJSONString(out, c.input);
    EXPECT_EQ(out, "prefix:" + c.want);
  }
}

// Whatever the text, what the writer writes reads back to a text that
// survives another round unchanged; valid UTF-8 reads back to itself.
TEST(AppendJSONString, ReadsBackThroughTheDecoder) {
  std::string every;
  // every holds all 128 ASCII bytes, NUL and the control bytes included.
  for (int c = 0; c < 0x80; ++c) every.push_back(static_cast<char>(c));
  // The samples mix valid multi-byte text with invalid sequences; invalid bytes are replaced on
  // writing, so only valid input can come back exactly as given.
  const std::string samples[] = {
      every, "한글 \xE2\x80\xA8 \xF0\x9F\x98\x80 \xEF\xBF\xBD",
      "a\xFF\xC3(\xED\xA0\x80\xF4\x90\x80\x80", "\xC0\xAF\xE2\x80"};
  for (const auto& text : samples) {
    std::string written;
    appendJSONString(written, text);
    const auto read = decodeJSONString(written);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    std::string rewritten;
    appendJSONString(rewritten, *read);
    // The first read may differ from the input where bytes were invalid, but writing and reading
    // that result again must return it unchanged.
    EXPECT_EQ(decodeJSONString(rewritten).value(), *read);
  }
  std::string written;
  appendJSONString(written, samples[1]);
  // samples[1] is valid UTF-8 and every is plain ASCII, so each must decode back to exactly the
  // input.
  EXPECT_EQ(decodeJSONString(written).value(), samples[1]);
  written.clear();
  appendJSONString(written, every);
  EXPECT_EQ(decodeJSONString(written).value(), every);
}

}  // namespace
}  // namespace bvl
