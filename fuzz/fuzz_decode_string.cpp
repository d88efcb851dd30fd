// decodeJSONString and appendJSONString: whatever the writer writes, the
// reader reads back, and for valid UTF-8 it reads back the same text (each
// byte that is not UTF-8 comes back as U+FFFD); a token
// the reader accepts is one string to the scanner too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/json_string.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/unicode.h"

namespace {

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const bvl::Utf8Char c = bvl::decodeUtf8Char(text, i);
    if (c.codePoint == 0xFFFD && c.length == 1) return false;
    i += c.length;
  }
  return true;
}

std::string written(std::string_view text) {
  std::string out;
  bvl::appendJSONString(out, text);
  return out;
}

// Written strings hold no raw control byte and nothing that HTML or
// JavaScript would read specially.
bool isSafelyWritten(std::string_view json) {
  for (std::size_t i = 0; i < json.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == '<' || c == '>' || c == '&') return false;
    if (json.substr(i, 3) == "\xE2\x80\xA8" ||
        json.substr(i, 3) == "\xE2\x80\xA9") {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a token.
  const auto decoded = bvl::decodeJSONString(input);
  if (decoded) {
    if (!isValidUtf8(*decoded)) __builtin_trap();
    const auto again = bvl::decodeJSONString(written(*decoded));
    if (!again || *again != *decoded) __builtin_trap();
    const auto end = bvl::scanJSONStringEnd(input, 0, std::ssize(input));
    if (!end || *end != std::ssize(input)) __builtin_trap();
  } else if (decoded.error().message().empty()) {
    __builtin_trap();
  }

  // The input as text to write.
  const std::string json = written(input);
  if (!isSafelyWritten(json)) __builtin_trap();
  const auto read = bvl::decodeJSONString(json);
  if (!read) __builtin_trap();
  if (isValidUtf8(input)) {
    if (*read != input) __builtin_trap();
  } else {
    // Each fault became U+FFFD, which then survives another round.
    if (!isValidUtf8(*read)) __builtin_trap();
    const auto round = bvl::decodeJSONString(written(*read));
    if (!round || *round != *read) __builtin_trap();
  }
  return 0;
}
