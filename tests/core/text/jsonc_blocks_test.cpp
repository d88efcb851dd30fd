// The AVX2 block against the baseline one, mask by mask, so that a fault in
// either shows here before it shows as a different answer of the validator.
#include "core/text/jsonc_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace bvl::jsonc_blocks {
namespace {

#if defined(BVL_AVX2_BLOCKS)

struct Classes {
  std::uint64_t quotes, backslashes, slashes, colons, commas, minus, plus, dots,
      exponents, zeros, blanks, opens, closes, digits, controls;
  bool operator==(const Classes&) const = default;
};

template <class AnyBlock>
Classes classified(const AnyBlock& block) {
  const auto [opens, closes] = block.brackets();
  return {block.template match<'"'>(),
          block.template match<'\\'>(),
          block.template match<'/'>(),
          block.template match<':'>(),
          block.template match<','>(),
          block.template match<'-'>(),
          block.template match<'+'>(),
          block.template match<'.'>(),
          block.template match<'e', 'E'>(),
          block.template match<'0'>(),
          block.blanks(),
          opens,
          closes,
          block.digits(),
          block.controls()};
}

// Every byte value at every position: position k of block `start` holds
// start + 37 k, and 37 is odd, so over the 256 blocks each position sees
// each value once, among neighbours of all kinds.
TEST(JSONCBlocksTest, Avx2BlockFindsWhatTheBaselineFinds) {
  if (!avx2BlocksUsable()) GTEST_SKIP() << "this processor has no AVX2";
  for (int start = 0; start < 256; ++start) {
    std::array<char, kBlockSize> bytes;
    for (int k = 0; k < kBlockSize; ++k) {
      bytes[static_cast<std::size_t>(k)] = static_cast<char>(start + 37 * k);
    }
    EXPECT_EQ(classified(Avx2Block(bytes.data())),
              classified(Block(bytes.data())))
        << "block " << start;
  }
}

TEST(JSONCBlocksTest, Avx2StringSpanIsThePrefixParity) {
  if (!avx2BlocksUsable()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937_64 random(5);
  std::array<std::uint64_t, 6> quotes = {0,
                                         ~std::uint64_t{0},
                                         1,
                                         std::uint64_t{1} << 63,
                                         0x8000000000000001,
                                         0x5555555555555555};
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t mask =
        i < std::ssize(quotes) ? quotes[static_cast<std::size_t>(i)] : random();
    for (const bool inString : {false, true}) {
      EXPECT_EQ(Avx2Block::stringSpan(mask, inString),
                stringSpan(mask, inString))
          << mask << " " << inString;
    }
  }
}

#endif

}  // namespace
}  // namespace bvl::jsonc_blocks
