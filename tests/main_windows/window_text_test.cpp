/*
 * Tests the main window's text helpers. u16 converts UTF-8 to wide text and gives a null pointer
 * when a NUL lies inside. shortenedForBox cuts over-long lines in the middle. wrapWideRuns breaks
 * runs that are too wide, and shortenedToWidth keeps a status line's start and end. The width
 * lambdas count ten pixels per UTF-16 unit, so no window or font is needed.
 */
#include "main_windows/window_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/win_text.h"

namespace bvl {
namespace {

TEST(WindowTextTest, U16CopiesTextAndRefusesEmbeddedNul) {
  EXPECT_STREQ(u16("검사 완료\r\n93").c_str(), L"검사 완료\r\n93");
  // Empty is still a text; only a NUL inside makes it none.
  ASSERT_NE(u16("").c_str(), nullptr);
  EXPECT_STREQ(u16("").c_str(), L"");
  // A NUL in the middle or as the only byte gives null, unlike the empty text above.
  EXPECT_EQ(u16(std::string("a\0b", 3)).c_str(), nullptr);
  EXPECT_EQ(u16(std::string(1, '\0')).c_str(), nullptr);
}

// Builds multi-byte inputs whose character count differs from their byte count.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(WindowTextTest, LongLinesAreShortenedInTheMiddleForABox) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string_view name;
    std::string text;
    std::string shown;
  };
  // Hangul takes three bytes, the game pad four; neither may be cut.
  const std::string pad = "\xF0\x9F\x8E\xAE";
  // A line of up to 300 characters, counted as characters rather than bytes, stays whole. A longer
  // line keeps its first 150 and last 149 around the ellipsis. In the last case "대상 data: " is
  // nine characters, so 141 d's complete the 150.
  const Case cases[] = {
      {"short", "대상 data: C:\\mods", "대상 data: C:\\mods"},
      {"exactly the limit", std::string(300, 'x'), std::string(300, 'x')},
      {"one over", "<" + std::string(299, 'x') + ">",
       "<" + std::string(149, 'x') + ellipsis + std::string(148, 'x') + ">"},
      {"Hangul", repeated("가", 400),
       repeated("가", 150) + ellipsis + repeated("가", 149)},
      {"outside the basic plane", repeated(pad, 301),
       repeated(pad, 150) + ellipsis + repeated(pad, 149)},
      {"only the long line of several",
       "설치합니다.\n\n대상 data: " + std::string(40000, 'd') + "\n끝",
       "설치합니다.\n\n대상 data: " + std::string(141, 'd') + ellipsis +
           std::string(149, 'd') + "\n끝"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shortenedForBox(c.text), c.shown);
  }
}

TEST(WindowTextTest, RunsWiderThanTheLimitAreBrokenBetweenCharacters) {
  // Ten pixels per UTF-16 unit, fifty at most: five units to a run.
  const auto width = [](std::wstring_view run) {
    return static_cast<int>(run.size()) * 10;
  };
  struct Case {
    std::wstring_view name;
    std::wstring text;
    std::wstring shown;
  };
  // In "a run after a space", "ab " ends at the space, so only the 70-pixel "cdefghi" is broken
  // after five units.
  const Case cases[] = {
      {L"fits", L"abcde", L"abcde"},
      {L"broken again and again", L"abcdefghijkl", L"abcde\nfghij\nkl"},
      {L"white space and line breaks end a run",
       L"abcd efgh\tijkl\nmnopq\r\nrs", L"abcd efgh\tijkl\nmnopq\r\nrs"},
      {L"a run after a space", L"ab cdefghi", L"ab cdefg\nhi"},
      {L"a surrogate pair stays whole", L"abcd\U0001F3AEe",
       L"abcd\n\U0001F3AEe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fromWide(c.name));
    EXPECT_EQ(wrapWideRuns(c.text, width, 50), c.shown);
  }
}

}  // namespace
TEST(WindowTextTest, AStatusLineTooWideKeepsItsStartAndItsEnd) {
  // Ten pixels per UTF-16 unit, the ellipsis too.
  const auto width = [](std::wstring_view text) {
    return static_cast<int>(text.size()) * 10;
  };
  struct Case {
    std::wstring_view name;
    std::wstring text;
    int maxWidth;
    std::wstring shown;
  };
  // The ellipsis takes ten pixels, and the end gets any odd unit: 60 pixels leaves five units,
  // split two and three. In the last case six units remain. Three for the start would split the
  // pair, so the start keeps "ab" and the end keeps the pair with "ij".
  const Case cases[] = {
      {L"fits", L"abcdefgh", 80, L"abcdefgh"},
      {L"one unit too wide", L"abcdefghi", 80, L"abc\u2026fghi"},
      {L"the end gets the odd unit", L"abcdefghijkl", 60, L"ab\u2026jkl"},
      {L"room for the ellipsis only", L"abcdef", 10, L"\u2026"},
      {L"no room at all", L"abcdef", 0, L"\u2026"},
      {L"a pair at the cut goes whole or not at all",
       L"ab\U0001F3AEcdefgh\U0001F3AEij", 70, L"ab\u2026\U0001F3AEij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fromWide(c.name));
    EXPECT_EQ(shortenedToWidth(c.text, width, c.maxWidth), c.shown);
  }
}

}  // namespace bvl
