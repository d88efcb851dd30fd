#include "core/text/jsonc_scanner.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/text/ascii.h"
#include "core/text/json_string.h"
#include "core/text/jsonc_blocks.h"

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

// Offset of the first CR or LF in [pos, end), or end.
std::int64_t findLineBreak(const char* s, std::int64_t pos, std::int64_t end) {
  while (pos < end && !isLineBreak(s[pos])) ++pos;
  return pos;
}

// Offset just past the "*/" that closes a block comment whose body starts at
// pos, or -1 when it does not close before end.
std::int64_t findBlockCommentEnd(const char* s, std::int64_t pos,
                                 std::int64_t end) {
  while (pos + 1 < end) {
    // Only a star with a byte after it, before end, can close the comment.
    const void* star =
        std::memchr(s + pos, '*', static_cast<std::size_t>(end - 1 - pos));
    if (star == nullptr) return -1;
    pos = static_cast<const char*>(star) - s;
    if (s[pos + 1] == '/') return pos + 2;
    ++pos;
  }
  return -1;
}

// skipJSONCTrivia on a clipped range; -1 for an unclosed block comment.
std::int64_t skipTrivia(const char* s, std::int64_t pos, std::int64_t end) {
  while (pos < end) {
    const char c = s[pos];
    if (ascii::isJSONWhiteSpace(c)) {
      ++pos;
    } else if (c == '/' && pos + 1 < end && s[pos + 1] == '/') {
      pos = findLineBreak(s, pos + 2, end);
    } else if (c == '/' && pos + 1 < end && s[pos + 1] == '*') {
      pos = findBlockCommentEnd(s, pos + 2, end);
      if (pos < 0) return -1;
    } else {
      break;
    }
  }
  return pos;
}

// Offset just past the closing quote of a string whose body starts at pos, or
// -1 when it does not close before end.
std::int64_t findStringEnd(const char* s, std::int64_t pos, std::int64_t end) {
  while (pos < end) {
    const char c = s[pos];
    if (c == '"') return pos + 1;
    // A backslash takes the next byte with it, whatever that is.
    pos += c == '\\' ? 2 : 1;
  }
  return -1;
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
                                      std::int64_t end) {
  BracketStack stack(s[p]);
  bool inString = false;
  std::int64_t q = p + 1;
  while (q < end) {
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
          q = findLineBreak(s, q + 2, end);
          continue;
        }
        if (q + 1 < end && s[q + 1] == '*') {
          q = findBlockCommentEnd(s, q + 2, end);
          if (q < 0) return fail(std::string(kUnclosedBracket));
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

std::int64_t scanScalarEnd(const char* s, std::int64_t pos, std::int64_t p,
                           std::int64_t end) {
  std::int64_t q = p;
  while (q < end) {
    const char c = s[q];
    if (c == ',' || c == '}' || c == ']' || isLineBreak(c)) break;
    if (startsComment(s, q, end)) break;
    ++q;
  }
  while (q > pos && isBlank(s[q - 1])) --q;
  return q;
}

}  // namespace

Result<std::int64_t> skipJSONCTrivia(std::string_view text, std::int64_t pos,
                                     std::int64_t end) {
  const Range r = clip(text, pos, end);
  const std::int64_t result = skipTrivia(r.data, r.pos, r.end);
  if (result < 0) return fail(std::string(kUnclosedBlockComment));
  return result;
}

Result<std::int64_t> scanJSONStringEnd(std::string_view text, std::int64_t pos,
                                       std::int64_t end) {
  const Range r = clip(text, pos, end);
  if (r.pos >= r.end || r.data[r.pos] != '"') {
    return fail(std::string(kNoStringStart));
  }
  const std::int64_t result = findStringEnd(r.data, r.pos + 1, r.end);
  if (result < 0) return fail(std::string(kUnclosedString));
  return result;
}

Result<std::int64_t> scanJSONCValueEnd(std::string_view text, std::int64_t pos,
                                       std::int64_t end) {
  const Range r = clip(text, pos, end);
  const std::int64_t p = skipTrivia(r.data, r.pos, r.end);
  if (p < 0) return fail(std::string(kUnclosedBlockComment));
  if (p >= r.end) return fail(std::string(kNoValue));
  switch (r.data[p]) {
    case '"': {
      const std::int64_t result = findStringEnd(r.data, p + 1, r.end);
      if (result < 0) return fail(std::string(kUnclosedString));
      return result;
    }
    case '{':
    case '[':
      return scanBracketedEnd(r.data, p, r.end);
    default:
      return scanScalarEnd(r.data, r.pos, p, r.end);
  }
}

Result<std::string> decodeJSONStringToken(std::string_view token) {
  return decodeJSONString(token);
}

Result<std::vector<jsoncObjectProperty>> listJSONCObjectProperties(
    std::string_view text, std::int64_t start, std::int64_t end) {
  if (start < 0 || end > static_cast<std::int64_t>(text.size()) ||
      start >= end || text[start] != '{' || text[end - 1] != '}') {
    return fail(std::string(kBadObjectSpan));
  }
  const char* s = text.data();
  // The closing brace is the bound of every scan inside the object.
  const std::int64_t limit = end - 1;
  std::vector<jsoncObjectProperty> properties;
  std::int64_t p = start + 1;
  for (;;) {
    const std::int64_t k = skipTrivia(s, p, limit);
    if (k < 0) return fail(std::string(kUnclosedBlockComment));
    if (k >= limit) return properties;
    if (s[k] != '"') {
      return fail(errorf("JSON object key를 찾지 못했습니다 (offset %d)", {k}));
    }
    const std::int64_t keyEnd = findStringEnd(s, k + 1, limit);
    if (keyEnd < 0) return fail(std::string(kUnclosedString));
    // Decoded in place so that a bad escape is reported at its offset in the
    // whole text.
    auto key = decodeJSONString(text.substr(k, keyEnd - k), k);
    if (!key) return fail(key.error());

    const std::int64_t colon = skipTrivia(s, keyEnd, limit);
    if (colon < 0) return fail(std::string(kUnclosedBlockComment));
    if (colon >= limit || s[colon] != ':') {
      return fail(errorf("JSON object ':'를 찾지 못했습니다: %s", {*key}));
    }
    const std::int64_t valueStart = skipTrivia(s, colon + 1, limit);
    if (valueStart < 0) return fail(std::string(kUnclosedBlockComment));
    auto valueEnd = scanJSONCValueEnd(text, valueStart, limit);
    if (!valueEnd) {
      return fail(errorf("JSON property %s: %w", {*key, valueEnd.error()}));
    }
    const std::int64_t after = skipTrivia(s, *valueEnd, limit);
    if (after < 0) return fail(std::string(kUnclosedBlockComment));
    std::int64_t comma = -1;
    if (after < limit && s[after] == ',') {
      comma = after;
      p = after + 1;
    } else {
      p = after;
    }
    properties.push_back({std::move(*key), k, valueStart, *valueEnd, comma});
  }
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
  std::int64_t p = start + 1;
  for (;;) {
    const std::int64_t k = skipTrivia(s, p, n);
    if (k < 0 || k >= n) return -1;
    if (s[k] == '}') return k + 1;
    if (s[k] != '"') return -1;
    const std::int64_t keyEnd = findStringEnd(s, k + 1, n);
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
    const std::int64_t colon = skipTrivia(s, keyEnd, n);
    if (colon < 0 || colon >= n || s[colon] != ':') return -1;
    const std::int64_t valueStart = skipTrivia(s, colon + 1, n);
    if (valueStart < 0 || valueStart >= n) return -1;

    std::int64_t valueEnd;
    const char first = s[valueStart];
    if (first == '"') {
      valueEnd = findStringEnd(s, valueStart + 1, n);
    } else if (first == '{' && nested) {
      listing.Nested.emplace();
      valueEnd = listInOnePass(text, valueStart, &*listing.Nested, {}, listing);
    } else if (first == '{' || first == '[') {
      const auto end = scanBracketedEnd(s, valueStart, n);
      valueEnd = end ? *end : -1;
    } else {
      valueEnd = scanScalarEnd(s, valueStart, valueStart, n);
      const std::string_view scalar =
          text.substr(valueStart, valueEnd - valueStart);
      if (scalar.empty() || scalar.find_first_of("{[\"") != scalar.npos) {
        return -1;
      }
    }
    if (valueEnd < 0) return -1;

    const std::int64_t after = skipTrivia(s, valueEnd, n);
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
