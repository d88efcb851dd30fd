#include "core/text/jsonc_normaliser.h"

#include <algorithm>
#include <cstring>

#include "core/text/ascii.h"
#include "core/text/jsonc_blocks.h"
#include "core/text/stop_flag.h"

namespace bvl {
namespace {

using ascii::isLineBreak;
using namespace jsonc_blocks;

constexpr std::string_view kUnclosed = "JSONC 문자열/주석이 닫히지 않았습니다";

// What a pass returns, instead of a length, when its stop flag ended it.
constexpr std::int64_t kStopped = -1;

// Copies the block at in[i] whole and keeps its first length bytes: i and
// out move past them and inString follows. True when that was all of it.
// A separate path for whole blocks keeps the next block's address
// independent of this block's masks, so blocks overlap in the CPU. Written
// over its own input (kInPlace), only the kept bytes are moved: the rest of
// the block is input still to be read.
template <bool kInPlace>
inline bool keepBlock(const char* in, std::int64_t& i, char*& out,
                      std::uint64_t span, int length, bool& inString) {
  if constexpr (kInPlace) {
    if (out != in + i) {
      std::memmove(out, in + i, static_cast<std::size_t>(length));
    }
  } else {
    std::memcpy(out, in + i, kBlockSize);
  }
  if (length == kBlockSize) {
    out += kBlockSize;
    i += kBlockSize;
    inString = inStringAfter(span, kBlockSize, inString);
    return true;
  }
  out += length;
  i += length;
  inString = inStringAfter(span, length, inString);
  return false;
}

// Inside a string: copies the byte at in[i], and the one a backslash
// escapes; a quote ends the string.
inline void copyStringByte(const char* in, std::int64_t n, std::int64_t& i,
                           char*& out, bool& inString) {
  const char c = in[i];
  *out++ = c;
  ++i;
  if (c == '\\') {
    if (i < n) *out++ = in[i++];
  } else if (c == '"') {
    inString = false;
  }
}

// Drops comments from in[0, n) into buffer, keeping the line breaks inside
// them, and returns the length written, or kStopped; closed is false when
// the input ends inside a string or block comment. Blocks are copied whole
// up to the first backslash or slash outside a string; those bytes, and the
// last bytes of the input, follow the byte rules one at a time.
//
// Both passes write into a buffer of their input's length and never write
// ahead of what they have read, so copying a whole block to the write
// position stays inside the buffer even when only part of it is kept, and
// the buffer may be the input itself. Only the target's reading passes in
// place, and only it has a stop flag: the copying passes look at none
// between blocks.
template <bool kInPlace>
std::int64_t removeComments(const char* in, std::int64_t n, char* buffer,
                            StopLooks& looks, bool& closed) {
  bool inString = false;
  bool inComment = false;
  char* out = buffer;
  {
    std::int64_t i = 0;
    while (i < n) {
      if constexpr (kInPlace) {
        if (looks.stopAt(i)) return kStopped;
      }
      if (n - i >= kBlockSize) {
        const Stops at = findStops(Block(in + i), inString);
        if (keepBlock<kInPlace>(in, i, out, at.span, at.length, inString)) {
          continue;
        }
      }

      const char c = in[i];
      if (inString) {
        copyStringByte(in, n, i, out, inString);
      } else if (c == '"') {
        *out++ = c;
        ++i;
        inString = true;
      } else if (c == '/' && i + 1 < n && in[i + 1] == '/') {
        // The line break that ends the comment is copied as plain text.
        i += 2;
        for (;;) {
          const std::int64_t window = std::min(n, looks.next());
          while (i < window && !isLineBreak(in[i])) ++i;
          if (i < window || i >= n) break;
          if (looks.stopAt(i)) return kStopped;
        }
      } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
        // The body starts after the opening star, so "/*/" stays open.
        i += 2;
        inComment = true;
        for (; i < n; ++i) {
          if constexpr (kInPlace) {
            if (looks.stopAt(i)) return kStopped;
          }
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
  }
  closed = !inString && !inComment;
  return out - buffer;
}

// Whether the comma at in[comma] is followed, past JSON whitespace only, by a
// closing bracket: 1 or 0, or kStopped. A long run of white space is looked
// through a window at a time.
int trailingComma(const char* in, std::int64_t comma, std::int64_t n,
                  StopLooks& looks) {
  std::int64_t next = comma + 1;
  for (;;) {
    const std::int64_t window = std::min(n, looks.next());
    while (next < window && ascii::isJSONWhiteSpace(in[next])) ++next;
    if (next < window || next >= n) break;
    if (looks.stopAt(next)) return kStopped;
  }
  return next < n && (in[next] == ']' || in[next] == '}') ? 1 : 0;
}

// Drops each comma that only JSON whitespace separates from a ] or }, from
// in[0, n) into buffer, and returns the length written, or kStopped.
template <bool kInPlace>
std::int64_t removeTrailingCommas(const char* in, std::int64_t n, char* buffer,
                                  StopLooks& looks) {
  char* out = buffer;
  {
    std::int64_t i = 0;
    bool inString = false;
    while (i < n) {
      if constexpr (kInPlace) {
        if (looks.stopAt(i)) return kStopped;
      }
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
            const int trailing =
                after != 0 ? static_cast<int>((closers >> firstBit(after)) & 1)
                           : trailingComma(in, i + kBlockSize - 1, n, looks);
            if (trailing == kStopped) return kStopped;
            if (trailing != 0) {
              length = comma;
              break;
            }
          }
        }
        if (keepBlock<kInPlace>(in, i, out, span, length, inString)) continue;
      }

      const char c = in[i];
      if (inString) {
        copyStringByte(in, n, i, out, inString);
        continue;
      }
      if (c == '"') {
        inString = true;
      } else if (c == ',') {
        const int trailing = trailingComma(in, i, n, looks);
        if (trailing == kStopped) return kStopped;
        if (trailing != 0) {
          ++i;
          continue;
        }
      }
      *out++ = c;
      ++i;
    }
  }
  return out - buffer;
}

}  // namespace

Result<std::string> stripJSONC(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  StopLooks never(nullptr, 0);
  std::string withoutComments;
  bool closed = false;
  withoutComments.resize_and_overwrite(
      input.size(), [&](char* buffer, std::size_t) {
        return static_cast<std::size_t>(removeComments<false>(
            input.data(), std::ssize(input), buffer, never, closed));
      });
  if (!closed) return fail(std::string(kUnclosed));
  std::string result;
  result.resize_and_overwrite(withoutComments.size(), [&](char* buffer,
                                                          std::size_t) {
    return static_cast<std::size_t>(removeTrailingCommas<false>(
        withoutComments.data(), std::ssize(withoutComments), buffer, never));
  });
  return result;
}

Result<std::size_t> stripJSONCInPlace(char* data, std::size_t size,
                                      const std::atomic<bool>* stop) {
  // Read three bytes ahead of the writes: in place all the same.
  const std::int64_t skipped =
      std::string_view(data, size).starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto n = static_cast<std::int64_t>(size) - skipped;
  StopLooks looks(stop, 0);
  bool closed = false;
  const std::int64_t kept =
      removeComments<true>(data + skipped, n, data, looks, closed);
  if (kept == kStopped) return fail(std::string(kReadingStopped));
  if (!closed) return fail(std::string(kUnclosed));
  StopLooks again(stop, 0);
  const std::int64_t length =
      removeTrailingCommas<true>(data, kept, data, again);
  if (length == kStopped) return fail(std::string(kReadingStopped));
  return static_cast<std::size_t>(length);
}

}  // namespace bvl
