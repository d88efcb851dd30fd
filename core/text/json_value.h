// A JSON document as a value tree. Numbers read from a document keep their
// source text so that writing them back changes nothing; numbers the program
// sets are doubles. Objects keep one member per key, in ascending byte order
// of the keys, which is also the order the writer puts them in.
//
// Copying and destroying never recurse per nesting level, so a deeply nested
// document read from disk cannot exhaust the stack.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace bvl {

class JsonValue;
struct JsonMember;
class JsonKeyOrders;

using JsonList = std::vector<JsonValue>;

// The members of an object, sorted by key and unique.
class JsonObject {
 public:
  JsonObject() = default;
  // Takes members in document order; when a key repeats, its last value
  // wins.
  explicit JsonObject(std::vector<JsonMember> members);
  // As above, moving the members out of the span. orders remembers how
  // earlier objects' keys sorted, so a document whose objects repeat their
  // key order is not sorted again and again.
  static JsonObject fromMembers(std::span<JsonMember> members,
                                JsonKeyOrders& orders);

  // Defined below JsonMember, which must be complete for them.
  std::size_t size() const;
  bool empty() const;
  std::span<const JsonMember> members() const;
  std::span<JsonMember> members();

  // The member whose key equals key byte for byte, or null.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // As find; when no key is equal, a key that matches without regard to
  // letter case, as records read from JSON are matched to their fields.
  // When several keys match that way, the last in key order wins, as if the
  // members had been assigned in that order.
  const JsonValue* findFolded(std::string_view key) const;

  // Adds the member or replaces the value of the member with that key.
  JsonValue& set(std::string key, JsonValue value);
  // Returns whether a member was removed.
  bool erase(std::string_view key);
  void clear();

 private:
  friend class JsonValue;  // copies members that are already in order
  std::vector<JsonMember> members_;
};

// The orders that sorted the keys of earlier objects, one per member count.
// Objects of one document mostly repeat a few key orders; a remembered order
// is used only after checking that it sorts the new keys.
class JsonKeyOrders {
 private:
  friend class JsonObject;
  std::vector<std::vector<std::size_t>> bySize_;
};

// The one definition of "the same key without regard to letter case".
bool jsonKeysMatchFolded(std::string_view a, std::string_view b);

class JsonValue {
 public:
  enum class Kind { Null, Boolean, Number, Double, Text, List, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool value) : data_(value) {}
  JsonValue(double value) : data_(value) {}
  JsonValue(std::string text) : data_(std::move(text)) {}
  JsonValue(std::string_view text) : data_(std::string(text)) {}
  JsonValue(const char* text) : data_(std::string(text)) {}
  JsonValue(JsonList list) : data_(std::move(list)) {}
  JsonValue(JsonObject object);
  // An integer would otherwise convert to bool or double silently; integer()
  // says which is meant. (bool itself takes the constructor above.)
  template <std::integral I>
  JsonValue(I) = delete;

  // A number written as text, which must be a valid JSON number; the writer
  // copies it as it is.
  static JsonValue numberText(std::string text);
  // An integer kept exactly (a double would lose digits past 2^53).
  static JsonValue integer(std::int64_t value);

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept = default;
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept = default;
  ~JsonValue();  // defined below JsonMember

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // Each accessor gives the value when it is of that kind, else null.
  const bool* boolean() const { return std::get_if<bool>(&data_); }
  const std::string* number() const;  // the source text of a Number
  const double* doubleValue() const { return std::get_if<double>(&data_); }
  const std::string* text() const { return std::get_if<std::string>(&data_); }
  const JsonList* list() const { return std::get_if<JsonList>(&data_); }
  JsonList* list() { return std::get_if<JsonList>(&data_); }
  const JsonObject* object() const { return std::get_if<JsonObject>(&data_); }
  JsonObject* object() { return std::get_if<JsonObject>(&data_); }

 private:
  struct NumberText {
    std::string text;
  };
  // The order matches Kind.
  using Data = std::variant<std::nullptr_t, bool, NumberText, double,
                            std::string, JsonList, JsonObject>;

  // Empties every container below this one, deepest first, so that
  // destroying it then recurses no further than its children.
  void releaseNested();

  // Builds values in place (its other instance only checks the grammar).
  template <bool>
  friend class JsonTextReader;
  Data data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

inline std::size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::span<const JsonMember> JsonObject::members() const {
  return members_;
}
inline std::span<JsonMember> JsonObject::members() { return members_; }
inline void JsonObject::clear() { members_.clear(); }

inline JsonValue::JsonValue(JsonObject object) : data_(std::move(object)) {}

// Inline so that destroying a leaf, the common case, costs only this test.
inline JsonValue::~JsonValue() {
  if (const JsonList* children = list()) {
    if (!children->empty()) releaseNested();
  } else if (const JsonObject* members = object()) {
    if (!members->empty()) releaseNested();
  }
}

}  // namespace bvl
