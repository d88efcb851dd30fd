/*
 * Computes SHA-256 digests. Hasher gathers input into 64-byte blocks and hands whole blocks to
 * blocks(), which runs either the portable loop or, where the SHA extensions are present, the
 * intrinsic one; both update the same eight-word state in place. finish() feeds the padding and
 * bit length through update() and reads the state out big-endian. hardwareAvailable() queries
 * CPUID once per process.
 */
#include "core/text/sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only on x86 builds; the intrinsics and cpuid code all sit behind it, so other targets
// compile just the portable path.
#define BVL_SHA_X86 1
#endif

#include "core/text/ascii.h"

namespace bvl::sha256 {
namespace {

constexpr std::array<std::uint32_t, 8> kInitial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Aligned to 16 bytes because hardwareBlocks reads four entries at a time with _mm_load_si128,
// which needs an aligned address; every group starts 16 bytes further on.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void portableBlocks(std::uint32_t* state, const std::uint8_t* data,
                    std::size_t count) {
  // data must hold count × 64 bytes; each block starts from the state the previous one left.
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Each message word is read most significant byte first, whatever the host's byte order.
      w[i] = std::uint32_t{data[4 * i]} << 24 |
             std::uint32_t{data[4 * i + 1]} << 16 |
             std::uint32_t{data[4 * i + 2]} << 8 | data[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 =
          rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 =
          rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3],
                  e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) +
                               ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) +
                               ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding the working variables back into the state completes the block; the next block starts
    // from this sum.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef BVL_SHA_X86
// The SHA extensions keep the state as ABEF and CDGH halves and take the
// message four words at a time; the schedule for words 16 on comes from the
// four groups before.
__attribute__((target("sha,sse4.1,ssse3"))) void hardwareBlocks(
    std::uint32_t* state, const std::uint8_t* data, std::size_t count) {
  // Shuffle mask that reverses the bytes inside each 32-bit lane, giving the same
  // most-significant-first words as portableBlocks.
  const __m128i byteSwap =
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // state[0..3] hold A to D and state[4..7] hold E to H; the shuffles below regroup them into the
  // halves the instructions take, and the end of the function undoes this.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

  for (; count > 0; --count, data += 64) {
    const __m128i abefSaved = state0;
    const __m128i cdghSaved = state1;
    __m128i w[4];
#pragma GCC unroll 16
    // Each group covers four rounds: two sha256rnds2 calls of two rounds each, with the ABEF and
    // CDGH halves taking turns.
    for (int group = 0; group < 16; ++group) {
      __m128i words;
      if (group < 4) {
        words = _mm_shuffle_epi8(
            _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(data + 16 * group)),
            byteSwap);
      } else {
        // w is a ring of the last four groups: before being overwritten, w[group % 4] still holds
        // group − 4, and the following slots hold − 3, − 2 and − 1.
        const __m128i minus4 = w[group % 4];
        const __m128i minus3 = w[(group + 1) % 4];
        const __m128i minus2 = w[(group + 2) % 4];
        const __m128i minus1 = w[(group + 3) % 4];
        words = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(minus4, minus3),
                          _mm_alignr_epi8(minus1, minus2, 4)),
            minus1);
      }
      w[group % 4] = words;
      __m128i message = _mm_add_epi32(
          words,
          _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
      state1 = _mm_sha256rnds2_epu32(state1, state0, message);
      // Moves the third and fourth message words into the low lanes, where the second rnds2 call
      // reads them.
      message = _mm_shuffle_epi32(message, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, message);
    }
    state0 = _mm_add_epi32(state0, abefSaved);
    state1 = _mm_add_epi32(state1, cdghSaved);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

}  // namespace

bool hardwareAvailable() {
#ifdef BVL_SHA_X86
  // Computed once per process; a function-local static is initialised a single time even with
  // several threads.
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Each query returns false when the CPU does not offer the leaf, which leaves the hardware
    // path off.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool sse41 = (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return sse41 && sha;
  }();
  return available;
#else
  return false;
#endif
}

Hasher::Hasher(bool useHardware)
    : state_(kInitial), hardware_(useHardware && hardwareAvailable()) {}

void Hasher::blocks(const std::uint8_t* data, std::size_t count) {
#ifdef BVL_SHA_X86
  if (hardware_) {
    hardwareBlocks(state_.data(), data, count);
    return;
  }
#endif
  portableBlocks(state_.data(), data, count);
}

void Hasher::update(std::string_view data) {
  auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t size = data.size();
  totalBytes_ += size;
  // Example: with 40 bytes pending and 100 arriving, 24 complete one block, 76 / 64 = 1 whole
  // block is hashed straight from the input, and the last 12 stay pending.
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(size, 64 - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes, taken);
    pendingSize_ += taken;
    bytes += taken;
    size -= taken;
    if (pendingSize_ < 64) return;
    blocks(pending_.data(), 1);
    pendingSize_ = 0;
  }
  if (size >= 64) {
    blocks(bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
  }
  if (size > 0) std::memcpy(pending_.data(), bytes, size);
  pendingSize_ = size;
}

Digest Hasher::finish() {
  const std::uint64_t bits = totalBytes_ * 8;
  std::array<std::uint8_t, 72> tail{};
  tail[0] = 0x80;
  // Pending bytes plus tail must end on a block boundary: 10 pending give padding 46 and one
  // block; 60 pending give padding 60 and two blocks. At most, 56 pending, the tail is 64 + 8 = 72
  // bytes.
  const std::size_t padding =
      (pendingSize_ < 56 ? 56 - pendingSize_ : 120 - pendingSize_);
  // The message length in bits, stored big-endian in the tail's last eight bytes.
  for (int i = 0; i < 8; ++i) {
    tail[padding + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  }
  const std::uint64_t counted = totalBytes_;
  update(std::string_view(reinterpret_cast<const char*>(tail.data()),
                          padding + 8));
  // update() counted the padding as well; restoring the count leaves totalBytes_ as the message's
  // own length.
  totalBytes_ = counted;
  Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

std::string toHex(const Digest& digest) {
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : digest) ascii::appendHex(text, byte, 2);
  return text;
}

}  // namespace bvl::sha256
