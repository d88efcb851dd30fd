#include "core/text/json_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/json_string.h"
#include "core/text/json_validate.h"
#include "core/text/stop_flag.h"

namespace bvl {
namespace {

using ascii::isDigit;

// One open list or object; its children are the slots from first on.
struct Open {
  bool isObject;
  std::size_t first;
};

// The open containers of a walk that builds nothing: there are no slots, so
// only whether each is an object is kept, a bit each, and a text nested a
// hundred million deep costs megabytes, not gigabytes.
class OpenKinds {
 public:
  bool empty() const { return size_ == 0; }
  void push_back(Open open) {
    if (size_ % 64 == 0) words_.push_back(0);
    if (open.isObject) words_.back() |= std::uint64_t{1} << (size_ % 64);
    ++size_;
  }
  Open back() const {
    const std::size_t at = size_ - 1;
    return {((words_[at / 64] >> (at % 64)) & 1) != 0, 0};
  }
  void pop_back() {
    --size_;
    words_.back() &= ~(std::uint64_t{1} << (size_ % 64));
    if (size_ % 64 == 0) words_.pop_back();
  }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

}  // namespace

// The finished children of all open containers share one stack of slots,
// so nesting costs a little heap and no call stack. A slot is a member:
// object children use the key, list children and the top-level value leave
// it empty. A value is read straight into the slot on top; a container
// moves its children out of their slots when it closes. It is a friend of
// JSONValue, so that each value is built where it stays.
//
// Without kBuild it walks the same grammar and builds nothing: the error of
// an invalid text is then the very one parseJSON gives, by construction.
template <bool kBuild>
class JSONTextReader {
 public:
  using Output = std::conditional_t<kBuild, JSONValue, void>;

  explicit JSONTextReader(std::string_view text,
                          const std::atomic<bool>* stop = nullptr)
      : text_(text), looks_(stop, 0) {}

  Result<Output> run() {
    auto result = read();
    if constexpr (!kBuild) {
      // A stopped walk fails wherever it was; its error is only this.
      if (stopped_) return fail(std::string(kReadingStopped));
    }
    return result;
  }

 private:
  using OpenStack = std::conditional_t<kBuild, std::vector<Open>, OpenKinds>;

  Result<Output> read();

  // Moves pos_ past the bytes that pass; a walk does so in windows that end
  // where a look at its stop flag is due, and a stop ends the text there.
  template <class Pass>
  void skipWhile(Pass pass) {
    if constexpr (kBuild) {
      while (pos_ < text_.size() && pass(text_[pos_])) ++pos_;
    } else {
      for (;;) {
        const std::size_t window =
            std::min(text_.size(), static_cast<std::size_t>(looks_.next()));
        while (pos_ < window && pass(text_[pos_])) ++pos_;
        if (pos_ < window || pos_ >= text_.size()) return;
        if (looks_.stopAt(static_cast<std::int64_t>(pos_))) {
          stopped_ = true;
          text_ = text_.substr(0, pos_);
          return;
        }
      }
    }
  }
  // Skips white space; false at the end of the input.
  bool skipSpace() {
    skipWhile([](char c) { return ascii::isJSONWhiteSpace(c); });
    return pos_ < text_.size();
  }
  void skipDigits() {
    skipWhile([](char c) { return isDigit(c); });
  }
  bool atDigit() const { return pos_ < text_.size() && isDigit(text_[pos_]); }
  // The string at pos_, into out; a walk only checks it, keeping nothing
  // however long it is, and looks at its stop flag as it goes.
  Result<void> readString(std::string& out) {
    if constexpr (kBuild) {
      return appendDecodedJSONString(out, text_, pos_);
    } else {
      auto read = checkJSONString(text_, pos_, 0, looks_.flag());
      if (!read && read.error().message() == kReadingStopped) stopped_ = true;
      return read;
    }
  }
  // Each step returns false once it has recorded an error.
  bool failWith(Error error) {
    error_.emplace(std::move(error));
    return false;
  }
  bool invalid(std::string_view context) {
    return failWith(
        jsonInvalidCharacterError(static_cast<unsigned char>(text_[pos_]),
                                  context, static_cast<std::int64_t>(pos_)));
  }
  bool unexpectedEnd() { return failWith(jsonUnexpectedEndError()); }

  // The slot on top, or nothing when only the grammar is checked.
  JSONValue* topSlot() { return kBuild ? &slots_.back().value : nullptr; }
  void openSlot() {
    if constexpr (kBuild) slots_.emplace_back();
  }
  // Where a string's text goes: its slot's key or value, else scratch.
  std::string& keyText() {
    if constexpr (kBuild) return slots_.back().key;
    scratch_.clear();
    return scratch_;
  }
  std::string& stringText(JSONValue* slot) {
    if constexpr (kBuild) return slot->data_.template emplace<std::string>();
    scratch_.clear();
    return scratch_;
  }

  // Opens the slot of the next object member: its key and the colon.
  bool readKey();
  bool readNumber(JSONValue* slot);
  bool readLiteral(JSONValue* slot);
  bool readScalar(JSONValue* slot);
  // Moves the children of the innermost open container into its slot.
  void close(const Open& open);

  std::string_view text_;
  std::size_t pos_ = 0;
  StopLooks looks_;
  bool stopped_ = false;
  std::vector<JSONMember> slots_;
  JSONKeyOrders keyOrders_;
  std::string scratch_;
  std::optional<Error> error_;
};

template <bool kBuild>
bool JSONTextReader<kBuild>::readKey() {
  if (!skipSpace()) return unexpectedEnd();
  if (text_[pos_] != '"') {
    return invalid("looking for beginning of object key string");
  }
  openSlot();
  if (auto read = readString(keyText()); !read) {
    return failWith(std::move(read.error()));
  }
  if (!skipSpace()) return unexpectedEnd();
  if (text_[pos_] != ':') return invalid("after object key");
  ++pos_;
  return true;
}

template <bool kBuild>
bool JSONTextReader<kBuild>::readNumber(JSONValue* slot) {
  const std::size_t start = pos_;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ == text_.size()) return unexpectedEnd();
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (atDigit()) {
    skipDigits();
  } else {
    return invalid("in numeric literal");
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (pos_ == text_.size()) return unexpectedEnd();
    if (!atDigit()) return invalid("after decimal point in numeric literal");
    skipDigits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == text_.size()) return unexpectedEnd();
    if (!atDigit()) return invalid("in exponent of numeric literal");
    skipDigits();
  }
  if constexpr (kBuild) {
    slot->data_.template emplace<JSONValue::NumberText>().text.assign(
        text_.substr(start, pos_ - start));
  }
  return true;
}

template <bool kBuild>
bool JSONTextReader<kBuild>::readLiteral(JSONValue* slot) {
  const char first = text_[pos_];
  const std::string_view word = first == 't'   ? "true"
                                : first == 'f' ? "false"
                                               : "null";
  for (std::size_t k = 1; k < word.size(); ++k) {
    ++pos_;
    if (pos_ == text_.size()) return unexpectedEnd();
    if (text_[pos_] != word[k]) {
      std::string context = "in literal ";
      context.append(word);
      context.append(" (expecting '").push_back(word[k]);
      context.append("')");
      return invalid(context);
    }
  }
  ++pos_;
  if constexpr (kBuild) {
    if (first != 'n') slot->data_.template emplace<bool>(first == 't');
  }
  return true;
}

template <bool kBuild>
bool JSONTextReader<kBuild>::readScalar(JSONValue* slot) {
  const char c = text_[pos_];
  if (c == '"') {
    auto read = readString(stringText(slot));
    return read ? true : failWith(std::move(read.error()));
  }
  if (c == 't' || c == 'f' || c == 'n') return readLiteral(slot);
  if (c == '-' || isDigit(c)) return readNumber(slot);
  return invalid("looking for beginning of value");
}

template <bool kBuild>
void JSONTextReader<kBuild>::close(const Open& open) {
  if constexpr (!kBuild) return;
  const std::span<JSONMember> children =
      std::span<JSONMember>(slots_).subspan(open.first);
  JSONValue& slot = slots_[open.first - 1].value;
  if (open.isObject) {
    slot.data_.emplace<JSONObject>(
        JSONObject::fromMembers(children, keyOrders_));
  } else {
    JSONList& list = slot.data_.emplace<JSONList>();
    list.reserve(children.size());
    for (JSONMember& child : children) list.push_back(std::move(child.value));
  }
  slots_.resize(open.first);
}

template <bool kBuild>
auto JSONTextReader<kBuild>::read() -> Result<Output> {
  OpenStack open;
  if constexpr (kBuild) slots_.reserve(256);
  openSlot();  // the top-level value
  for (;;) {
    if constexpr (!kBuild) {
      if (looks_.stopAt(static_cast<std::int64_t>(pos_))) {
        stopped_ = true;
        return fail(std::string(kReadingStopped));
      }
    }
    // A value starts here, to be read into the slot on top.
    if (!skipSpace()) return fail(jsonUnexpectedEndError());
    const char c = text_[pos_];
    if (c == '[' || c == '{') {
      ++pos_;
      if (!skipSpace()) return fail(jsonUnexpectedEndError());
      if (text_[pos_] == (c == '[' ? ']' : '}')) {
        ++pos_;
        if constexpr (kBuild) {
          if (c == '[') {
            topSlot()->data_.template emplace<JSONList>();
          } else {
            topSlot()->data_.template emplace<JSONObject>();
          }
        }
      } else {
        open.push_back({c == '{', slots_.size()});
        if (c == '[') {
          openSlot();
        } else if (!readKey()) {
          return fail(std::move(*error_));
        }
        continue;
      }
    } else if (!readScalar(topSlot())) {
      return fail(std::move(*error_));
    }

    // The value is complete: close every container that ends right after
    // it, then open the next slot.
    for (;;) {
      if (open.empty()) {
        if (skipSpace()) {
          invalid("after top-level value");
          return fail(std::move(*error_));
        }
        if constexpr (kBuild) {
          return std::move(slots_.front().value);
        } else {
          return {};
        }
      }
      const Open top = open.back();
      if (!skipSpace()) return fail(jsonUnexpectedEndError());
      const char next = text_[pos_];
      if (next == ',') {
        ++pos_;
        if (!top.isObject) {
          openSlot();
        } else if (!readKey()) {
          return fail(std::move(*error_));
        }
        break;
      }
      if (next != (top.isObject ? '}' : ']')) {
        invalid(top.isObject ? "after object key:value pair"
                             : "after array element");
        return fail(std::move(*error_));
      }
      ++pos_;
      close(top);
      open.pop_back();
    }
  }
}

Result<JSONValue> parseJSON(std::string_view text) {
  return JSONTextReader<true>(text).run();
}

Result<void> json_validate_detail::walkJSON(std::string_view text,
                                            const std::atomic<bool>* stop) {
  return JSONTextReader<false>(text, stop).run();
}

}  // namespace bvl
