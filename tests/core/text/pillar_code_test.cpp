/*
 * Checks ParsePillarCode, which turns a pillar code into its canonical text or refuses it. Each
 * colour in PillarColours with each variant 1 to 3 must parse to itself, also when capitalised and
 * padded. White space anywhere must vanish and letters must lower-case, Unicode spaces and case
 * mappings included. A refusal must carry a fixed prefix, the normalised text in quotes, and no
 * cause.
 */
#include "core/text/pillar_code.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

// Each refusal message starts with exactly these bytes, and RefusalQuotesTheNormalisedText appends
// the quoted text to them.
constexpr std::string_view kRefusal = "빛기둥 지정값이 올바르지 않습니다: ";

TEST(PillarCodeTest, EveryCanonicalCodeParsesToItself) {
  for (const auto colour : PillarColours) {
    for (const char variant : {'1', '2', '3'}) {
      const std::string code = std::string(colour) + variant;
      const auto parsed = ParsePillarCode(code);
      ASSERT_TRUE(parsed.has_value()) << code;
      EXPECT_EQ(*parsed, code);
      // Subtracting 32 from an ASCII lower-case letter gives its capital, e.g. 'g' (103) becomes
      // 'G' (71). So " Gold2" must give the same result as "gold2". This relies on every colour
      // starting with a lower-case ASCII letter.
      const auto shouted =
          ParsePillarCode(" " + std::string(1, colour[0] - 32) +
                          std::string(colour.substr(1)) + variant);
      ASSERT_TRUE(shouted.has_value()) << code;
      EXPECT_EQ(*shouted, code);
    }
  }
}

TEST(PillarCodeTest, WhiteSpaceAnywhereIsRemovedAndLettersLowerCased) {
  struct Case {
    std::string input;
    std::string code;
  };
  // These include ASCII controls such as \v and \f, Unicode spaces such as U+3000, U+0085 and
  // U+2028, and two non-ASCII capitals whose lower case is expected to be plain ASCII. White space
  // must therefore be found and letters lower-cased beyond ASCII before the colour is matched.
  const Case cases[] = {
      {"gold2", "gold2"},
      {"Gold 2", "gold2"},
      {"   GOLD2 ", "gold2"},
      {"g o l d 2", "gold2"},
      {"gold\t2", "gold2"},
      {"\r\ngold2\r\n", "gold2"},
      {"gold\v\f2", "gold2"},
      {"gold\u00A02", "gold2"},  // no-break space
      {"\u3000Red\u20001\u205F", "red1"},
      {"na\u0085vy\u20283", "navy3"},
      {"\u1680MAGENTA\u202F3\u2029", "magenta3"},
      {"PIN\u212A1", "pink1"},  // Kelvin sign lower-cases to k
      {"P\u0130NK1", "pink1"},  // dotted capital I lower-cases to i
  };
  for (const auto& c : cases) {
    const auto parsed = ParsePillarCode(c.input);
    ASSERT_TRUE(parsed.has_value())
        << c.input << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.code) << c.input;
  }
}

TEST(PillarCodeTest, RefusalQuotesTheNormalisedText) {
  struct Case {
    std::string input;
    std::string shown;  // the quoted part of the message
  };
  // Empty and all-space inputs both show as "", so the quote is taken after white space is
  // removed. Full-width letters are lower-cased but not folded to ASCII. Quotes and backslashes
  // are escaped, a stray 0xFF byte shows as \xff, and U+0001 shows as \x01.
  const Case cases[] = {
      {"Gold 4", R"("gold4")"},
      {"", R"("")"},
      {" \t\u3000 ", R"("")"},
      {"gold", R"("gold")"},
      {"gold0", R"("gold0")"},
      {"gold12", R"("gold12")"},
      {"golden2", R"("golden2")"},
      {"2gold", R"("2gold")"},
      {"gold2x", R"("gold2x")"},
      {"PURPLE 1", R"("purple1")"},
      {"1", R"("1")"},
      {"gold\uFF12", "\"gold\uFF12\""},  // full-width digit two
      {"\uFF30INK1", "\"\uFF50ink1\""},  // full-width letters stay so
      // Format characters: kept, shown however %q shows them.
      {"gold\u200B2", quoteText("gold\u200B2")},  // zero-width space
      {"gold\u180E2", quoteText("gold\u180E2")},  // no longer white space
      {"say \"Gold\\2\"", R"("say\"gold\\2\"")"},
      {"gold2\xff", R"("gold2\xff")"},
      {"gold\0012", R"("gold\x012")"},  // octal escape: U+0001, then 2
  };
  for (const auto& c : cases) {
    const auto parsed = ParsePillarCode(c.input);
    ASSERT_FALSE(parsed.has_value()) << c.input << " accepted";
    // The message must equal the prefix plus the quoted text byte for byte.
    EXPECT_EQ(parsed.error().message(), std::string(kRefusal) + c.shown);
    // A refusal wraps no underlying error.
    EXPECT_EQ(parsed.error().cause(), nullptr);
  }
}

}  // namespace
}  // namespace bvl
