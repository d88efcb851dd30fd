/*
 * Normalises typed text into a pillar code, so " Gold 2 " and "GOLD2" both come back as "gold2",
 * and turns anything else into an error.
 */
#include "core/text/pillar_code.h"

#include <algorithm>

#include "core/text/unicode.h"

namespace bvl {
namespace {

// The variant is only the final byte, so "gold12" leaves "gold1", which matches no colour.
bool isPillarCode(std::string_view code) {
  if (code.size() < 2) return false;
  const char variant = code.back();
  if (variant < '1' || variant > '3') return false;
  code.remove_suffix(1);
  return std::ranges::find(PillarColours, code) != PillarColours.end();
}

}  // namespace

Result<std::string> ParsePillarCode(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8Char(text, pos);
    if (!isWhiteSpace(c.codePoint)) stripped.append(text.substr(pos, c.length));
    pos += c.length;
  }
  std::string code = toLowerUtf8(stripped);
  if (!isPillarCode(code)) {
    return fail(errorf("빛기둥 지정값이 올바르지 않습니다: %q", {code}));
  }
  return code;
}

}  // namespace bvl
