#include "core/text/json_validate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/jsonc_blocks.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/stop_flag.h"

namespace bvl {
namespace {

using ascii::isDigit;
using ascii::isHexDigit;
using namespace jsonc_blocks;

// The bytes that may follow a number or literal directly: white space,
// structural characters and a quote. Anything else would continue it.
constexpr std::array<bool, 256> kEndsScalar = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view(" \t\r\n{}[]:,\"")) {
    table[c] = true;
  }
  return table;
}();

// What scalarEnd returns when the stop flag ended it.
constexpr std::int64_t kScalarStopped = -2;

// Past the digits from q, a window at a time; kScalarStopped.
std::int64_t digitsEnd(const char* s, std::int64_t q, std::int64_t n,
                       StopLooks& looks) {
  for (;;) {
    const std::int64_t window = std::min(n, looks.next());
    while (q < window && isDigit(s[q])) ++q;
    if (q < window || q >= n) return q;
    if (looks.stopAt(q)) return kScalarStopped;
  }
}

// The end of the number or literal at s[p] by the reader's grammar, or -1
// where the reader would fail inside it; kScalarStopped.
std::int64_t scalarEnd(const char* s, std::int64_t p, std::int64_t n,
                       StopLooks& looks) {
  const auto word = [&](std::string_view w) -> std::int64_t {
    return n - p >= std::ssize(w) && std::memcmp(s + p, w.data(), w.size()) == 0
               ? p + std::ssize(w)
               : -1;
  };
  switch (s[p]) {
    case 't':
      return word("true");
    case 'f':
      return word("false");
    case 'n':
      return word("null");
    default:
      break;
  }
  std::int64_t q = p;
  if (s[q] == '-') ++q;
  if (q == n) return -1;
  if (s[q] == '0') {
    ++q;
  } else if (isDigit(s[q])) {
    q = digitsEnd(s, q, n, looks);
    if (q < 0) return q;
  } else {
    return -1;
  }
  if (q < n && s[q] == '.') {
    ++q;
    if (q == n || !isDigit(s[q])) return -1;
    q = digitsEnd(s, q, n, looks);
    if (q < 0) return q;
  }
  if (q < n && (s[q] == 'e' || s[q] == 'E')) {
    ++q;
    if (q < n && (s[q] == '+' || s[q] == '-')) ++q;
    if (q == n || !isDigit(s[q])) return -1;
    q = digitsEnd(s, q, n, looks);
  }
  return q;
}

// The offset past the escape whose backslash is at s[p], or -1 when the
// reader refuses it. Surrogate halves need no look at their partner: alone
// they read as U+FFFD, which is no error.
std::int64_t escapeEnd(const char* s, std::int64_t p, std::int64_t n) {
  if (n - p < 2) return -1;
  switch (s[p + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return p + 2;
    case 'u':
      if (n - p < 6) return -1;
      for (std::int64_t k = p + 2; k < p + 6; ++k) {
        if (!isHexDigit(s[k])) return -1;
      }
      return p + 6;
    default:
      return -1;
  }
}

// The offset past the comment that starts at s[p] (a slash), or -1 when no
// comment starts there or it never closes. A line comment leaves its line
// break, which the normaliser keeps, to the caller.
std::int64_t commentEnd(const char* s, std::int64_t p, std::int64_t n) {
  if (n - p < 2) return -1;
  if (s[p + 1] == '/') {
    std::int64_t q = p + 2;
    while (q < n && s[q] != '\n' && s[q] != '\r') ++q;
    return q;
  }
  if (s[p + 1] != '*') return -1;
  // The body starts after the star, so "/*/" stays open.
  for (std::int64_t q = p + 2; q + 1 < n; ++q) {
    if (s[q] == '*' && s[q + 1] == '/') return q + 2;
  }
  return -1;
}

// What one pass says: whether it proved the text valid, and whether a stop
// flag ended it.
struct PassAnswer {
  bool valid;
  bool stopped;
};

namespace baseline {
using jsonc_blocks::Block;
#include "core/text/json_block_pass.inc"
}  // namespace baseline

#if defined(BVL_AVX2_BLOCKS)
// Everything defined from here to the pop is built for AVX2, so that the
// pass inlines the block's methods; what it calls from outside stays
// baseline code, which may be inlined into it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target(BVL_AVX2_TARGET))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,pclmul")  // BVL_AVX2_TARGET
#endif
namespace avx2 {
using Block = jsonc_blocks::Avx2Block;
#include "core/text/json_block_pass.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

using json_validate_detail::BlockInstructions;

BlockInstructions bestBlockInstructions() {
#if defined(BVL_AVX2_BLOCKS)
  static const BlockInstructions best = jsonc_blocks::avx2BlocksUsable()
                                            ? BlockInstructions::kAvx2
                                            : BlockInstructions::kBaseline;
  return best;
#else
  return BlockInstructions::kBaseline;
#endif
}

template <bool kJSONC, bool kNoting = false>
PassAnswer runBlockPass([[maybe_unused]] BlockInstructions with,
                        std::string_view text, const std::atomic<bool>* stop,
                        JSONCNestedKeys* keys = nullptr) {
#if defined(BVL_AVX2_BLOCKS)
  if (with == BlockInstructions::kAvx2) {
    return avx2::runBlockPass<kJSONC, kNoting>(text, stop, keys);
  }
#endif
  return baseline::runBlockPass<kJSONC, kNoting>(text, stop, keys);
}

}  // namespace

std::vector<BlockInstructions> json_validate_detail::usableBlockInstructions() {
  std::vector<BlockInstructions> usable{BlockInstructions::kBaseline};
#if defined(BVL_AVX2_BLOCKS)
  if (jsonc_blocks::avx2BlocksUsable()) {
    usable.push_back(BlockInstructions::kAvx2);
  }
#endif
  return usable;
}

bool json_validate_detail::blockPassProvesValid(std::string_view text,
                                                bool jsonc,
                                                BlockInstructions with) {
  return jsonc ? runBlockPass<true>(with, text, nullptr).valid
               : runBlockPass<false>(with, text, nullptr).valid;
}

bool json_validate_detail::blockPassProvesValid(std::string_view text,
                                                bool jsonc) {
  return blockPassProvesValid(text, jsonc, bestBlockInstructions());
}

Result<void> validateJSON(std::string_view text,
                          const std::atomic<bool>* stop) {
  const PassAnswer pass =
      runBlockPass<false>(bestBlockInstructions(), text, stop);
  if (pass.valid) return {};
  if (pass.stopped) return fail(std::string(kReadingStopped));
  return json_validate_detail::walkJSON(text, stop);
}

std::expected<void, JSONCValidationError> validateJSONC(std::string_view text) {
  using Stage = JSONCValidationError::Stage;
  if (runBlockPass<true>(bestBlockInstructions(), text, nullptr).valid) {
    return {};
  }
  auto stripped = stripJSONC(text);
  if (!stripped) {
    return std::unexpected(
        JSONCValidationError{Stage::Normalising, std::move(stripped.error())});
  }
  if (auto valid = validateJSON(*stripped); !valid) {
    return std::unexpected(
        JSONCValidationError{Stage::Reading, std::move(valid.error())});
  }
  return {};
}

bool validateJSONCNoting(std::string_view text, JSONCNestedKeys& keys) {
  return json_validate_detail::validateJSONCNoting(text, keys,
                                                   bestBlockInstructions());
}

bool json_validate_detail::validateJSONCNoting(std::string_view text,
                                               JSONCNestedKeys& keys,
                                               BlockInstructions with) {
  keys.Known = false;
  keys.OuterStart = keys.OuterEnd = keys.TargetKey = keys.AnchorKey =
      keys.LastKey = -1;
  // The validator skips a byte-order mark; a listing finds no root object
  // behind one.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return runBlockPass<true, true>(with, text, nullptr, &keys).valid &&
         keys.Known;
}

}  // namespace bvl
