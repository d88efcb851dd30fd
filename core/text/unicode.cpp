/*
 * Implements the header's character properties and UTF-8 steps by binary search over the generated
 * tables. White space and printability look up the last range that starts at or before a code
 * point. The case mappings do the same over case runs and add a run's delta when the code point
 * lies on its stride. The text-walking functions rely on decodeUtf8Char advancing at least one
 * byte each step.
 */
#include "core/text/unicode.h"

#include <algorithm>

namespace bvl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Example with a run of first 0x100, last 0x12F, delta 1, stride 2: 0x102 has offset 2, so it maps
// to 0x103; 0x103 has an odd offset and stays unchanged.
char32_t applyCaseRuns(std::span<const unicode_tables::CaseRun> runs,
                       char32_t codePoint) {
  // The last run starting at or before the code point is the only candidate.
  const auto after =
      std::upper_bound(runs.begin(), runs.end(), codePoint,
                       [](char32_t cp, const unicode_tables::CaseRun& run) {
                         return cp < run.first;
                       });
  // No run starts at or below the code point, so it is unmapped.
  if (after == runs.begin()) return codePoint;
  const auto& run = *(after - 1);
  if (codePoint > run.last || (codePoint - run.first) % run.stride != 0) {
    return codePoint;
  }
  // The sum is taken as signed because delta may be negative.
  return static_cast<char32_t>(static_cast<std::int32_t>(codePoint) +
                               run.delta);
}

template <class Map>
std::string mapUtf8(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8Char(text, pos);
    if (c.malformed()) {
      // A malformed byte has length 1, so exactly that byte is copied. A genuine U+FFFD in the
      // input has length 3 and goes through map.
      out.push_back(text[pos]);
    } else {
      appendUtf8(out, map(c.codePoint));
    }
    pos += c.length;
  }
  return out;
}

bool inRanges(std::span<const unicode_tables::Range> ranges,
              char32_t codePoint) {
  const auto after =
      std::upper_bound(ranges.begin(), ranges.end(), codePoint,
                       [](char32_t cp, const unicode_tables::Range& range) {
                         return cp < range.first;
                       });
  // Here after is begin when the code point lies below the first range; otherwise only the
  // preceding range can hold it.
  return after != ranges.begin() && codePoint <= (after - 1)->last;
}

}  // namespace

bool isWhiteSpace(char32_t codePoint) {
  return inRanges(unicode_tables::whiteSpaceRanges(), codePoint);
}

bool isPrintable(char32_t codePoint) {
  return codePoint == U' ' ||
         inRanges(unicode_tables::graphicRanges(), codePoint);
}

char32_t simpleLowerCase(char32_t codePoint) {
  return applyCaseRuns(unicode_tables::lowerCaseRuns(), codePoint);
}

char32_t simpleCaseFold(char32_t codePoint) {
  return applyCaseRuns(unicode_tables::caseFoldRuns(), codePoint);
}

Utf8Char decodeUtf8Char(std::string_view text, std::size_t pos) {
  // Length 0 here is the only case that does not advance, so callers must stop at the end.
  if (pos >= text.size()) return {kReplacement, 0};
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[pos + k]);
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t codePoint = 0;
  // The second byte's range also excludes overlong forms, surrogates and
  // values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF only begin overlong or out-of-range forms, so they fall
  // to the replacement branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  // A truncated sequence consumes one byte, so decoding resynchronises at the next byte.
  if (text.size() - pos < length) return {kReplacement, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = byte(k);
    if (next < low || next > high) return {kReplacement, 1};
    // Only the second byte has a narrowed range; later bytes take any continuation value.
    low = 0x80, high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  return {codePoint, length};
}

void appendUtf8(std::string& out, char32_t codePoint) {
  // Example: 0xE9 becomes 0xC3 0xA9, since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = kReplacement;
  }
  const auto put = [&](char32_t bits) {
    out.push_back(static_cast<char>(bits));
  };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

std::string_view trimWhiteSpace(std::string_view text) {
  // Here begin starts at size to mark that nothing has been found yet. Malformed bytes decode as
  // U+FFFD, which is not white space, so they are kept.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8Char(text, pos);
    if (!isWhiteSpace(c.codePoint)) {
      if (begin == text.size()) begin = pos;
      end = pos + c.length;
    }
    pos += c.length;
  }
  // An empty or all-white-space text leaves begin at size and end at 0, giving an empty view.
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string toLowerUtf8(std::string_view text) {
  return mapUtf8(text, simpleLowerCase);
}

std::string caseFoldUtf8(std::string_view text) {
  return mapUtf8(text, simpleCaseFold);
}

}  // namespace bvl
