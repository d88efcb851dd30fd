// scanJSONCValueEnd against a model that follows the scanning rules one byte
// at a time with explicit flags, on ranges chosen by the first two input
// bytes (some of them outside the text).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/jsonc_scanner.h"

namespace {

// The requested range travels with the text unclamped, so the real scanner sees pos of -5 or an
// end of length + 7 while the model only gets the clamped pair.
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
  // With a 10-byte text, byte 0 of 0x83 gives pos 3 % 11 = 3 and byte 1 of 0x82 gives end 10 - 2 =
  // 8; bytes below 0x80 keep 0 and length.
  std::int64_t pos = data[0] & 0x80 ? (data[0] & 0x7F) % (length + 1) : 0;
  std::int64_t end =
      data[1] & 0x80 ? length - (data[1] & 0x7F) % (length + 1) : length;
  if (data[0] == 0xFF) pos = -5;
  if (data[1] == 0xFF) end = length + 7;
  return {text, pos, end};
}

// An empty error means offset is the value's end; otherwise offset stays 0 and error holds the
// exact message the real scanner must return.
struct ModelResult {
  std::int64_t offset;
  std::string error;
};

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Skips leading whitespace and comments as the trivia rules do, then picks the case by the first
// remaining byte: a string, an object or array, or a bare token.
ModelResult modelValueEnd(std::string_view s, std::int64_t pos,
                          std::int64_t end) {
  std::int64_t p = pos;
  while (p < end) {
    if (isWhitespace(s[p])) {
      ++p;
    } else if (s[p] == '/' && p + 1 < end && s[p + 1] == '/') {
      p += 2;
      while (p < end && s[p] != '\n' && s[p] != '\r') ++p;
    } else if (s[p] == '/' && p + 1 < end && s[p + 1] == '*') {
      std::int64_t q = p + 2;
      while (q + 1 < end && !(s[q] == '*' && s[q + 1] == '/')) ++q;
      if (q + 1 >= end) return {0, "JSONC block comment가 닫히지 않았습니다"};
      p = q + 2;
    } else {
      break;
    }
  }
  if (p >= end) return {0, "JSON value가 없습니다"};

  if (s[p] == '"') {
    bool escape = false;
    for (std::int64_t q = p + 1; q < end; ++q) {
      if (escape) {
        escape = false;
      } else if (s[q] == '\\') {
        escape = true;
      } else if (s[q] == '"') {
        return {q + 1, ""};
      }
    }
    return {0, "JSON string이 닫히지 않았습니다"};
  }

  if (s[p] == '{' || s[p] == '[') {
    // Holds every open bracket still waiting for its closer; the four flags keep brackets inside
    // strings and comments from counting.
    std::vector<char> stack{s[p]};
    bool lineComment = false, blockComment = false, inString = false,
         escape = false;
    for (std::int64_t q = p + 1; q < end; ++q) {
      const char c = s[q];
      const bool hasNext = q + 1 < end;
      if (lineComment) {
        if (c == '\n' || c == '\r') lineComment = false;
      } else if (blockComment) {
        if (c == '*' && hasNext && s[q + 1] == '/') {
          blockComment = false;
          ++q;
        }
      } else if (inString) {
        if (escape) {
          escape = false;
        } else if (c == '\\') {
          escape = true;
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        inString = true;
      } else if (c == '/' && hasNext && s[q + 1] == '/') {
        lineComment = true;
        ++q;
      } else if (c == '/' && hasNext && s[q + 1] == '*') {
        blockComment = true;
        ++q;
      } else if (c == '{' || c == '[') {
        stack.push_back(c);
      } else if (c == '}' || c == ']') {
        // A closer of the wrong kind, as in "[}", ends the scan with an error instead of being
        // skipped.
        if (stack.back() != (c == '}' ? '{' : '[')) {
          return {0, "JSON bracket 종류가 맞지 않습니다"};
        }
        // The outermost closer is checked before popping, so the stack never empties and back() is
        // always valid.
        if (stack.size() == 1) return {q + 1, ""};
        stack.pop_back();
      }
    }
    return {0, "JSON object/array가 닫히지 않았습니다"};
  }

  // A bare token runs to a comma, closer, line break or comment start, then trailing spaces and
  // tabs are trimmed, never below pos: for "12 ," the loop stops at 3 and the result is 2.
  std::int64_t q = p;
  while (q < end) {
    const char c = s[q];
    if (c == ',' || c == '}' || c == ']' || c == '\r' || c == '\n') break;
    if (c == '/' && q + 1 < end && (s[q + 1] == '/' || s[q + 1] == '*')) break;
    ++q;
  }
  while (q > pos && (s[q - 1] == ' ' || s[q - 1] == '\t')) --q;
  return {q, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Input in = splitInput(data, size);
  const auto got = bvl::scanJSONCValueEnd(in.text, in.pos, in.end);

  // Clamping keeps the model's indexing inside the text; the real call must treat out-of-range
  // bounds the same way.
  const std::int64_t pos = std::max<std::int64_t>(in.pos, 0);
  const std::int64_t end = std::min(in.end, std::ssize(in.text));
  const ModelResult want = modelValueEnd(in.text, pos, end);
  if (!want.error.empty()) {
    if (got || got.error().message() != want.error) __builtin_trap();
    return 0;
  }
  // On success the offset must match the model and lie within the clamped range.
  if (!got || *got != want.offset || *got < pos || *got > end) {
    __builtin_trap();
  }

  // A value is self-contained: scanning an exactly sized copy that stops
  // just past it finds the same end.
  const auto start = bvl::skipJSONCTrivia(in.text, pos, end);
  // The model already found no unclosed leading block comment, so skipping the same trivia cannot
  // fail.
  if (!start) __builtin_trap();
  // A bare token that starts at a delimiter, such as ",", is empty and leaves nothing to copy.
  if (*got > *start) {
    const auto copy = std::make_unique<char[]>(static_cast<std::size_t>(*got));
    std::copy(in.text.begin(), in.text.begin() + *got, copy.get());
    const auto cut = bvl::scanJSONCValueEnd(
        std::string_view(copy.get(), static_cast<std::size_t>(*got)), pos,
        *got);
    if (!cut || *cut != *got) __builtin_trap();
  }
  return 0;
}
