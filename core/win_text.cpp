#include "core/win_text.h"

#include "core/text/unicode.h"

namespace bvl {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// Written out rather than through MultiByteToWideChar so that the
// replacement of malformed input is the same on every Windows version and
// under Wine: one U+FFFD for each byte that does not begin a well-formed
// sequence.
std::wstring toWide(std::string_view text) {
  static_assert(sizeof(wchar_t) == 2, "Windows wide text is UTF-16");
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decodeUtf8Char(text, pos);
    pos += c.length;
    if (c.codePoint < 0x10000) {
      out.push_back(static_cast<wchar_t>(c.codePoint));
    } else {
      const char32_t bits = c.codePoint - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (bits >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (bits & 0x3FF)));
    }
  }
  return out;
}

std::string fromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(text[i]);
    if (isHighSurrogate(unit) && i + 1 < text.size() &&
        isLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
      const char32_t low = static_cast<char16_t>(text[++i]);
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace bvl
