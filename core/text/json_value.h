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

#include "core/text/error.h"

namespace bvl {

class JSONValue;
struct JSONMember;
class JSONKeyOrders;

using JSONList = std::vector<JSONValue>;

// The members of an object, sorted by key and unique.
class JSONObject {
 public:
  JSONObject() = default;
  // Takes members in document order; when a key repeats, its last value
  // wins.
  explicit JSONObject(std::vector<JSONMember> members);
  // As above, moving the members out of the span. orders remembers how
  // earlier objects' keys sorted, so a document whose objects repeat their
  // key order is not sorted again and again.
  static JSONObject fromMembers(std::span<JSONMember> members,
                                JSONKeyOrders& orders);

  // Defined below JSONMember, which must be complete for them.
  std::size_t size() const;
  bool empty() const;
  std::span<const JSONMember> members() const;
  std::span<JSONMember> members();

  // The member whose key equals key byte for byte, or null.
  const JSONValue* find(std::string_view key) const;
  JSONValue* find(std::string_view key);
  // As find; when no key is equal, a key that matches without regard to
  // letter case, as records read from JSON are matched to their fields.
  // When several keys match that way, the last in key order wins, as if the
  // members had been assigned in that order.
  const JSONValue* findFolded(std::string_view key) const;

  // Adds the member or replaces the value of the member with that key.
  JSONValue& set(std::string key, JSONValue value);
  // Returns whether a member was removed.
  bool erase(std::string_view key);
  void clear();

 private:
  friend class JSONValue;  // copies members that are already in order
  std::vector<JSONMember> members_;
};

// The orders that sorted the keys of earlier objects, one per member count.
// Objects of one document mostly repeat a few key orders; a remembered order
// is used only after checking that it sorts the new keys.
class JSONKeyOrders {
 private:
  friend class JSONObject;
  std::vector<std::vector<std::size_t>> bySize_;
};

// The one definition of "the same key without regard to letter case".
bool jsonKeysMatchFolded(std::string_view a, std::string_view b);

class JSONValue {
 public:
  enum class Kind { Null, Boolean, Number, Double, Text, List, Object };

  JSONValue() = default;
  JSONValue(std::nullptr_t) {}
  JSONValue(bool value) : data_(value) {}
  JSONValue(double value) : data_(value) {}
  JSONValue(std::string text) : data_(std::move(text)) {}
  JSONValue(std::string_view text) : data_(std::string(text)) {}
  JSONValue(const char* text) : data_(std::string(text)) {}
  JSONValue(JSONList list) : data_(std::move(list)) {}
  JSONValue(JSONObject object);
  // An integer would otherwise convert to bool or double silently; integer()
  // says which is meant. (bool itself takes the constructor above.)
  template <std::integral I>
  JSONValue(I) = delete;

  // A number written as text, which must be a valid JSON number; the writer
  // copies it as it is.
  static JSONValue numberText(std::string text);
  // An integer kept exactly (a double would lose digits past 2^53).
  static JSONValue integer(std::int64_t value);

  JSONValue(const JSONValue& other);
  JSONValue(JSONValue&& other) noexcept = default;
  JSONValue& operator=(const JSONValue& other);
  JSONValue& operator=(JSONValue&& other) noexcept = default;
  ~JSONValue();  // defined below JSONMember

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // Each accessor gives the value when it is of that kind, else null.
  const bool* boolean() const { return std::get_if<bool>(&data_); }
  const std::string* number() const;  // the source text of a Number
  const double* doubleValue() const { return std::get_if<double>(&data_); }
  const std::string* text() const { return std::get_if<std::string>(&data_); }
  const JSONList* list() const { return std::get_if<JSONList>(&data_); }
  JSONList* list() { return std::get_if<JSONList>(&data_); }
  const JSONObject* object() const { return std::get_if<JSONObject>(&data_); }
  JSONObject* object() { return std::get_if<JSONObject>(&data_); }

 private:
  struct NumberText {
    std::string text;
  };
  // The order matches Kind.
  using Data = std::variant<std::nullptr_t, bool, NumberText, double,
                            std::string, JSONList, JSONObject>;

  // Empties every container below this one, deepest first, so that
  // destroying it then recurses no further than its children.
  void releaseNested();

  // Builds values in place (its other instance only checks the grammar).
  template <bool>
  friend class JSONTextReader;
  Data data_;
};

struct JSONMember {
  std::string key;
  JSONValue value;
};

inline std::size_t JSONObject::size() const { return members_.size(); }
inline bool JSONObject::empty() const { return members_.empty(); }
inline std::span<const JSONMember> JSONObject::members() const {
  return members_;
}
inline std::span<JSONMember> JSONObject::members() { return members_; }
inline void JSONObject::clear() { members_.clear(); }

inline JSONValue::JSONValue(JSONObject object) : data_(std::move(object)) {}

// Inline so that destroying a leaf, the common case, costs only this test.
inline JSONValue::~JSONValue() {
  if (const JSONList* children = list()) {
    if (!children->empty()) releaseNested();
  } else if (const JSONObject* members = object()) {
    if (!members->empty()) releaseNested();
  }
}

// The error for a value that had to be an object: "<what> is a string, not
// an object" and so on.
Error notAnObject(std::string_view what, const JSONValue& value);

}  // namespace bvl
