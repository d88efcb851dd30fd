// The ASCII character classes that the text engine tests byte by byte, and
// hexadecimal digits both ways. Bytes above 0x7F belong to none of them.
#pragma once

#include <cstdint>
#include <string>

namespace bvl::ascii {

// Space or tab.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

// CR or LF.
constexpr bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// The white space JSON allows between tokens: space, tab, CR and LF. One
// shift and test rather than four comparisons.
constexpr bool isJSONWhiteSpace(char c) {
  constexpr std::uint64_t kSpaces =
      (1ULL << ' ') | (1ULL << '\t') | (1ULL << '\n') | (1ULL << '\r');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kSpaces >> byte) & 1) != 0;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHexDigit(char c) { return hexValue(c) >= 0; }

inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends the lowest count hexadecimal digits of value, the most
// significant first, from the given alphabet.
inline void appendHex(std::string& out, std::uint64_t value, int count,
                      const char* digits = kHexDigits) {
  for (int shift = (count - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(digits[(value >> shift) & 0xF]);
  }
}

}  // namespace bvl::ascii
