// Classifying 64 bytes at a time for the JSONC scanner and normaliser: a
// 64-bit mask per kind of byte, and the string span from the quotes, so that
// runs of ordinary bytes and whole strings cost no branch per byte. Comments
// and escapes are left to the byte-at-a-time code: the callers stop at the
// first slash outside a string and at the first backslash.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace bvl::jsonc_blocks {

inline constexpr std::int64_t kBlockSize = 64;

class Block {
 public:
  // Reads exactly the 64 bytes at p.
  explicit Block(const char* p) {
#if defined(__SSE2__) || defined(_M_X64)
    for (int i = 0; i < 4; ++i) {
      chunks_[i] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
#else
    bytes_ = p;
#endif
  }

  // Bit i is set when byte i is one of the given bytes.
  template <char... Wanted>
  std::uint64_t match() const {
#if defined(__SSE2__) || defined(_M_X64)
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i hits = _mm_setzero_si128();
      ((hits = _mm_or_si128(hits,
                            _mm_cmpeq_epi8(chunks_[i], _mm_set1_epi8(Wanted)))),
       ...);
      mask |= laneBits(hits, i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
      if (((bytes_[i] == Wanted) || ...)) mask |= std::uint64_t{1} << i;
    }
    return mask;
#endif
  }

  // Opening and closing brackets of both kinds. ASCII '[' and ']' differ
  // from '{' and '}' only in bit 0x20, so one OR folds each pair together.
  struct Brackets {
    std::uint64_t opens;
    std::uint64_t closes;
  };
  Brackets brackets() const {
#if defined(__SSE2__) || defined(_M_X64)
    Brackets found{0, 0};
    for (int i = 0; i < 4; ++i) {
      const __m128i folded = _mm_or_si128(chunks_[i], _mm_set1_epi8(0x20));
      const auto at = [&](char wanted) {
        return laneBits(_mm_cmpeq_epi8(folded, _mm_set1_epi8(wanted)), i);
      };
      found.opens |= at('{');
      found.closes |= at('}');
    }
    return found;
#else
    return {match<'{', '['>(), match<'}', ']'>()};
#endif
  }

  // Bit i is set when byte i is a decimal digit.
  std::uint64_t digits() const {
#if defined(__SSE2__) || defined(_M_X64)
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      // Unsigned: past '0' by at most 9 when the minimum leaves it alone.
      const __m128i past = _mm_sub_epi8(chunks_[i], _mm_set1_epi8('0'));
      const __m128i hits =
          _mm_cmpeq_epi8(_mm_min_epu8(past, _mm_set1_epi8(9)), past);
      mask |= laneBits(hits, i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
      if (bytes_[i] >= '0' && bytes_[i] <= '9') mask |= std::uint64_t{1} << i;
    }
    return mask;
#endif
  }

  // Bit i is set when byte i is below 0x20, a control character.
  std::uint64_t controls() const {
#if defined(__SSE2__) || defined(_M_X64)
    std::uint64_t mask = 0;
    const __m128i highestControl = _mm_set1_epi8(0x1F);
    for (int i = 0; i < 4; ++i) {
      // Unsigned: a byte is at most 0x1F when the minimum leaves it alone.
      const __m128i hits =
          _mm_cmpeq_epi8(_mm_min_epu8(chunks_[i], highestControl), chunks_[i]);
      mask |= laneBits(hits, i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
      if (static_cast<unsigned char>(bytes_[i]) < 0x20) {
        mask |= std::uint64_t{1} << i;
      }
    }
    return mask;
#endif
  }

 private:
#if defined(__SSE2__) || defined(_M_X64)
  // The top bits of the comparison result of 16-byte lane i, placed at
  // the lane's bits of the block's mask.
  static std::uint64_t laneBits(__m128i hits, int i) {
    return static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm_movemask_epi8(hits)))
           << (16 * i);
  }

  __m128i chunks_[4];
#else
  const char* bytes_;
#endif
};

// Bit i is set when byte i is a string's opening quote or inside the string,
// and clear for its closing quote and outside. Exact up to the first
// backslash of the block, where escapes would begin to matter.
inline std::uint64_t stringSpan(std::uint64_t quotes, bool startsInString) {
  // Prefix XOR: bit i becomes the parity of the quotes at or before i.
  std::uint64_t span = quotes;
  span ^= span << 1;
  span ^= span << 2;
  span ^= span << 4;
  span ^= span << 8;
  span ^= span << 16;
  span ^= span << 32;
  return startsInString ? ~span : span;
}

// Bits 0 to count - 1.
inline std::uint64_t lowBits(int count) {
  return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// Index of the lowest set bit, or 64 for none.
inline int firstBit(std::uint64_t mask) { return std::countr_zero(mask); }

// Whether the state after byte count - 1 is inside a string.
inline bool inStringAfter(std::uint64_t span, int count, bool before) {
  return count == 0 ? before : ((span >> (count - 1)) & 1) != 0;
}

// Where in a block the byte-at-a-time code must take over: the first
// backslash, or the first slash outside a string.
struct Stops {
  std::uint64_t quotes;
  std::uint64_t span;  // as stringSpan
  std::uint64_t stops;
  int length;  // the bytes before the first stop; 64 when there is none
};

inline Stops findStops(const Block& block, bool startsInString) {
  Stops found;
  found.quotes = block.match<'"'>();
  found.span = stringSpan(found.quotes, startsInString);
  found.stops = block.match<'\\'>() | (block.match<'/'>() & ~found.span);
  found.length = firstBit(found.stops);
  return found;
}

}  // namespace bvl::jsonc_blocks
