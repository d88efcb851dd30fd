#include "core/json_validate.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/jsonc_blocks.h"
#include "core/jsonc_normaliser.h"

namespace bvl {
namespace {

using jsonc_blocks::Block;
using jsonc_blocks::firstBit;
using jsonc_blocks::inStringAfter;
using jsonc_blocks::kBlockSize;
using jsonc_blocks::lowBits;
using jsonc_blocks::stringSpan;

// What the reader expects next. The four value states come first, so that
// one comparison tells them apart.
enum State : std::uint8_t {
  kTopValue,      // at the start
  kMemberValue,   // after a colon
  kFirstElement,  // after '[': a value or ']'
  kNextElement,   // after a comma in a list
  kFirstKey,      // after '{': a key or '}'
  kNextKey,       // after a comma in an object
  kColon,         // after a key
  kAfterValue,    // a comma, a closing bracket or, at the top, the end
};

bool expectsValue(State state) { return state <= kNextElement; }

// The bytes that may follow a number or literal directly: white space,
// structural characters and a quote. Anything else would continue it.
constexpr std::array<bool, 256> kEndsScalar = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view(" \t\r\n{}[]:,\"")) {
    table[c] = true;
  }
  return table;
}();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The end of the number or literal at s[p] by the reader's grammar, or -1
// where the reader would fail inside it.
std::int64_t scalarEnd(const char* s, std::int64_t p, std::int64_t n) {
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
    while (q < n && isDigit(s[q])) ++q;
  } else {
    return -1;
  }
  if (q < n && s[q] == '.') {
    ++q;
    if (q == n || !isDigit(s[q])) return -1;
    while (q < n && isDigit(s[q])) ++q;
  }
  if (q < n && (s[q] == 'e' || s[q] == 'E')) {
    ++q;
    if (q < n && (s[q] == '+' || s[q] == '-')) ++q;
    if (q == n || !isDigit(s[q])) return -1;
    while (q < n && isDigit(s[q])) ++q;
  }
  return q;
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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

// Follows the reader over the tokens that the block masks find: structural
// characters and opening quotes outside strings, and the first byte of
// every run of other bytes (numbers and literals). String contents are
// checked by the masks, escapes and comments one at a time.
//
// In JSONC mode it reads the text as the normaliser would hand it to the
// reader: comments are dropped (their line breaks are white space) and a
// comma right before a closing bracket is skipped. It gives up wherever
// that reading could differ from the normaliser's: at a slash right after a
// number or literal (a comment there may join it to what follows) and at
// every error, whose text only the exact path knows.
template <bool kJsonc>
class BlockPass {
 public:
  explicit BlockPass(std::string_view text)
      : s_(text.data()), n_(std::ssize(text)) {}

  bool run() {
    std::int64_t i = 0;
    if (kJsonc && n_ >= 3 && std::memcmp(s_, "\xEF\xBB\xBF", 3) == 0) i = 3;
    bool inString = false;
    bool scalarBefore = false;  // the byte before the block is in a scalar
    alignas(16) char tail[kBlockSize];
    while (i < n_) {
      const std::int64_t available = n_ - i;
      const char* at = s_ + i;
      if (available < kBlockSize) {
        // Spaces after the end make no token and stop nothing.
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, at, static_cast<std::size_t>(available));
        at = tail;
      }
      const Block block(at);
      const std::uint64_t quotes = block.match<'"'>();
      const std::uint64_t span = stringSpan(quotes, inString);
      const std::uint64_t stops =
          block.match<'\\'>() | (block.match<'/'>() & ~span);
      const int length = firstBit(stops);
      const std::uint64_t counted = lowBits(length);

      const std::uint64_t blanks = block.match<' ', '\t', '\r', '\n'>();
      // Control characters are refused inside strings, and outside them
      // unless they are white space.
      if ((block.controls() & (span | ~blanks) & counted) != 0) return false;
      const std::uint64_t structural =
          block.match<'{', '}', '[', ']', ':', ','>();
      const std::uint64_t scalar = ~(blanks | structural | quotes | span);
      const std::uint64_t scalarStarts =
          scalar & ~((scalar << 1) | (scalarBefore ? 1 : 0));
      std::uint64_t tokens =
          ((structural & ~span) | (quotes & span) | scalarStarts) & counted;
      for (; tokens != 0; tokens &= tokens - 1) {
        if (!take(i + firstBit(tokens))) return false;
      }

      if (length == kBlockSize) {
        inString = inStringAfter(span, kBlockSize, inString);
        scalarBefore = (scalar >> 63) != 0;
        i += kBlockSize;
        continue;
      }
      if (length >= available) break;  // the stop lies in the padding
      inString = inStringAfter(span, length, inString);
      i += length;
      // A backslash, or a slash outside a string. A scalar cannot run up to
      // either: take() has refused it already.
      scalarBefore = false;
      if (s_[i] == '\\') {
        if (!inString) return false;
        i = escapeEnd(s_, i, n_);
      } else {
        i = kJsonc ? commentEnd(s_, i, n_) : -1;
      }
      if (i < 0) return false;
    }
    return !inString && state_ == kAfterValue && open_.empty();
  }

 private:
  void push(bool object) {
    open_.push_back(inObject_ ? 1 : 0);
    inObject_ = object;
    state_ = object ? kFirstKey : kFirstElement;
  }

  // The token that starts at s_[p].
  bool take(std::int64_t p) {
    const char c = s_[p];
    switch (c) {
      case '"':
        if (state_ == kFirstKey || state_ == kNextKey) {
          state_ = kColon;
          return true;
        }
        if (!expectsValue(state_)) return false;
        state_ = kAfterValue;
        return true;
      case ':':
        if (state_ != kColon) return false;
        state_ = kMemberValue;
        return true;
      case ',':
        if (state_ != kAfterValue || open_.empty()) return false;
        state_ = inObject_ ? kNextKey : kNextElement;
        return true;
      case '{':
      case '[':
        if (!expectsValue(state_)) return false;
        push(c == '{');
        return true;
      case '}':
      case ']': {
        if (open_.empty() || inObject_ != (c == '}')) return false;
        const bool closes =
            state_ == kAfterValue ||
            state_ == (inObject_ ? kFirstKey : kFirstElement) ||
            (kJsonc && state_ == (inObject_ ? kNextKey : kNextElement));
        if (!closes) return false;
        inObject_ = open_.back() != 0;
        open_.pop_back();
        state_ = kAfterValue;
        return true;
      }
      default: {
        if (!expectsValue(state_)) return false;
        const std::int64_t end = scalarEnd(s_, p, n_);
        if (end < 0) return false;
        if (end < n_ && !kEndsScalar[static_cast<unsigned char>(s_[end])]) {
          return false;
        }
        state_ = kAfterValue;
        return true;
      }
    }
  }

  const char* s_;
  std::int64_t n_;
  State state_ = kTopValue;
  bool inObject_ = false;
  // Whether each enclosing container is an object, outermost first.
  std::vector<unsigned char> open_;
};

}  // namespace

bool json_validate_detail::blockPassProvesValid(std::string_view text,
                                                bool jsonc) {
  return jsonc ? BlockPass<true>(text).run() : BlockPass<false>(text).run();
}

Result<void> validateJSON(std::string_view text) {
  if (BlockPass<false>(text).run()) return {};
  return json_validate_detail::walkJSON(text);
}

std::expected<void, JsoncValidationError> validateJSONC(std::string_view text) {
  using Stage = JsoncValidationError::Stage;
  if (BlockPass<true>(text).run()) return {};
  auto stripped = stripJSONC(text);
  if (!stripped) {
    return std::unexpected(
        JsoncValidationError{Stage::Normalising, std::move(stripped.error())});
  }
  if (auto valid = validateJSON(*stripped); !valid) {
    return std::unexpected(
        JsoncValidationError{Stage::Reading, std::move(valid.error())});
  }
  return {};
}

}  // namespace bvl
