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

// The reader's grammar checked a block at a time. Each token (a structural
// character or opening quote outside strings, or the first byte of a number
// or literal) must be one that may follow the token before it, and which
// may follow depends only on that token and on whether the innermost
// container is an object, an array or none. So the block's token masks give
// each token's follower with one addition, and every rule is a mask test;
// only brackets, to match them and to know the containers, and numbers and
// literals, to check their spelling, are visited one by one.
//
// In JSONC mode it reads the text as the normaliser would hand it to the
// reader: comments are dropped (their line breaks are white space) and a
// comma right before a closing bracket is skipped. It gives up wherever
// that reading could differ from the normaliser's: at a slash right after a
// number or literal (a comment there may join it to what follows) and at
// every error, whose text only the exact path knows.
//
// With kNoting it also notes the keys of JSONCNestedKeys on its way: key
// quotes are looked at only in the stretches between brackets at the depth
// being searched, so the rest of the text costs one comparison per bracket.
template <bool kJSONC, bool kNoting = false>
class BlockPass {
 public:
  BlockPass(std::string_view text, const std::atomic<bool>* stop,
            JSONCNestedKeys* keys = nullptr)
      : s_(text.data()), n_(std::ssize(text)), looks_(stop, 0), keys_(keys) {}

  // False when the pass gave up or was stopped (stopped() then says so).
  bool run() {
    std::int64_t i = 0;
    if (kJSONC && n_ >= 3 && std::memcmp(s_, "\xEF\xBB\xBF", 3) == 0) i = 3;
    bool inString = false;
    bool scalarBefore = false;  // the byte before the block is in a scalar
    alignas(16) char tail[kBlockSize];
    while (i < n_) {
      if (looks_.stopAt(i)) {
        stopped_ = true;
        return false;
      }
      const std::int64_t available = n_ - i;
      const char* at = s_ + i;
      if (available < kBlockSize) {
        // Spaces after the end make no token and stop nothing.
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, at, static_cast<std::size_t>(available));
        at = tail;
      }
      const Block block(at);
      const auto [quotes, span, stops, length] = findStops(block, inString);
      Masks m;
      m.counted = lowBits(length);

      // Control characters are refused inside strings. Outside them, those
      // that are not white space fall into a number or literal, which
      // refuses them.
      if ((block.controls() & span & m.counted) != 0) return false;
      const std::uint64_t blanks = block.match<' ', '\t', '\r', '\n'>();
      const auto [opens, closes] = block.brackets();
      const std::uint64_t colons = block.match<':'>();
      const std::uint64_t commas = block.match<','>();
      const std::uint64_t scalar =
          ~(blanks | opens | closes | colons | commas | quotes | span);
      const std::uint64_t outside = ~span & m.counted;
      m.opens = opens & outside;
      m.closes = closes & outside;
      m.colons = colons & outside;
      m.commas = commas & outside;
      m.quotes = quotes & span & m.counted;
      m.allQuotes = quotes & m.counted;
      m.scalars =
          scalar & ~((scalar << 1) | (scalarBefore ? 1 : 0)) & m.counted;
      m.scalarBytes = scalar & m.counted;
      m.scalarBefore = scalarBefore;
      if (!takeBlock(i, m) || !checkScalars(i, m, block)) return false;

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
      // either: takeBlock() has refused it already.
      scalarBefore = false;
      if (s_[i] == '\\') {
        if (!inString) return false;
        i = escapeEnd(s_, i, n_);
      } else {
        i = kJSONC ? commentEnd(s_, i, n_) : -1;
      }
      if (i < 0) return false;
    }
    return !inString && last_ == kValueEnd && open_.empty() && topValueSeen_;
  }
  bool stopped() const { return stopped_; }

 private:
  // What the last token so far was, as far as its follower cares.
  enum Last : std::uint8_t {
    kNothing,  // the start of the text
    kColon,
    kOpen,
    kComma,
    kKey,
    kValueEnd,  // a number, literal, string value or closing bracket
  };
  enum Container : std::uint8_t { kTop, kArray, kObject };

  // The tokens of one block, within its counted bytes: those before the
  // first backslash, or slash outside a string.
  struct Masks {
    std::uint64_t counted;
    std::uint64_t opens, closes, colons, commas;
    std::uint64_t quotes;       // opening quotes
    std::uint64_t allQuotes;    // opening and closing ones
    std::uint64_t scalars;      // first bytes of numbers and literals
    std::uint64_t scalarBytes;  // all their bytes
    bool scalarBefore;          // one runs in from the block before
  };

  // Bit i is set for each token that follows a token of `of` (the next
  // token bit above it), the addition carrying across everything between.
  static std::uint64_t followers(std::uint64_t of, std::uint64_t tokens) {
    return ((of << 1) + ~tokens) & tokens;
  }

  bool takeBlock(std::int64_t base, const Masks& m) {
    const std::uint64_t tokens =
        m.opens | m.closes | m.colons | m.commas | m.quotes | m.scalars;
    if (tokens == 0) return true;
    const std::uint64_t values = m.opens | m.quotes | m.scalars;

    // The first token follows the last one of the blocks before.
    const std::uint64_t first = tokens & (~tokens + 1);
    const auto carried = [&](Last last) { return last_ == last ? first : 0; };
    const std::uint64_t afterOpenOrComma =
        followers(m.opens | m.commas, tokens) | carried(kOpen) |
        carried(kComma);
    // Within an object these are its keys; noting only looks in objects.
    [[maybe_unused]] const std::uint64_t keyQuotes =
        kNoting ? m.quotes & afterOpenOrComma : 0;

    // Which container holds each byte: a bracket belongs to the container
    // around it, the bytes after it to the one it opens or returns to.
    std::uint64_t inObject = 0;
    std::uint64_t atTop = 0;
    std::uint64_t done = 0;  // the bytes up to the last bracket
    for (std::uint64_t brackets = m.opens | m.closes; brackets != 0;
         brackets &= brackets - 1) {
      const int at = firstBit(brackets);
      const std::uint64_t upTo = lowBits(at + 1);
      mark(upTo & ~done, inObject, atTop);
      if constexpr (kNoting) {
        if (searchDepth_ == std::ssize(open_)) {
          noteKeys(base, keyQuotes & upTo & ~done, m.allQuotes);
        }
      }
      done = upTo;
      const char c = s_[base + at];
      if (c == '{' || c == '[') {
        open_.push_back(container_);
        container_ = c == '{' ? kObject : kArray;
      } else {
        if (container_ != (c == '}' ? kObject : kArray)) return false;
        container_ = open_.back();
        open_.pop_back();
      }
      if constexpr (kNoting) {
        if (search_ != kSearchOver) noteBracket(base + at, c);
      }
    }
    mark(~done, inObject, atTop);
    if constexpr (kNoting) {
      if (searchDepth_ == std::ssize(open_)) {
        noteKeys(base, keyQuotes & ~done, m.allQuotes);
      }
    }
    const std::uint64_t inArray = ~inObject & ~atTop;

    const std::uint64_t afterColon =
        followers(m.colons, tokens) | carried(kColon);
    const std::uint64_t keys = m.quotes & inObject & afterOpenOrComma;
    const std::uint64_t ends = m.scalars | (m.quotes & ~keys) | m.closes;
    const std::uint64_t afterKey = followers(keys, tokens) | carried(kKey);
    const std::uint64_t afterValue =
        followers(ends, tokens) | carried(kValueEnd);

    // After an opening bracket, its closing one may come; after a comma only
    // in JSONC, where the normaliser drops that comma.
    std::uint64_t wrong =
        (afterColon & ~values) |
        (afterOpenOrComma & inObject & ~(m.quotes | m.closes)) |
        (afterOpenOrComma & inArray & ~(values | m.closes)) |
        (afterKey & ~m.colons) | (afterValue & ~(m.commas | m.closes)) |
        (tokens & atTop & ~values);
    if constexpr (!kJSONC) {
      wrong |= (followers(m.commas, tokens) | carried(kComma)) & m.closes;
    }
    if (wrong != 0) return false;
    // One value at the top, in all the blocks together.
    if (const std::uint64_t top = values & atTop; top != 0) {
      if (topValueSeen_ || (top & (top - 1)) != 0) return false;
      topValueSeen_ = true;
    }

    const std::uint64_t lastToken = std::uint64_t{1}
                                    << (63 - std::countl_zero(tokens));
    last_ = (lastToken & m.colons)   ? kColon
            : (lastToken & m.opens)  ? kOpen
            : (lastToken & m.commas) ? kComma
            : (lastToken & keys)     ? kKey
                                     : kValueEnd;
    return true;
  }

  // Numbers and literals. Those wholly inside the counted bytes are checked
  // by masks, all at once; one that runs in from the block before was
  // checked where it began, and one that reaches the end of the counted
  // bytes is read from the text.
  bool checkScalars(std::int64_t base, const Masks& m, const Block& block) {
    if (m.scalars == 0) return true;
    const std::uint64_t runs = m.scalarBytes;
    const std::uint64_t head = m.scalarBefore ? runs & ~(runs + 1) : 0;
    std::uint64_t tail = 0;
    const int last = 63 - std::countl_zero(m.counted);
    if (((runs >> last) & 1) != 0) {
      const std::uint64_t gaps = ~runs & m.counted;
      tail = gaps == 0 ? runs : runs & ~lowBits(64 - std::countl_zero(gaps));
    }
    if (const std::uint64_t open = m.scalars & tail; open != 0) {
      const std::int64_t p = base + firstBit(open);
      const std::int64_t end = scalarEnd(s_, p, n_, looks_);
      if (end == kScalarStopped) stopped_ = true;
      if (end < 0) return false;
      if (end < n_ && !kEndsScalar[static_cast<unsigned char>(s_[end])]) {
        return false;
      }
    }
    const std::uint64_t whole = runs & ~head & ~tail;
    const std::uint64_t starts = m.scalars & whole;
    if (starts == 0) return true;

    const std::uint64_t digits = block.digits();
    const std::uint64_t minus = block.match<'-'>();
    const std::uint64_t numberStarts = starts & (digits | minus);
    // Adding a run's first bit carries through the run and clears it.
    const std::uint64_t numbers = whole & ~(whole + numberStarts);
    for (std::uint64_t words = starts & ~numberStarts; words != 0;
         words &= words - 1) {
      const int at = firstBit(words);
      const int length = firstBit(~whole & ~lowBits(at)) - at;
      if (!isLiteral(s_ + base + at, length)) return false;
    }
    if (numbers == 0) return true;

    // The reader's grammar, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?,
    // as rules on neighbouring bytes of each run.
    const std::uint64_t d = digits & numbers;
    const std::uint64_t mi = minus & numbers;
    const std::uint64_t pl = block.match<'+'>() & numbers;
    const std::uint64_t dot = block.match<'.'>() & numbers;
    const std::uint64_t e = block.match<'e', 'E'>() & numbers;
    const std::uint64_t zero = block.match<'0'>() & numbers;
    const std::uint64_t afterE = e << 1;
    const std::uint64_t integerStarts =
        (numberStarts & ~minus) | ((numberStarts & minus) << 1);
    // After the first dot or exponent no dot may come, after the first
    // exponent no other: carry from each through the bytes that may follow.
    const auto firstAfter = [](std::uint64_t from, std::uint64_t through) {
      return ((from << 1) + through) & ~through;
    };
    const std::uint64_t wrong =
        (numbers & ~(d | mi | pl | dot | e)) | (mi & ~(numberStarts | afterE)) |
        (pl & ~afterE) | (((mi | pl | dot) << 1) & ~d) |
        (afterE & ~(d | mi | pl)) | ((dot | e) & ~(d << 1)) |
        (((integerStarts & zero) << 1) & d) |
        (firstAfter(dot | e, numbers & ~dot) & dot) |
        (firstAfter(e, numbers & ~e) & e);
    return wrong == 0;
  }

  static bool isLiteral(const char* p, int length) {
    switch (length) {
      case 4:
        return std::memcmp(p, "true", 4) == 0 || std::memcmp(p, "null", 4) == 0;
      case 5:
        return std::memcmp(p, "false", 5) == 0;
      default:
        return false;
    }
  }

  // Where the search for JSONCNestedKeys stands.
  enum Search : std::uint8_t {
    kSeekOuter,        // among the root object's keys
    kAwaitOuterOpen,   // the outer key seen; its value's brace comes next
    kInOuter,          // among the outer object's keys
    kAwaitOuterClose,  // the target found; only the outer end is missing
    kSearchOver,
  };

  void endSearch(bool known) {
    keys_->Known = known;
    search_ = kSearchOver;
    searchDepth_ = -1;
  }

  // The key quotes among `quotes` (absolute offsets base + bit) at the
  // depth searched, in text order.
  void noteKeys(std::int64_t base, std::uint64_t quotes,
                std::uint64_t allQuotes) {
    for (; quotes != 0 && search_ != kSearchOver; quotes &= quotes - 1) {
      const int bit = firstBit(quotes);
      const std::int64_t at = base + bit;
      std::string_view key;
      // The next quote among the counted bytes closes the key, and no
      // backslash lies before it; a key running past them is looked up.
      if (const std::uint64_t later = allQuotes & ~lowBits(bit + 1);
          later != 0) {
        key = std::string_view(
            s_ + at + 1, static_cast<std::size_t>(firstBit(later) - bit - 1));
      } else {
        const std::string_view rest(s_ + at + 1,
                                    static_cast<std::size_t>(n_ - at - 1));
        const auto close = rest.find('"');
        if (close == rest.npos) return;  // the pass refuses the text
        key = rest.substr(0, close);
        // An escape could spell any key; only the exact listing knows.
        if (key.find('\\') != key.npos) return endSearch(false);
      }
      if (search_ == kSeekOuter) {
        if (key == keys_->Outer) noteOuterKey(at + 2 + std::ssize(key));
      } else if (key == keys_->Target) {
        keys_->TargetKey = at;
        search_ = kAwaitOuterClose;
        searchDepth_ = -1;
      } else {
        if (key == keys_->Anchor && keys_->AnchorKey < 0) keys_->AnchorKey = at;
        keys_->LastKey = at;
      }
    }
  }

  // The outer key ends at keyEnd: its value must be an object, found with
  // the scanner's own steps so that the offsets are the listing's.
  void noteOuterKey(std::int64_t keyEnd) {
    const std::string_view text(s_, static_cast<std::size_t>(n_));
    const auto colon = skipJSONCTrivia(text, keyEnd, n_);
    if (!colon || *colon >= n_ || s_[*colon] != ':') return endSearch(false);
    const auto value = skipJSONCTrivia(text, *colon + 1, n_);
    if (!value || *value >= n_ || s_[*value] != '{') return endSearch(false);
    keys_->OuterStart = *value;
    search_ = kAwaitOuterOpen;
    searchDepth_ = -1;
  }

  // After the bracket `c` at offset `at` has been taken.
  void noteBracket(std::int64_t at, char c) {
    const auto depth = std::ssize(open_);
    switch (search_) {
      case kSeekOuter:
        // Only the root's own bracket opens at depth 1: an array root has no
        // keys to search.
        if (depth == 1 && c == '[') endSearch(false);
        break;
      case kAwaitOuterOpen:
        if (at != keys_->OuterStart) return endSearch(false);
        search_ = kInOuter;
        searchDepth_ = 2;
        break;
      case kInOuter:
      case kAwaitOuterClose:
        if (depth == 1) {
          keys_->OuterEnd = at + 1;
          endSearch(true);
        }
        break;
      case kSearchOver:
        break;
    }
  }

  void mark(std::uint64_t bytes, std::uint64_t& inObject,
            std::uint64_t& atTop) const {
    if (container_ == kObject) inObject |= bytes;
    if (container_ == kTop) atTop |= bytes;
  }

  const char* s_;
  std::int64_t n_;
  StopLooks looks_;
  bool stopped_ = false;
  Last last_ = kNothing;
  Container container_ = kTop;
  // The containers around the innermost one, outermost first.
  std::vector<Container> open_;
  bool topValueSeen_ = false;
  JSONCNestedKeys* keys_;
  Search search_ = kSeekOuter;
  std::int64_t searchDepth_ = 1;  // where keys are looked at; -1 nowhere
};

}  // namespace

bool json_validate_detail::blockPassProvesValid(std::string_view text,
                                                bool jsonc) {
  return jsonc ? BlockPass<true>(text, nullptr).run()
               : BlockPass<false>(text, nullptr).run();
}

Result<void> validateJSON(std::string_view text,
                          const std::atomic<bool>* stop) {
  BlockPass<false> pass(text, stop);
  if (pass.run()) return {};
  if (pass.stopped()) return fail(std::string(kReadingStopped));
  return json_validate_detail::walkJSON(text, stop);
}

std::expected<void, JSONCValidationError> validateJSONC(std::string_view text) {
  using Stage = JSONCValidationError::Stage;
  if (BlockPass<true>(text, nullptr).run()) return {};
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
  keys.Known = false;
  keys.OuterStart = keys.OuterEnd = keys.TargetKey = keys.AnchorKey =
      keys.LastKey = -1;
  // The validator skips a byte-order mark; a listing finds no root object
  // behind one.
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  return BlockPass<true, true>(text, nullptr, &keys).run() && keys.Known;
}

}  // namespace bvl
