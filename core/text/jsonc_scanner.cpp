#include "core/text/jsonc_scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "core/text/ascii.h"
#include "core/text/json_string.h"
#include "core/text/jsonc_blocks.h"
#include "core/text/stop_flag.h"

namespace bvl {
namespace {

using ascii::isBlank;
using ascii::isLineBreak;
using namespace jsonc_blocks;

constexpr std::string_view kUnclosedBlockComment =
    "JSONC block comment가 닫히지 않았습니다";
constexpr std::string_view kNoStringStart = "JSON string 시작 문자가 없습니다";
constexpr std::string_view kUnclosedString = "JSON string이 닫히지 않았습니다";
constexpr std::string_view kNoValue = "JSON value가 없습니다";
constexpr std::string_view kBracketMismatch =
    "JSON bracket 종류가 맞지 않습니다";
constexpr std::string_view kUnclosedBracket =
    "JSON object/array가 닫히지 않았습니다";
constexpr std::string_view kBadObjectSpan =
    "JSON object span이 올바르지 않습니다";

// What a scan returns, instead of an offset, when its stop flag ended it.
constexpr std::int64_t kStopped = -2;

// A caller's range clipped to the text, so that a wrong range can never make
// a scan read outside it.
struct Range {
  const char* data;
  std::int64_t pos;
  std::int64_t end;
};

Range clip(std::string_view text, std::int64_t pos, std::int64_t end) {
  const auto size = static_cast<std::int64_t>(text.size());
  return {text.data(), std::max<std::int64_t>(pos, 0),
          std::clamp<std::int64_t>(end, 0, size)};
}

// The byte loops below run in windows that end where the next look at the
// stop flag is due, so that the loops themselves stay as they were.

// Offset of the first CR or LF in [pos, end), or end; kStopped.
std::int64_t findLineBreak(const char* s, std::int64_t pos, std::int64_t end,
                           StopLooks& looks) {
  for (;;) {
    const std::int64_t window = std::min(end, looks.next());
    while (pos < window && !isLineBreak(s[pos])) ++pos;
    if (pos < window || pos >= end) return pos;
    if (looks.stopAt(pos)) return kStopped;
  }
}

// Offset just past the "*/" that closes a block comment whose body starts at
// pos, or -1 when it does not close before end; kStopped.
std::int64_t findBlockCommentEnd(const char* s, std::int64_t pos,
                                 std::int64_t end, StopLooks& looks) {
  while (pos + 1 < end) {
    // Only a star with a byte after it, before end, can close the comment.
    const std::int64_t window = std::min(end - 1, looks.next());
    if (pos >= window) {
      if (looks.stopAt(pos)) return kStopped;
      continue;
    }
    const void* star =
        std::memchr(s + pos, '*', static_cast<std::size_t>(window - pos));
    if (star == nullptr) {
      pos = window;
      continue;
    }
    pos = static_cast<const char*>(star) - s;
    if (s[pos + 1] == '/') return pos + 2;
    ++pos;
  }
  return -1;
}

// skipJSONCTrivia on a clipped range; -1 for an unclosed block comment;
// kStopped.
std::int64_t skipTrivia(const char* s, std::int64_t pos, std::int64_t end,
                        StopLooks& looks) {
  while (pos < end) {
    if (looks.stopAt(pos)) return kStopped;
    const char c = s[pos];
    if (ascii::isJSONWhiteSpace(c)) {
      ++pos;
    } else if (c == '/' && pos + 1 < end && s[pos + 1] == '/') {
      pos = findLineBreak(s, pos + 2, end, looks);
      if (pos < 0) return pos;
    } else if (c == '/' && pos + 1 < end && s[pos + 1] == '*') {
      pos = findBlockCommentEnd(s, pos + 2, end, looks);
      if (pos < 0) return pos;
    } else {
      break;
    }
  }
  return pos;
}

// Offset just past the closing quote of a string whose body starts at pos, or
// -1 when it does not close before end; kStopped.
std::int64_t findStringEnd(const char* s, std::int64_t pos, std::int64_t end,
                           StopLooks& looks) {
  for (;;) {
    const std::int64_t window = std::min(end, looks.next());
    while (pos < window) {
      const char c = s[pos];
      if (c == '"') return pos + 1;
      // A backslash takes the next byte with it, whatever that is.
      pos += c == '\\' ? 2 : 1;
    }
    if (pos >= end) return -1;
    if (looks.stopAt(pos)) return kStopped;
  }
}

// The error of a trivia scan that gave up.
std::string triviaError(std::int64_t code) {
  return std::string(code == kStopped ? kReadingStopped
                                      : kUnclosedBlockComment);
}

bool startsComment(const char* s, std::int64_t pos, std::int64_t end) {
  return s[pos] == '/' && pos + 1 < end &&
         (s[pos + 1] == '/' || s[pos + 1] == '*');
}

// The brackets still open in a bracket scan, innermost last: one bit each
// (set for a brace) in a word, the outer ones spilling to a vector only
// when more than 64 are open, so that a scan allocates nothing as a rule.
class BracketStack {
 public:
  enum class Outcome { Open, Closed, Mismatch };

  explicit BracketStack(char opener) : bits_(opener == '{' ? 1 : 0) {}

  // Closed means the outermost bracket has just closed.
  Outcome take(char bracket) {
    const std::uint64_t brace = bracket == '{' || bracket == '}' ? 1 : 0;
    if (bracket == '{' || bracket == '[') {
      if (inWord_ == 64) {
        spilled_.push_back(bits_);
        bits_ = 0;
        inWord_ = 0;
      }
      bits_ = (bits_ << 1) | brace;
      ++inWord_;
      return Outcome::Open;
    }
    if ((bits_ & 1) != brace) return Outcome::Mismatch;
    if (--inWord_ > 0) {
      bits_ >>= 1;
      return Outcome::Open;
    }
    if (spilled_.empty()) return Outcome::Closed;
    bits_ = spilled_.back();
    spilled_.pop_back();
    inWord_ = 64;
    return Outcome::Open;
  }

 private:
  std::uint64_t bits_;
  int inWord_ = 1;  // brackets held in bits_, the innermost lowest
  // Full words of outer brackets; nesting depth is the input's choice.
  std::vector<std::uint64_t> spilled_;
};

// Whole 64-byte blocks go at once up to the first backslash or the first
// slash outside a string; that byte, and the last bytes before end, follow
// the byte rules one at a time.
Result<std::int64_t> scanBracketedEnd(const char* s, std::int64_t p,
                                      std::int64_t end, StopLooks& looks) {
  BracketStack stack(s[p]);
  bool inString = false;
  std::int64_t q = p + 1;
  while (q < end) {
    if (looks.stopAt(q)) return fail(std::string(kReadingStopped));
    if (end - q >= kBlockSize) {
      const Block block(s + q);
      const auto [quotes, span, stops, length] = findStops(block, inString);
      const Block::Brackets found = block.brackets();
      std::uint64_t brackets =
          (found.opens | found.closes) & ~span & lowBits(length);
      for (; brackets != 0; brackets &= brackets - 1) {
        const std::int64_t at = q + firstBit(brackets);
        switch (stack.take(s[at])) {
          case BracketStack::Outcome::Closed:
            return at + 1;
          case BracketStack::Outcome::Mismatch:
            return fail(std::string(kBracketMismatch));
          case BracketStack::Outcome::Open:
            break;
        }
      }
      // A separate path for whole blocks keeps the next block's address
      // independent of this block's masks, so blocks overlap in the CPU.
      if (stops == 0) {
        inString = inStringAfter(span, kBlockSize, inString);
        q += kBlockSize;
        continue;
      }
      inString = inStringAfter(span, length, inString);
      q += length;
    }

    const char c = s[q];
    if (inString) {
      // A backslash takes the next byte with it, whatever that is.
      if (c == '\\') {
        q += 2;
        continue;
      }
      if (c == '"') inString = false;
      ++q;
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '/':
        if (q + 1 < end && s[q + 1] == '/') {
          // The line break that ends it means nothing to the scan.
          q = findLineBreak(s, q + 2, end, looks);
          if (q < 0) return fail(std::string(kReadingStopped));
          continue;
        }
        if (q + 1 < end && s[q + 1] == '*') {
          q = findBlockCommentEnd(s, q + 2, end, looks);
          if (q < 0) {
            return fail(std::string(q == kStopped ? kReadingStopped
                                                  : kUnclosedBracket));
          }
          continue;
        }
        break;
      case '{':
      case '[':
      case '}':
      case ']':
        switch (stack.take(c)) {
          case BracketStack::Outcome::Closed:
            return q + 1;
          case BracketStack::Outcome::Mismatch:
            return fail(std::string(kBracketMismatch));
          case BracketStack::Outcome::Open:
            break;
        }
        break;
      default:
        break;
    }
    ++q;
  }
  return fail(std::string(kUnclosedBracket));
}

// kStopped when the stop flag ended it.
std::int64_t scanScalarEnd(const char* s, std::int64_t pos, std::int64_t p,
                           std::int64_t end, StopLooks& looks) {
  const auto endsScalar = [&](std::int64_t q) {
    const char c = s[q];
    return c == ',' || c == '}' || c == ']' || isLineBreak(c) ||
           startsComment(s, q, end);
  };
  std::int64_t q = p;
  for (;;) {
    const std::int64_t window = std::min(end, looks.next());
    while (q < window && !endsScalar(q)) ++q;
    if (q < window || q >= end) break;
    if (looks.stopAt(q)) return kStopped;
  }
  while (q > pos && isBlank(s[q - 1])) --q;
  return q;
}

// scanJSONCValueEnd on a clipped range.
Result<std::int64_t> scanValueEnd(const char* s, std::int64_t pos,
                                  std::int64_t end, StopLooks& looks) {
  const std::int64_t p = skipTrivia(s, pos, end, looks);
  if (p < 0) return fail(triviaError(p));
  if (p >= end) return fail(std::string(kNoValue));
  std::int64_t result;
  switch (s[p]) {
    case '"':
      result = findStringEnd(s, p + 1, end, looks);
      if (result == -1) return fail(std::string(kUnclosedString));
      break;
    case '{':
    case '[':
      return scanBracketedEnd(s, p, end, looks);
    default:
      result = scanScalarEnd(s, pos, p, end, looks);
      break;
  }
  if (result == kStopped) return fail(std::string(kReadingStopped));
  return result;
}

// A key as eachProperty reads it: decoded, unless longer than it must be.
// One that is only checked is decoded after all where an error names it.
class PropertyKey {
 public:
  // The error of a key that does not decode.
  static Result<PropertyKey> read(std::string_view token, std::int64_t at,
                                  std::size_t decodeUpTo, StopLooks& looks) {
    PropertyKey key;
    key.token_ = token;
    if (token.size() - 2 <= decodeUpTo) {
      auto decoded = decodeJSONString(token, at);
      if (!decoded) return fail(decoded.error());
      key.text_ = std::move(*decoded);
      return key;
    }
    key.flag_ = looks.flag();
    std::size_t end = 0;
    if (auto checked = checkJSONString(token, end, at, key.flag_); !checked) {
      return fail(checked.error());
    }
    // As decodeJSONString checks it, though a token that the scan ended at
    // its first closing quote always ends there.
    if (end != token.size()) {
      return fail(jsonInvalidCharacterError(
          static_cast<unsigned char>(token[end]), "after top-level value",
          at + static_cast<std::int64_t>(end)));
    }
    key.decoded_ = false;
    return key;
  }

  bool decoded() const { return decoded_; }
  // Empty for a key only checked.
  std::string take() { return std::move(text_); }
  // The whole text, for an error that names the key: the stop error when
  // the flag is set meanwhile.
  Result<std::string> named() const {
    if (decoded_) return text_;
    return decodeJSONStringStart(token_, token_.size() * 3, flag_);
  }

 private:
  std::string_view token_;
  std::string text_;
  bool decoded_ = true;
  const std::atomic<bool>* flag_ = nullptr;
};

// Each property of the object spanning [start, end), in text order, handed
// to take(property, whether its key was decoded) until it returns false; the
// errors of listJSONCObjectProperties, up to where take ended the walk. A key
// whose text between the quotes is longer than decodeUpTo bytes is only checked
// and handed over empty: it decodes to more than decodeUpTo / 6 bytes (an
// escape of six bytes gives one at least), more than any key the caller
// looks for.
template <class Take>
Result<void> eachProperty(std::string_view text, std::int64_t start,
                          std::int64_t end, StopLooks& looks,
                          std::size_t decodeUpTo, Take&& take) {
  if (start < 0 || end > static_cast<std::int64_t>(text.size()) ||
      start >= end || text[start] != '{' || text[end - 1] != '}') {
    return fail(std::string(kBadObjectSpan));
  }
  const char* s = text.data();
  // The closing brace is the bound of every scan inside the object.
  const std::int64_t limit = end - 1;
  std::int64_t p = start + 1;
  for (;;) {
    const std::int64_t k = skipTrivia(s, p, limit, looks);
    if (k < 0) return fail(triviaError(k));
    if (k >= limit) return {};
    if (s[k] != '"') {
      return fail(errorf("JSON object key를 찾지 못했습니다 (offset %d)", {k}));
    }
    const std::int64_t keyEnd = findStringEnd(s, k + 1, limit, looks);
    if (keyEnd == kStopped) return fail(std::string(kReadingStopped));
    if (keyEnd < 0) return fail(std::string(kUnclosedString));
    // Decoded in place so that a bad escape is reported at its offset in the
    // whole text.
    auto key =
        PropertyKey::read(text.substr(k, keyEnd - k), k, decodeUpTo, looks);
    if (!key) return fail(key.error());

    const std::int64_t colon = skipTrivia(s, keyEnd, limit, looks);
    if (colon < 0) return fail(triviaError(colon));
    if (colon >= limit || s[colon] != ':') {
      const auto named = key->named();
      if (!named) return fail(named.error());
      return fail(errorf("JSON object ':'를 찾지 못했습니다: %s", {*named}));
    }
    const std::int64_t valueStart = skipTrivia(s, colon + 1, limit, looks);
    if (valueStart < 0) return fail(triviaError(valueStart));
    auto valueEnd = scanValueEnd(s, valueStart, limit, looks);
    if (!valueEnd) {
      if (valueEnd.error().message() == kReadingStopped) {
        return fail(std::move(valueEnd.error()));
      }
      const auto named = key->named();
      if (!named) return fail(named.error());
      return fail(errorf("JSON property %s: %w", {*named, valueEnd.error()}));
    }
    const std::int64_t after = skipTrivia(s, *valueEnd, limit, looks);
    if (after < 0) return fail(triviaError(after));
    std::int64_t comma = -1;
    if (after < limit && s[after] == ',') {
      comma = after;
      p = after + 1;
    } else {
      p = after;
    }
    const bool decoded = key->decoded();
    if (!take(jsoncObjectProperty{key->take(), k, valueStart, *valueEnd, comma},
              decoded)) {
      return {};
    }
  }
}

}  // namespace

Result<std::int64_t> skipJSONCTrivia(std::string_view text, std::int64_t pos,
                                     std::int64_t end,
                                     const std::atomic<bool>* stop) {
  const Range r = clip(text, pos, end);
  StopLooks looks(stop, r.pos);
  const std::int64_t result = skipTrivia(r.data, r.pos, r.end, looks);
  if (result < 0) return fail(triviaError(result));
  return result;
}

Result<std::int64_t> scanJSONStringEnd(std::string_view text, std::int64_t pos,
                                       std::int64_t end) {
  const Range r = clip(text, pos, end);
  if (r.pos >= r.end || r.data[r.pos] != '"') {
    return fail(std::string(kNoStringStart));
  }
  StopLooks looks(nullptr, r.pos);
  const std::int64_t result = findStringEnd(r.data, r.pos + 1, r.end, looks);
  if (result < 0) return fail(std::string(kUnclosedString));
  return result;
}

Result<std::int64_t> scanJSONCValueEnd(std::string_view text, std::int64_t pos,
                                       std::int64_t end,
                                       const std::atomic<bool>* stop) {
  const Range r = clip(text, pos, end);
  StopLooks looks(stop, r.pos);
  return scanValueEnd(r.data, r.pos, r.end, looks);
}

Result<std::string> decodeJSONStringToken(std::string_view token) {
  return decodeJSONString(token);
}

Result<std::vector<jsoncObjectProperty>> listJSONCObjectProperties(
    std::string_view text, std::int64_t start, std::int64_t end) {
  std::vector<jsoncObjectProperty> properties;
  StopLooks looks(nullptr, start);
  auto listed = eachProperty(text, start, end, looks,
                             std::numeric_limits<std::size_t>::max(),
                             [&](jsoncObjectProperty property, bool) {
                               properties.push_back(std::move(property));
                               return true;
                             });
  if (!listed) return fail(std::move(listed.error()));
  return properties;
}

Result<void> visitJSONCObjectProperties(
    std::string_view text, std::int64_t start, std::int64_t end,
    std::size_t longestKey,
    const std::function<bool(jsoncObjectProperty&&)>& visit,
    const std::atomic<bool>* stop) {
  StopLooks looks(stop, start);
  return eachProperty(text, start, end, looks, longestKey * 6,
                      [&](jsoncObjectProperty property, bool) {
                        return visit(std::move(property));
                      });
}

Result<std::optional<jsoncObjectProperty>> findJSONCObjectProperty(
    std::string_view text, std::int64_t start, std::int64_t end,
    std::string_view key, JSONCMatch match, const std::atomic<bool>* stop) {
  std::optional<jsoncObjectProperty> found;
  StopLooks looks(stop, start);
  auto walked = eachProperty(text, start, end, looks, key.size() * 6,
                             [&](jsoncObjectProperty property, bool decoded) {
                               if (decoded && property.Key == key &&
                                   (match == JSONCMatch::Last || !found)) {
                                 found = std::move(property);
                               }
                               return true;
                             });
  if (!walked) return fail(std::move(walked.error()));
  return found;
}

namespace {

// listJSONCObjectProperties for the object at s[start] with no end given:
// the same loop with the whole text as its bound, ending at the closing
// brace where a key would come. Gives up (-1) on anything that scanning for
// the end first, then listing up to it, could answer otherwise: every
// error, an empty value, and a number or literal holding a bracket or quote
// (a bracket scan counts those, the scalar scan does not).
//
// With a list it lists every property. Without one it lists none and only
// looks for the first property keyed nestedKey, whose value, when an object,
// it lists into listing.Nested.
std::int64_t listInOnePass(std::string_view text, std::int64_t start,
                           std::vector<jsoncObjectProperty>* properties,
                           std::string_view nestedKey,
                           jsoncNestedListing& listing) {
  const char* s = text.data();
  const auto n = std::ssize(text);
  StopLooks looks(nullptr, start);
  std::int64_t p = start + 1;
  for (;;) {
    const std::int64_t k = skipTrivia(s, p, n, looks);
    if (k < 0 || k >= n) return -1;
    if (s[k] == '}') return k + 1;
    if (s[k] != '"') return -1;
    const std::int64_t keyEnd = findStringEnd(s, k + 1, n, looks);
    if (keyEnd < 0) return -1;
    // A key without escapes or control bytes decodes to its own bytes, and
    // only keys that are kept need a string of their own.
    const std::string_view raw = text.substr(k + 1, keyEnd - k - 2);
    const bool plain = std::ranges::none_of(raw, [](char c) {
      return c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    std::string key;
    if (properties != nullptr || !plain) {
      auto decoded = decodeJSONString(text.substr(k, keyEnd - k), k);
      if (!decoded) return -1;
      key = std::move(*decoded);
    }
    const bool nested = properties == nullptr && !listing.Property &&
                        (plain ? raw : std::string_view(key)) == nestedKey;
    const std::int64_t colon = skipTrivia(s, keyEnd, n, looks);
    if (colon < 0 || colon >= n || s[colon] != ':') return -1;
    const std::int64_t valueStart = skipTrivia(s, colon + 1, n, looks);
    if (valueStart < 0 || valueStart >= n) return -1;

    std::int64_t valueEnd;
    const char first = s[valueStart];
    if (first == '"') {
      valueEnd = findStringEnd(s, valueStart + 1, n, looks);
    } else if (first == '{' && nested) {
      listing.Nested.emplace();
      valueEnd = listInOnePass(text, valueStart, &*listing.Nested, {}, listing);
    } else if (first == '{' || first == '[') {
      const auto end = scanBracketedEnd(s, valueStart, n, looks);
      valueEnd = end ? *end : -1;
    } else {
      valueEnd = scanScalarEnd(s, valueStart, valueStart, n, looks);
      const std::string_view scalar =
          text.substr(valueStart, valueEnd - valueStart);
      if (scalar.empty() || scalar.find_first_of("{[\"") != scalar.npos) {
        return -1;
      }
    }
    if (valueEnd < 0) return -1;

    const std::int64_t after = skipTrivia(s, valueEnd, n, looks);
    if (after < 0) return -1;
    std::int64_t comma = -1;
    if (after < n && s[after] == ',') {
      comma = after;
      p = after + 1;
    } else {
      p = after;
    }
    if (properties != nullptr) {
      properties->push_back({std::move(key), k, valueStart, valueEnd, comma});
    } else if (nested) {
      listing.Property = jsoncObjectProperty{std::string(nestedKey), k,
                                             valueStart, valueEnd, comma};
    }
  }
}

}  // namespace

std::optional<jsoncNestedListing> listJSONCObjectInOnePass(
    std::string_view text, std::int64_t start, std::string_view nestedKey) {
  if (start < 0 || start >= std::ssize(text) || text[start] != '{') {
    return std::nullopt;
  }
  jsoncNestedListing listing;
  listing.End = listInOnePass(text, start, nullptr, nestedKey, listing);
  if (listing.End < 0) return std::nullopt;
  return listing;
}

}  // namespace bvl
