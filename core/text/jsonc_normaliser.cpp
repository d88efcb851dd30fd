#include "core/text/jsonc_normaliser.h"

#include <cstring>

#include "core/text/jsonc_blocks.h"

namespace bvl {
namespace {

using jsonc_blocks::Block;
using jsonc_blocks::firstBit;
using jsonc_blocks::inStringAfter;
using jsonc_blocks::kBlockSize;
using jsonc_blocks::lowBits;
using jsonc_blocks::stringSpan;

constexpr std::string_view kUnclosed = "JSONC 문자열/주석이 닫히지 않았습니다";

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Drops comments, keeping the line breaks inside them; false when the input
// ends inside a string or block comment. Blocks are copied whole up to the
// first backslash or slash outside a string; those bytes, and the last bytes
// of the input, follow the byte rules one at a time.
//
// Both passes write into a buffer of their input's length and never write
// ahead of what they have read, so copying a whole block to the write
// position stays inside the buffer even when only part of it is kept.
bool removeComments(std::string_view input, std::string& output) {
  const char* in = input.data();
  const auto n = static_cast<std::int64_t>(input.size());
  bool inString = false;
  bool inComment = false;
  output.resize_and_overwrite(input.size(), [&](char* buffer, std::size_t) {
    char* out = buffer;
    std::int64_t i = 0;
    while (i < n) {
      if (n - i >= kBlockSize) {
        const Block block(in + i);
        const std::uint64_t span = stringSpan(block.match<'"'>(), inString);
        const std::uint64_t stops =
            block.match<'\\'>() | (block.match<'/'>() & ~span);
        std::memcpy(out, in + i, kBlockSize);
        // A separate path for whole blocks keeps the next block's address
        // independent of this block's masks, so blocks overlap in the CPU.
        if (stops == 0) {
          out += kBlockSize;
          i += kBlockSize;
          inString = inStringAfter(span, kBlockSize, inString);
          continue;
        }
        const int length = firstBit(stops);
        out += length;
        i += length;
        inString = inStringAfter(span, length, inString);
      }

      const char c = in[i];
      if (inString) {
        *out++ = c;
        ++i;
        if (c == '\\') {
          if (i < n) *out++ = in[i++];
        } else if (c == '"') {
          inString = false;
        }
      } else if (c == '"') {
        *out++ = c;
        ++i;
        inString = true;
      } else if (c == '/' && i + 1 < n && in[i + 1] == '/') {
        // The line break that ends the comment is copied as plain text.
        i += 2;
        while (i < n && !isLineBreak(in[i])) ++i;
      } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
        // The body starts after the opening star, so "/*/" stays open.
        i += 2;
        inComment = true;
        for (; i < n; ++i) {
          if (in[i] == '*' && i + 1 < n && in[i + 1] == '/') {
            i += 2;
            inComment = false;
            break;
          }
          if (isLineBreak(in[i])) *out++ = in[i];
        }
      } else {
        *out++ = c;
        ++i;
      }
    }
    return static_cast<std::size_t>(out - buffer);
  });
  return !inString && !inComment;
}

// Whether the comma at in[comma] is followed, past JSON whitespace only, by a
// closing bracket.
bool isTrailingComma(const char* in, std::int64_t comma, std::int64_t n) {
  std::int64_t next = comma + 1;
  while (next < n && isWhitespace(in[next])) ++next;
  return next < n && (in[next] == ']' || in[next] == '}');
}

// Drops each comma that only JSON whitespace separates from a ] or }.
void removeTrailingCommas(std::string_view input, std::string& output) {
  const char* in = input.data();
  const auto n = static_cast<std::int64_t>(input.size());
  output.resize_and_overwrite(input.size(), [&](char* buffer, std::size_t) {
    char* out = buffer;
    std::int64_t i = 0;
    bool inString = false;
    while (i < n) {
      if (n - i >= kBlockSize) {
        const Block block(in + i);
        const std::uint64_t span = stringSpan(block.match<'"'>(), inString);
        int length = firstBit(block.match<'\\'>());
        std::uint64_t commas = block.match<','>() & ~span & lowBits(length);
        if (commas != 0) {
          const std::uint64_t blanks = block.match<' ', '\t', '\r', '\n'>();
          const std::uint64_t closers = block.match<']', '}'>();
          for (; commas != 0; commas &= commas - 1) {
            const int comma = firstBit(commas);
            const std::uint64_t after = ~blanks & ~lowBits(comma + 1);
            const bool trailing =
                after != 0 ? ((closers >> firstBit(after)) & 1) != 0
                           : isTrailingComma(in, i + kBlockSize - 1, n);
            if (trailing) {
              length = comma;
              break;
            }
          }
        }
        std::memcpy(out, in + i, kBlockSize);
        if (length == kBlockSize) {
          out += kBlockSize;
          i += kBlockSize;
          inString = inStringAfter(span, kBlockSize, inString);
          continue;
        }
        out += length;
        i += length;
        inString = inStringAfter(span, length, inString);
      }

      const char c = in[i];
      if (inString) {
        *out++ = c;
        ++i;
        if (c == '\\') {
          if (i < n) *out++ = in[i++];
        } else if (c == '"') {
          inString = false;
        }
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == ',' && isTrailingComma(in, i, n)) {
        ++i;
        continue;
      }
      *out++ = c;
      ++i;
    }
    return static_cast<std::size_t>(out - buffer);
  });
}

}  // namespace

Result<std::string> stripJSONC(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  std::string withoutComments;
  if (!removeComments(input, withoutComments)) {
    return fail(std::string(kUnclosed));
  }
  std::string result;
  removeTrailingCommas(withoutComments, result);
  return result;
}

}  // namespace bvl
