// scanJSONStringEnd against a byte-by-byte model, on ranges chosen by the
// first two input bytes (some of them outside the text).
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

constexpr std::int64_t kNoStart = -1;
constexpr std::int64_t kUnclosed = -2;

std::int64_t modelStringEnd(std::string_view s, std::int64_t pos,
                            std::int64_t end) {
  if (pos >= end || s[pos] != '"') return kNoStart;
  bool escape = false;
  for (std::int64_t q = pos + 1; q < end; ++q) {
    if (escape) {
      escape = false;
    } else if (s[q] == '\\') {
      escape = true;
    } else if (s[q] == '"') {
      return q + 1;
    }
  }
  return kUnclosed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Input in = splitInput(data, size);
  const auto got = bvl::scanJSONStringEnd(in.text, in.pos, in.end);

  const std::int64_t pos = std::max<std::int64_t>(in.pos, 0);
  const std::int64_t end = std::min(in.end, std::ssize(in.text));
  const std::int64_t want = modelStringEnd(in.text, pos, end);
  if (want == kNoStart || want == kUnclosed) {
    const char* message = want == kNoStart ? "JSON string 시작 문자가 없습니다"
                                           : "JSON string이 닫히지 않았습니다";
    if (got || got.error().message() != message) __builtin_trap();
    return 0;
  }
  if (!got || *got != want || *got <= pos || *got > end) __builtin_trap();
  if (in.text[*got - 1] != '"') __builtin_trap();

  // Bytes from the closing quote on do not matter: the same scan over an
  // exactly sized copy that stops there gives the same offset.
  const auto copy = std::make_unique<char[]>(static_cast<std::size_t>(*got));
  std::copy(in.text.begin(), in.text.begin() + *got, copy.get());
  const auto cut = bvl::scanJSONStringEnd(
      std::string_view(copy.get(), static_cast<std::size_t>(*got)), pos, *got);
  if (!cut || *cut != *got) __builtin_trap();
  return 0;
}
