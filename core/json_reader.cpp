/*
 * Parses JSON text into a JsonValue without recursion. run() keeps open lists and objects on an
 * explicit stack, and keeps finished children and object keys on two shared stacks, so nesting
 * depth costs heap instead of call stack. Scalars go through readScalar to readString, readLiteral
 * or readNumber; each advances pos_ past what it read and reports errors with the offset where it
 * stopped. A complete value may be followed only by white space, a comma or the matching closing
 * bracket.
 */
#include "core/json_reader.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/json_string.h"

namespace bvl {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One open list or object. The finished children of all open containers
// share one stack, and their keys another, so nesting costs a little heap
// and no call stack.
struct Open {
  bool isObject;
  // These are marks into the shared stacks. Closing the container takes everything above them, and
  // in an object the keys and values above them pair one to one.
  std::size_t firstValue;
  std::size_t firstKey;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<JsonValue> run();

 private:
  // Skips white space; false at the end of the input.
  bool skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    return pos_ < text_.size();
  }
  bool atDigit() const { return pos_ < text_.size() && isDigit(text_[pos_]); }
  // Reports the byte at pos_, so it is only called with pos_ inside the text; each caller checks
  // that first.
  Error invalid(std::string_view context) const {
    return jsonInvalidCharacterError(static_cast<unsigned char>(text_[pos_]),
                                     context, static_cast<std::int64_t>(pos_));
  }

  Result<std::string> readString();
  Result<std::string> readKey();
  Result<JsonValue> readNumber();
  Result<JsonValue> readLiteral();
  Result<JsonValue> readScalar();

  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<std::string> Reader::readString() {
  // Find the closing quote first; decoding then reports the first flaw in
  // order, or the missing end when there is none.
  std::size_t end = pos_ + 1;
  while (end < text_.size() && text_[end] != '"') {
    // A backslash skips the byte after it, so an escaped quote does not end the scan. A backslash
    // as the last byte pushes end past the text, which counts as unterminated.
    end += text_[end] == '\\' ? 2 : 1;
  }
  const std::size_t length = end < text_.size() ? end + 1 - pos_ : text_.npos;
  auto decoded = decodeJSONString(text_.substr(pos_, length),
                                  static_cast<std::int64_t>(pos_));
  // pos_ moves only on success, so an error leaves it on the opening quote.
  if (decoded) pos_ = end + 1;
  return decoded;
}

Result<std::string> Reader::readKey() {
  if (!skipSpace()) return fail(jsonUnexpectedEndError());
  if (text_[pos_] != '"') {
    return fail(invalid("looking for beginning of object key string"));
  }
  auto key = readString();
  if (!key) return key;
  if (!skipSpace()) return fail(jsonUnexpectedEndError());
  if (text_[pos_] != ':') return fail(invalid("after object key"));
  ++pos_;
  return key;
}

Result<JsonValue> Reader::readNumber() {
  const std::size_t start = pos_;
  // A leading zero ends the integer part. In "[01]" the number is "0", and the "1" is then refused
  // by run() as invalid after an array element.
  if (text_[pos_] == '-') ++pos_;
  // A lone "-" at the end is an unexpected end, not an invalid character.
  if (pos_ == text_.size()) return fail(jsonUnexpectedEndError());
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (atDigit()) {
    while (atDigit()) ++pos_;
  } else {
    return fail(invalid("in numeric literal"));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ == text_.size()) return fail(jsonUnexpectedEndError());
    if (!atDigit()) {
      return fail(invalid("after decimal point in numeric literal"));
    }
    while (atDigit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == text_.size()) return fail(jsonUnexpectedEndError());
    if (!atDigit()) return fail(invalid("in exponent of numeric literal"));
    while (atDigit()) ++pos_;
  }
  // No conversion happens here; the exact source text is kept, so no precision is lost.
  return JsonValue::numberText(std::string(text_.substr(start, pos_ - start)));
}

Result<JsonValue> Reader::readLiteral() {
  const char first = text_[pos_];
  // Only called with pos_ on t, f or n. "tru" fails as an unexpected end, and "trux" fails on x
  // with the context "in literal true (expecting 'e')".
  const std::string_view word = first == 't'   ? "true"
                                : first == 'f' ? "false"
                                               : "null";
  for (std::size_t k = 1; k < word.size(); ++k) {
    ++pos_;
    if (pos_ == text_.size()) return fail(jsonUnexpectedEndError());
    if (text_[pos_] != word[k]) {
      std::string context = "in literal ";
      context.append(word);
      context.append(" (expecting '").push_back(word[k]);
      context.append("')");
      return fail(invalid(context));
    }
  }
  ++pos_;
  if (first == 'n') return JsonValue();
  return JsonValue(first == 't');
}

Result<JsonValue> Reader::readScalar() {
  const char c = text_[pos_];
  if (c == '"') {
    auto text = readString();
    if (!text) return fail(std::move(text.error()));
    return JsonValue(std::move(*text));
  }
  if (c == 't' || c == 'f' || c == 'n') return readLiteral();
  if (c == '-' || isDigit(c)) return readNumber();
  return fail(invalid("looking for beginning of value"));
}

Result<JsonValue> Reader::run() {
  std::vector<Open> open;
  std::vector<JsonValue> values;
  std::vector<std::string> keys;
  for (;;) {
    // A value starts here.
    if (!skipSpace()) return fail(jsonUnexpectedEndError());
    JsonValue value;
    const char c = text_[pos_];
    if (c == '[' || c == '{') {
      ++pos_;
      if (!skipSpace()) return fail(jsonUnexpectedEndError());
      // An empty container is complete at once. Otherwise it is opened, and for an object its
      // first key is read, before looping back for the first child.
      if (text_[pos_] == (c == '[' ? ']' : '}')) {
        ++pos_;
        value = c == '[' ? JsonValue(JsonList()) : JsonValue(JsonObject());
      } else {
        open.push_back({c == '{', values.size(), keys.size()});
        if (c == '{') {
          auto key = readKey();
          if (!key) return fail(std::move(key.error()));
          keys.push_back(std::move(*key));
        }
        continue;
      }
    } else {
      auto scalar = readScalar();
      if (!scalar) return scalar;
      value = std::move(*scalar);
    }

    // The value is complete: hand it to its container and close every
    // container that ends right after it.
    for (;;) {
      // With nothing open, the value is the whole document, and only white space may follow it.
      if (open.empty()) {
        if (skipSpace()) return fail(invalid("after top-level value"));
        return value;
      }
      const Open top = open.back();
      values.push_back(std::move(value));
      if (!skipSpace()) return fail(jsonUnexpectedEndError());
      const char next = text_[pos_];
      // For "[1,[2]]", 1 is pushed and the comma goes on to read [2]. Its 2 is pushed, and ']'
      // closes the inner list from values[1..]. That list is handed to the outer list, which the
      // last ']' closes. A comma always commits to another member, so "[1,]" fails looking for a
      // value.
      if (next == ',') {
        ++pos_;
        if (top.isObject) {
          auto key = readKey();
          if (!key) return fail(std::move(key.error()));
          keys.push_back(std::move(*key));
        }
        break;
      }
      if (next != (top.isObject ? '}' : ']')) {
        return fail(invalid(top.isObject ? "after object key:value pair"
                                         : "after array element"));
      }
      ++pos_;
      const auto children = values.begin() + top.firstValue;
      if (top.isObject) {
        std::vector<JsonMember> members;
        members.reserve(values.size() - top.firstValue);
        auto key = keys.begin() + top.firstKey;
        for (auto child = children; child != values.end(); ++child, ++key) {
          members.push_back({std::move(*key), std::move(*child)});
        }
        keys.resize(top.firstKey);
        // JsonObject sorts the members and keeps the last of duplicate keys.
        value = JsonObject(std::move(members));
      } else {
        value = JsonList(std::make_move_iterator(children),
                         std::make_move_iterator(values.end()));
      }
      values.resize(top.firstValue);
      open.pop_back();
    }
  }
}

}  // namespace

Result<JsonValue> parseJSON(std::string_view text) {
  return Reader(text).run();
}

}  // namespace bvl
