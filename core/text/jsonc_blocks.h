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

// x86-64 processors without AVX2 are rare but real, so the AVX2 block is
// built beside the baseline one and chosen at run time (avx2BlocksUsable).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BVL_AVX2_BLOCKS 1
#include <immintrin.h>
#define BVL_AVX2_TARGET "avx2,bmi,bmi2,pclmul"
#endif

namespace bvl::jsonc_blocks {

inline constexpr std::int64_t kBlockSize = 64;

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

  static std::uint64_t stringSpan(std::uint64_t quotes, bool startsInString) {
    return jsonc_blocks::stringSpan(quotes, startsInString);
  }

  // Bit i is set when byte i is white space.
  std::uint64_t blanks() const { return match<' ', '\t', '\r', '\n'>(); }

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

#if defined(BVL_AVX2_BLOCKS)
// Block's interface in two 32-byte halves. Only callable from code built
// for BVL_AVX2_TARGET, after avx2BlocksUsable() said yes.
class Avx2Block {
 public:
  [[gnu::target(BVL_AVX2_TARGET)]] explicit Avx2Block(const char* p)
      : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
        high_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))) {}

  template <char... Wanted>
  [[gnu::target(BVL_AVX2_TARGET)]] std::uint64_t match() const {
    __m256i low = _mm256_setzero_si256();
    __m256i high = _mm256_setzero_si256();
    ((low = _mm256_or_si256(low,
                            _mm256_cmpeq_epi8(low_, _mm256_set1_epi8(Wanted))),
      high = _mm256_or_si256(
          high, _mm256_cmpeq_epi8(high_, _mm256_set1_epi8(Wanted)))),
     ...);
    return bits(low, high);
  }

  [[gnu::target(BVL_AVX2_TARGET)]] std::uint64_t blanks() const {
    // Looked up by the low four bits: a byte is white space when it equals
    // its entry. Entries that are no white space have other low bits, and
    // bytes from 0x80 look up zero.
    const __m256i table = _mm256_setr_epi8(
        ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0, ' ', 0, 0, 0,
        0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0);
    return bits(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, low_), low_),
                _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, high_), high_));
  }

  struct Brackets {
    std::uint64_t opens;
    std::uint64_t closes;
  };
  [[gnu::target(BVL_AVX2_TARGET)]] Brackets brackets() const {
    const __m256i fold = _mm256_set1_epi8(0x20);
    const __m256i low = _mm256_or_si256(low_, fold);
    const __m256i high = _mm256_or_si256(high_, fold);
    const __m256i open = _mm256_set1_epi8('{');
    const __m256i close = _mm256_set1_epi8('}');
    return {
        bits(_mm256_cmpeq_epi8(low, open), _mm256_cmpeq_epi8(high, open)),
        bits(_mm256_cmpeq_epi8(low, close), _mm256_cmpeq_epi8(high, close))};
  }

  [[gnu::target(BVL_AVX2_TARGET)]] std::uint64_t digits() const {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i low = _mm256_sub_epi8(low_, zero);
    const __m256i high = _mm256_sub_epi8(high_, zero);
    return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(low, nine), low),
                _mm256_cmpeq_epi8(_mm256_min_epu8(high, nine), high));
  }

  [[gnu::target(BVL_AVX2_TARGET)]] std::uint64_t controls() const {
    const __m256i highest = _mm256_set1_epi8(0x1F);
    return bits(_mm256_cmpeq_epi8(_mm256_min_epu8(low_, highest), low_),
                _mm256_cmpeq_epi8(_mm256_min_epu8(high_, highest), high_));
  }

  // stringSpan in one carry-less multiplication: by all ones, each bit
  // becomes the XOR of those at or below it.
  [[gnu::target(BVL_AVX2_TARGET)]] static std::uint64_t stringSpan(
      std::uint64_t quotes, bool startsInString) {
    const std::uint64_t span = static_cast<std::uint64_t>(_mm_cvtsi128_si64(
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotes)),
                             _mm_set1_epi8(-1), 0)));
    return startsInString ? ~span : span;
  }

 private:
  [[gnu::target(BVL_AVX2_TARGET)]] static std::uint64_t bits(__m256i low,
                                                             __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(
               static_cast<std::uint32_t>(_mm256_movemask_epi8(high)))
               << 32;
  }

  __m256i low_;
  __m256i high_;
};

// Whether this processor and its system run BVL_AVX2_TARGET code.
inline bool avx2BlocksUsable() {
  // Before any constructor the processor's features may be unread yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul");
}

#endif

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
