// Unicode character properties the system needs (white space, simple
// lower-case mapping, simple case folding) and the UTF-8 steps around them.
// The tables are generated from the Unicode character database by
// tools/gen_unicode_tables.py, so no platform locale or case table is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bvl {

// The Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint);
// Letters, marks, numbers, punctuation, symbols and the ASCII space: the
// characters a quoted text shows as they are.
bool isPrintable(char32_t codePoint);
// The simple (one-to-one) lower-case mapping; unmapped code points map to
// themselves.
char32_t simpleLowerCase(char32_t codePoint);
// The simple case folding (statuses C and S of CaseFolding.txt).
char32_t simpleCaseFold(char32_t codePoint);

// One character decoded from UTF-8. A byte that does not start a well-formed
// sequence decodes as U+FFFD with length 1, so a loop always advances and
// resynchronises at the next byte.
struct Utf8Char {
  char32_t codePoint;
  std::size_t length;  // 0 only when pos is at or past the end
  // A byte that begins no well-formed sequence: a genuine U+FFFD takes three.
  bool malformed() const { return length == 1 && codePoint == 0xFFFD; }
};
Utf8Char decodeUtf8Char(std::string_view text, std::size_t pos);

// Appends the UTF-8 form; a surrogate or a value above U+10FFFF appends
// U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

// The text without the white space (as isWhiteSpace) at either end.
std::string_view trimWhiteSpace(std::string_view text);

// The text with every character mapped by simpleLowerCase / simpleCaseFold.
// Bytes that are not well-formed UTF-8 are copied unchanged, so texts that
// differ there still differ afterwards.
std::string toLowerUtf8(std::string_view text);
std::string caseFoldUtf8(std::string_view text);

// The generated tables, exposed so tests can check their shape. Each is
// sorted by first code point and its entries are disjoint.
namespace unicode_tables {

struct Range {
  char32_t first;
  char32_t last;
};

// Maps first, first + stride, ... up to last to themselves plus delta; the
// code points in between (stride 2) are unmapped.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

std::span<const Range> whiteSpaceRanges();
std::span<const Range> graphicRanges();
std::span<const CaseRun> lowerCaseRuns();
std::span<const CaseRun> caseFoldRuns();

}  // namespace unicode_tables

}  // namespace bvl
