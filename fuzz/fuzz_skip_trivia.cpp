// skipJSONCTrivia against a byte-by-byte model, on ranges chosen by the first
// two input bytes (some of them outside the text).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include "core/text/jsonc_scanner.h"

namespace {

struct Input {
  std::string_view text;
  std::int64_t pos;
  std::int64_t end;
};

// Byte 0 picks pos and byte 1 end; ASCII bytes there mean the whole text, so
// plain text seeds scan fully.
Input splitInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {{}, 0, 0};
  const std::string_view text(reinterpret_cast<const char*>(data) + 2,
                              size - 2);
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t pos = data[0] & 0x80 ? (data[0] & 0x7F) % (length + 1) : 0;
  std::int64_t end =
      data[1] & 0x80 ? length - (data[1] & 0x7F) % (length + 1) : length;
  if (data[0] == 0xFF) pos = -5;
  if (data[1] == 0xFF) end = length + 7;
  return {text, pos, end};
}

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The trivia rules one byte at a time; -1 for an unclosed block comment.
std::int64_t modelSkip(std::string_view s, std::int64_t pos, std::int64_t end) {
  while (pos < end) {
    if (isWhitespace(s[pos])) {
      ++pos;
    } else if (s[pos] == '/' && pos + 1 < end && s[pos + 1] == '/') {
      pos += 2;
      while (pos < end && s[pos] != '\n' && s[pos] != '\r') ++pos;
    } else if (s[pos] == '/' && pos + 1 < end && s[pos + 1] == '*') {
      std::int64_t q = pos + 2;
      while (q + 1 < end && !(s[q] == '*' && s[q + 1] == '/')) ++q;
      if (q + 1 >= end) return -1;
      pos = q + 2;
    } else {
      break;
    }
  }
  return pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Input in = splitInput(data, size);
  const auto got = bvl::skipJSONCTrivia(in.text, in.pos, in.end);

  const std::int64_t pos = in.pos < 0 ? 0 : in.pos;
  const std::int64_t end =
      in.end > std::ssize(in.text) ? std::ssize(in.text) : in.end;
  const std::int64_t want = modelSkip(in.text, pos, end);
  if (want < 0) {
    if (got ||
        got.error().message() != "JSONC block comment가 닫히지 않았습니다") {
      __builtin_trap();
    }
    return 0;
  }
  if (!got || *got != want) __builtin_trap();
  if (pos <= end && (*got < pos || *got > end)) __builtin_trap();

  // Nothing at or past end may matter: the same scan over a copy that stops
  // at end, in a buffer of exactly that size, gives the same offset.
  if (end >= 0 && pos <= end) {
    const auto copy = std::make_unique<char[]>(static_cast<std::size_t>(end));
    std::copy(in.text.begin(), in.text.begin() + end, copy.get());
    const auto cut = bvl::skipJSONCTrivia(
        std::string_view(copy.get(), static_cast<std::size_t>(end)), pos, end);
    if (!cut || *cut != *got) __builtin_trap();
  }
  return 0;
}
