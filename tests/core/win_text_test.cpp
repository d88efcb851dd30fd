#include "core/win_text.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace bvl {
namespace {

// Wide text from code units, so that lone surrogates can be written down
// without the compiler's literal rules getting in the way.
std::wstring units(std::initializer_list<unsigned> codeUnits) {
  std::wstring text;
  for (const unsigned unit : codeUnits) text.push_back(wchar_t(unit));
  return text;
}

TEST(WinTextTest, WellFormedTextConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", units({})},
      {"hth_dead.json", units({'h', 't', 'h', '_', 'd', 'e', 'a', 'd', '.', 'j',
                               's', 'o', 'n'})},
      {"빛기둥", units({0xBE5B, 0xAE30, 0xB465})},
      {std::string("a\0b", 3), units({'a', 0, 'b'})},
      // The last code point of each encoding length.
      {"\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf",
       units({0x7F, 0x7FF, 0xFFFF, 0xDBFF, 0xDFFF})},
      // Either side of the surrogate block, and the first supplementary.
      {"\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80",
       units({0xD7FF, 0xE000, 0xD800, 0xDC00})},
      {"\xf0\x9f\x98\x80.txt", units({0xD83D, 0xDE00, '.', 't', 'x', 't'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(toWide(c.utf8), c.utf16);
    EXPECT_EQ(fromWide(c.utf16), c.utf8);
  }
}

TEST(WinTextTest, MalformedUtf8BecomesOneReplacementPerBadByte) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"a\xff"
       "b",
       units({'a', 0xFFFD, 'b'})},
      {"\x80", units({0xFFFD})},
      // Cut short, at the end and before a new character.
      {"\xe2\x82", units({0xFFFD, 0xFFFD})},
      {"\xe2\x82"
       "A",
       units({0xFFFD, 0xFFFD, 'A'})},
      {"\xf0\x9f\x98", units({0xFFFD, 0xFFFD, 0xFFFD})},
      // Overlong forms, an encoded surrogate, beyond U+10FFFF.
      {"\xc0\xaf", units({0xFFFD, 0xFFFD})},
      {"\xe0\x80\xaf", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"\xed\xa0\x80", units({0xFFFD, 0xFFFD, 0xFFFD})},
      {"\xf4\x90\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      // A good character right after a bad byte survives.
      {"\xff\xea\xb0\x80", units({0xFFFD, 0xAC00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(toWide(c.utf8), c.utf16);
  }
}

TEST(WinTextTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::string kReplacement = "\xef\xbf\xbd";
  struct Case {
    std::wstring utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {units({0xD800}), kReplacement},
      {units({0xDC00, 'a'}), kReplacement + "a"},
      {units({'a', 0xD83D}), "a" + kReplacement},
      // Low before high is two strays, not a pair.
      {units({0xDE00, 0xD83D}), kReplacement + kReplacement},
      // A stray high surrogate does not swallow the pair after it.
      {units({0xD800, 0xD800, 0xDC00}), kReplacement + "\xf0\x90\x80\x80"},
      {units({0xD83D, 'x', 0xDE00}), kReplacement + "x" + kReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(fromWide(c.utf16), c.utf8);
  }
}

}  // namespace
}  // namespace bvl
