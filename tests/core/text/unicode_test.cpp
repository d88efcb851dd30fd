/*
 * Tests the Unicode helpers: the white-space, printable and case tables, UTF-8 decoding and
 * encoding, and whole-text trimming, lower-casing and folding. Several tests sweep every code
 * point from 0 to U+10FFFF and keep at most ten failures as U+XXXX strings, so a broken table
 * gives a short report instead of a million. The table test checks that ranges are sorted and
 * disjoint and that case runs are well formed.
 */
#include "core/text/unicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bvl {
namespace {

// This is the highest Unicode code point. Sweeps include it, so each one covers 0x110000 values.
constexpr char32_t kMaxCodePoint = 0x10FFFF;

// UTF-16 surrogates are code points but not scalar values. They cannot be encoded in UTF-8.
bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A scalar value is any code point up to U+10FFFF outside the surrogate block.
bool isScalarValue(char32_t c) { return c <= kMaxCodePoint && !isSurrogate(c); }

// Formats with at least four upper-case hex digits, for example 0x41 as "U+0041" and 0x10400 as
// "U+10400". Comparing these strings makes gtest failures readable. The 16-byte buffer fits "U+",
// eight digits and the terminator.
std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

TEST(UnicodeTest, WhiteSpaceIsExactlyTheWhiteSpaceProperty) {
  // U+180E left the set in Unicode 6.3; U+200B, U+2060 and U+FEFF are format
  // characters, not white space.
  const unicode_tables::Range expected[] = {
      {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0},
      {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
      {0x205F, 0x205F}, {0x3000, 0x3000},
  };
  // A linear scan over the ten expected ranges. It is cheap enough to run for every code point in
  // the sweep.
  const auto inExpected = [&](char32_t c) {
    for (const auto& range : expected) {
      if (c >= range.first && c <= range.last) return true;
    }
    return false;
  };
  std::vector<std::string> wrong;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    // Each mismatch in either direction is recorded, capped at ten so the failure message stays
    // short.
    if (isWhiteSpace(c) != inExpected(c) && wrong.size() < 10) {
      wrong.push_back(hex(c));
    }
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  EXPECT_FALSE(isWhiteSpace(0x180E));
  EXPECT_FALSE(isWhiteSpace(0x200B));
  // 0x110000 is one past the last code point and must not count as white space.
  EXPECT_FALSE(isWhiteSpace(0x110000));
}

TEST(UnicodeTest, LowerCaseAndFoldSpotChecks) {
  struct Case {
    char32_t input;
    char32_t lower;
    char32_t fold;
  };
  // Each case gives a code point, its simple lower-case mapping and its simple case fold. Where
  // the two differ, lower-casing and folding are separate operations, for example long s and final
  // sigma fold but do not lower-case.
  const Case cases[] = {
      {'A', 'a', 'a'},
      {'Z', 'z', 'z'},
      {'@', '@', '@'},  // the neighbours of A-Z stay
      {'[', '[', '['},
      {0x00C0, 0x00E0, 0x00E0},
      {0x00D7, 0x00D7, 0x00D7},  // the multiplication sign inside A-grave..
      {0x00DF, 0x00DF, 0x00DF},
      {0x0100, 0x0101, 0x0101},  // alternating upper/lower pairs
      {0x0101, 0x0101, 0x0101},
      {0x012E, 0x012F, 0x012F},
      {0x0130, 'i', 0x0130},  // dotted capital I folds only in full folding
      {0x0131, 0x0131, 0x0131},
      {0x017F, 0x017F, 's'},  // long s: no lower-case, but folds to s
      {0x01C4, 0x01C6, 0x01C6},
      {0x01C5, 0x01C6, 0x01C6},  // title case
      {0x0345, 0x0345, 0x03B9},
      {0x03A3, 0x03C3, 0x03C3},
      {0x03C2, 0x03C2, 0x03C3},  // final sigma
      {0x03F4, 0x03B8, 0x03B8},
      {0x10A0, 0x2D00, 0x2D00},
      {0x1C90, 0x10D0, 0x10D0},
      {0x13A0, 0xAB70, 0x13A0},  // Cherokee folds to the capitals
      {0xAB70, 0xAB70, 0x13A0},
      {0x13F0, 0x13F8, 0x13F0},
      {0x13F8, 0x13F8, 0x13F0},
      {0x1E9E, 0x00DF, 0x00DF},
      {0x2126, 0x03C9, 0x03C9},  // Ohm sign
      {0x212A, 'k', 'k'},        // Kelvin sign
      {0x212B, 0x00E5, 0x00E5},  // Angstrom sign
      {0xFF21, 0xFF41, 0xFF41},
      {0xFF12, 0xFF12, 0xFF12},
      {0x10400, 0x10428, 0x10428},  // Deseret
      {0x10427, 0x1044F, 0x1044F},
      {0x10428, 0x10428, 0x10428},
      {0x1E921, 0x1E943, 0x1E943},  // Adlam, the last mapped letter
      {0x1E922, 0x1E922, 0x1E922},
      {0x10FFFF, 0x10FFFF, 0x10FFFF},
  };
  // Both sides are compared as hex strings, so a failure prints U+ values rather than raw
  // characters.
  for (const auto& c : cases) {
    EXPECT_EQ(hex(simpleLowerCase(c.input)), hex(c.lower)) << hex(c.input);
    EXPECT_EQ(hex(simpleCaseFold(c.input)), hex(c.fold)) << hex(c.input);
  }
}

// Checks properties that must hold for every code point rather than particular mappings. Each
// mapping gives a scalar value, applying it twice changes nothing, and folding after lower-casing
// matches folding directly.
TEST(UnicodeTest, MappingsAreStableOverAllCodePoints) {
  std::vector<std::string> wrong;
  const auto check = [&](bool ok, char32_t c, const char* what) {
    if (!ok && wrong.size() < 10) wrong.push_back(hex(c) + " " + what);
  };
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    const char32_t lower = simpleLowerCase(c);
    const char32_t fold = simpleCaseFold(c);
    // Surrogates must map to themselves. The other checks are skipped for them because they are
    // not scalar values.
    if (isSurrogate(c)) {
      check(lower == c && fold == c, c, "surrogate mapped");
      continue;
    }
    check(isScalarValue(lower), c, "lower-case not a scalar value");
    check(isScalarValue(fold), c, "fold not a scalar value");
    // Idempotence means, for example, that lower-casing U+0100 gives U+0101 and lower-casing
    // U+0101 gives U+0101 again.
    check(simpleLowerCase(lower) == lower, c, "lower-case not idempotent");
    check(simpleCaseFold(fold) == fold, c, "fold not idempotent");
    // Lower-casing first never changes the fold, except for the dotted
    // capital I, whose fold lives only in the full and Turkic foldings.
    check(c == 0x0130 || simpleCaseFold(lower) == fold, c,
          "fold of lower-case differs");
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// The expected values show what counts as printable. U+0020, letters, Hangul, emoji, CJK and a
// combining mark are printable. Controls, other space and line separators, format characters,
// private use and an unassigned code point are not.
TEST(UnicodeTest, PrintableFollowsGeneralCategory) {
  struct Case {
    char32_t codePoint;
    bool printable;
  };
  const Case cases[] = {
      {U' ', true},    {U'a', true},    {U'~', true},    {0xAC00, true},
      {0x1F600, true}, {0x20000, true}, {0x0301, true},  {U'\t', false},
      {0x7F, false},   {0x85, false},   {0xA0, false},   {0x200B, false},
      {0x2028, false}, {0xFEFF, false}, {0xE000, false}, {0x0378, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPrintable(c.codePoint), c.printable)
        << std::hex << static_cast<std::uint32_t>(c.codePoint);
  }
}

// Range tables must be sorted and separated by at least one code point, since first must exceed
// the previous last plus one; touching ranges would have to be merged. Case runs only need to be
// ordered and not overlap.
TEST(UnicodeTest, TablesAreSortedAndDisjoint) {
  for (const auto ranges :
       {unicode_tables::whiteSpaceRanges(), unicode_tables::graphicRanges()}) {
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last) << i;
      if (i > 0) {
        EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
      }
    }
  }
  for (const auto runs :
       {unicode_tables::lowerCaseRuns(), unicode_tables::caseFoldRuns()}) {
    ASSERT_FALSE(runs.empty());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto& run = runs[i];
      EXPECT_LE(run.first, run.last) << hex(run.first);
      EXPECT_LE(run.last, kMaxCodePoint) << hex(run.first);
      // The stride is 1 for a block of code points that map alike, or 2 for alternating
      // upper/lower pairs. The run length must be a whole number of strides, so "last" lies on the
      // run's step.
      EXPECT_TRUE(run.stride == 1 || run.stride == 2) << hex(run.first);
      EXPECT_EQ((run.last - run.first) % run.stride, 0u) << hex(run.first);
      EXPECT_NE(run.delta, 0) << hex(run.first);
      if (i > 0) {
        EXPECT_GT(run.first, runs[i - 1].last) << hex(run.first);
      }
    }
  }
}

// A malformed sequence always decodes as U+FFFD with length 1. The caller then moves on by one
// byte and can resync at the next lead byte, for example "\xe2\x82Z" gives length 1, not 2.
TEST(UnicodeTest, DecodeUtf8RejectsMalformedSequencesOneByteAtATime) {
  struct Case {
    std::string bytes;
    char32_t codePoint;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},  // a genuine replacement character
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\x80", 0xFFFD, 1},              // lone continuation byte
      {"\xc0\x80", 0xFFFD, 1},          // overlong NUL
      {"\xc1\xbf", 0xFFFD, 1},          // overlong
      {"\xe0\x9f\xbf", 0xFFFD, 1},      // overlong
      {"\xed\xa0\x80", 0xFFFD, 1},      // surrogate
      {"\xf0\x8f\xbf\xbf", 0xFFFD, 1},  // overlong
      {"\xf4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1},
      {"\xff", 0xFFFD, 1},
      {"\xe2\x82", 0xFFFD, 1},  // truncated
      {"\xc3Z", 0xFFFD, 1},     // continuation missing
      {"\xe2\x82Z", 0xFFFD, 1},
      {"\xf0\x9f\x98", 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char decoded = decodeUtf8Char(c.bytes, 0);
    EXPECT_EQ(hex(decoded.codePoint), hex(c.codePoint))
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(decoded.length, c.length) << ::testing::PrintToString(c.bytes);
  }
  // Decoding starts at the given offset and stops at the end.
  const std::string text = "a\xea\xb8\xb8";
  EXPECT_EQ(decodeUtf8Char(text, 1).codePoint, U'\xAE38');
  EXPECT_EQ(decodeUtf8Char(text, 1).length, 3u);
  EXPECT_EQ(decodeUtf8Char(text, 4).length, 0u);
}

// Surrogates and values above U+10FFFF are written as the replacement character's three bytes.
// Every scalar value must encode and decode back to itself, consuming exactly the bytes written.
TEST(UnicodeTest, AppendUtf8RoundTripsEveryScalarValue) {
  const std::pair<char32_t, std::string> fixed[] = {
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\xef\xbf\xbd"},  // not encodable
      {0xDFFF, "\xef\xbf\xbd"},
      {0x110000, "\xef\xbf\xbd"},
  };
  for (const auto& [codePoint, bytes] : fixed) {
    std::string out;
    appendUtf8(out, codePoint);
    EXPECT_EQ(out, bytes) << hex(codePoint);
  }
  std::vector<std::string> wrong;
  for (char32_t c = 0; c <= kMaxCodePoint; ++c) {
    if (isSurrogate(c)) continue;
    std::string out;
    appendUtf8(out, c);
    const Utf8Char decoded = decodeUtf8Char(out, 0);
    if ((decoded.codePoint != c || decoded.length != out.size()) &&
        wrong.size() < 10) {
      wrong.push_back(hex(c));
    }
  }
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// White space by the property, not only ASCII, at either end only; a byte
// that is not UTF-8 and a format character are kept like any other.
TEST(UnicodeTest, TrimTakesWhiteSpaceFromBothEndsOnly) {
  // Only white space by the property is removed, and only from the ends. U+200B is kept because it
  // is a format character. Invalid bytes and a truncated sequence count as ordinary content.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {" \tC:\\My Games \r\n", "C:\\My Games"},
      {"\u3000게임\u00a0", "게임"},
      {"\u2028x\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},
      {" \xff ", "\xff"},
      {"\xe3\x80 ", "\xe3\x80"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trimWhiteSpace(text), trimmed) << text;
  }
}

// Whole-text mapping may change the byte length, for example the three-byte Kelvin sign becomes
// the one-byte "k". Malformed bytes pass through unchanged, while ASCII around them is still
// mapped.
TEST(UnicodeTest, LowerAndFoldWholeTexts) {
  struct Case {
    std::string input;
    std::string lower;
    std::string fold;
  };
  const Case cases[] = {
      {"C:\\Games\\MODS\\Data", "c:\\games\\mods\\data",
       "c:\\games\\mods\\data"},
      {"빛기둥 Gold2", "빛기둥 gold2", "빛기둥 gold2"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", "σίσυφοσ"},
      {"ς", "ς", "σ"},
      {"ſ", "ſ", "s"},
      {"İ", "i", "İ"},
      {"\u212A", "k", "k"},  // three bytes become one
      {"𐐀𐐁", "𐐨𐐩", "𐐨𐐩"},
      {"Ꭰ", "ꭰ", "Ꭰ"},
      // Malformed bytes are kept as they are, not replaced.
      {"Q\xffR", "q\xffr", "q\xffr"},
      {"X\xed\xa0\x80", "x\xed\xa0\x80", "x\xed\xa0\x80"},
      {"Z\xc3", "z\xc3", "z\xc3"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLowerUtf8(c.input), c.lower) << c.input;
    EXPECT_EQ(caseFoldUtf8(c.input), c.fold) << c.input;
  }
}

}  // namespace
}  // namespace bvl
