// Byte-offset scanning of JSON with comments (line and block comments,
// trailing commas). Callers splice the raw text at these offsets, so every
// byte outside the part they change is kept, comments and layout included.
// The scanner only finds spans; whether the text is valid JSON is decided by
// normalising and parsing it.
//
// Every routine takes the whole text and a half-open range [pos, end) of it,
// and never reads at or past end, not even to look ahead: a comment, string
// or bracket that would close only at or after end is unterminated.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/error.h"

namespace bvl {

// One property of a JSONC object, as offsets into the whole text.
struct jsoncObjectProperty {
  // Decoded: quotes removed, escapes resolved.
  std::string Key;
  // The key's opening quote.
  std::int64_t PropertyStart;
  // The value's first byte, after the trivia that follows the colon.
  std::int64_t ValueStart;
  // Just past the value; blanks at the end of a scalar are not part of it.
  std::int64_t ValueEnd;
  // The comma after the value and its trivia, or -1 when there is none.
  std::int64_t CommaAfterValue;

  friend bool operator==(const jsoncObjectProperty&,
                         const jsoncObjectProperty&) = default;
};

// The routines that take a stop flag end with the error kReadingStopped
// (core/text/stop_flag.h) once they see it set; they look every MiB or so.

// The first offset at or after pos that is not whitespace or a comment, or
// end when only those remain.
Result<std::int64_t> skipJSONCTrivia(std::string_view text, std::int64_t pos,
                                     std::int64_t end,
                                     const std::atomic<bool>* stop = nullptr);

// pos holds a string's opening quote; returns the offset past its closing
// quote. Escapes are followed but not checked.
Result<std::int64_t> scanJSONStringEnd(std::string_view text, std::int64_t pos,
                                       std::int64_t end);

// Skips trivia from pos and returns the offset just past the one value
// (string, object, array or scalar) that follows.
Result<std::int64_t> scanJSONCValueEnd(std::string_view text, std::int64_t pos,
                                       std::int64_t end,
                                       const std::atomic<bool>* stop = nullptr);

// The content of one JSON string token given with both quotes.
Result<std::string> decodeJSONStringToken(std::string_view token);

// The properties of the object spanning [start, end), from its opening brace
// to just past its closing one, in text order; nested objects' properties are
// not listed and repeated keys are listed each time.
Result<std::vector<jsoncObjectProperty>> listJSONCObjectProperties(
    std::string_view text, std::int64_t start, std::int64_t end);

// Each property of that object, in text order, handed to visit until it
// returns false, with the listing's errors up to there; nothing is kept. A
// key too long to decode to longestKey bytes or fewer is checked but not
// decoded, and handed over empty.
Result<void> visitJSONCObjectProperties(
    std::string_view text, std::int64_t start, std::int64_t end,
    std::size_t longestKey,
    const std::function<bool(jsoncObjectProperty&&)>& visit,
    const std::atomic<bool>* stop = nullptr);

// Which of the properties with one key a search answers with: the first, as
// a search of the listing finds it, or the last, whose value a parsed object
// keeps.
enum class JSONCMatch { First, Last };

// The property keyed key of that object, or none, with the errors the
// listing gives for the whole object, but without a list: an object of
// millions of small members costs no memory, and a key far longer than the
// one looked for is checked without being decoded.
Result<std::optional<jsoncObjectProperty>> findJSONCObjectProperty(
    std::string_view text, std::int64_t start, std::int64_t end,
    std::string_view key, JSONCMatch match,
    const std::atomic<bool>* stop = nullptr);

// The end of the object at text[start], its first property keyed
// nestedKey and, when that property's value is an object, the properties of
// that object, all in one pass.
struct jsoncNestedListing {
  // Just past the closing brace.
  std::int64_t End = -1;
  std::optional<jsoncObjectProperty> Property;
  std::optional<std::vector<jsoncObjectProperty>> Nested;
};

// What scanJSONCValueEnd(text, start, text.size()), then
// listJSONCObjectProperties up to that end, and the same listing of the
// nested object would give, found in one pass instead of three and without
// a list of the outer properties. It gives up (nullopt) wherever those
// could fail or answer otherwise; its callers then ask them, so that their
// answers and errors stay the only ones.
std::optional<jsoncNestedListing> listJSONCObjectInOnePass(
    std::string_view text, std::int64_t start, std::string_view nestedKey);

}  // namespace bvl
