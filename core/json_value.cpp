/*
 * Implements JsonValue and JsonObject. Objects keep their members sorted by key with no
 * duplicates, and find, set and erase rely on that for binary search. Copying and destroying deep
 * trees avoid recursion: the copy constructor fills placeholder children from a work list, and the
 * destructor defers nested non-empty containers to a pending list. Numbers are held as their text.
 */
#include "core/json_value.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace bvl {
namespace {

bool isContainer(const JsonValue& value) {
  return value.list() != nullptr || value.object() != nullptr;
}

bool isNonEmptyContainer(const JsonValue& value) {
  if (const JsonList* list = value.list()) return !list->empty();
  if (const JsonObject* object = value.object()) return !object->empty();
  return false;
}

bool keyLess(const JsonMember& member, std::string_view key) {
  return std::string_view(member.key) < key;
}

}  // namespace

bool jsonKeysMatchFolded(std::string_view a, std::string_view b) {
  // Only ASCII letters fold: every key this program reads by name is ASCII.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Strings of different length never match: "Name" and "NAME" match, but "Name" and "Names" do
  // not.
  return std::ranges::equal(a, b, {}, lower, lower);
}

JsonObject::JsonObject(std::vector<JsonMember> members)
    : members_(std::move(members)) {
  const auto byKey = [](const JsonMember& a, const JsonMember& b) {
    return a.key < b.key;
  };
  // The stable sort keeps equal keys in document order, so the loop below keeps the last one:
  // {"a":1,"a":2} keeps a = 2.
  if (!std::ranges::is_sorted(members_, byKey)) {
    std::ranges::stable_sort(members_, byKey);
  }
  // Of each run of equal keys the last came last in the document.
  auto out = members_.begin();
  for (auto it = members_.begin(); it != members_.end();) {
    auto last = it;
    while (std::next(last) != members_.end() &&
           std::next(last)->key == it->key) {
      ++last;
    }
    // Compacts in place: out trails it, and a member moves only after an earlier duplicate has
    // left a gap.
    if (out != last) *out = std::move(*last);
    ++out;
    it = std::next(last);
  }
  members_.erase(out, members_.end());
}

const JsonValue* JsonObject::find(std::string_view key) const {
  const auto it =
      std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(std::as_const(*this).find(key));
}

const JsonValue* JsonObject::findFolded(std::string_view key) const {
  if (const JsonValue* exact = find(key)) return exact;
  // Without an exact match, the last folded match in key order wins. "NAME" and "Name" both fold
  // to "name", and "NAME" sorts first, so "Name" is returned.
  const JsonValue* found = nullptr;
  for (const JsonMember& member : members_) {
    if (jsonKeysMatchFolded(member.key, key)) found = &member.value;
  }
  return found;
}

JsonValue& JsonObject::set(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(),
                             std::string_view(key), keyLess);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    // Inserting at the lower bound keeps members sorted, and an existing key is overwritten, so
    // keys stay unique.
    it = members_.insert(it, JsonMember{std::move(key), std::move(value)});
  }
  return it->value;
}

bool JsonObject::erase(std::string_view key) {
  const auto it =
      std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

JsonValue JsonValue::numberText(std::string text) {
  JsonValue value;
  value.data_ = NumberText{std::move(text)};
  return value;
}

JsonValue JsonValue::integer(std::int64_t value) {
  // 24 bytes hold any int64, whose longest form, "-9223372036854775808", has 20 characters.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return numberText(std::string(digits, end));
}

const std::string* JsonValue::number() const {
  const NumberText* number = std::get_if<NumberText>(&data_);
  return number != nullptr ? &number->text : nullptr;
}

JsonValue::JsonValue(const JsonValue& other) {
  // Each container is copied with placeholder children, which are filled in
  // later from the work list; the placeholders never move once made.
  struct Task {
    const JsonValue* from;
    JsonValue* to;
  };
  std::vector<Task> tasks;
  Task task{&other, this};
  for (;;) {
    if (const JsonList* list = task.from->list()) {
      // The list is sized once and never resized, so the child pointers queued below stay valid
      // until they are filled.
      task.to->data_ = JsonList(list->size());
      JsonList& copy = *task.to->list();
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (isContainer((*list)[i])) {
          tasks.push_back({&(*list)[i], &copy[i]});
        } else {
          copy[i].data_ = (*list)[i].data_;
        }
      }
    } else if (const JsonObject* object = task.from->object()) {
      JsonObject copy;
      copy.members_.reserve(object->size());
      for (const JsonMember& member : object->members_) {
        copy.members_.push_back({member.key, JsonValue()});
        if (!isContainer(member.value)) {
          copy.members_.back().value.data_ = member.value.data_;
        }
      }
      task.to->data_ = std::move(copy);
      // Child addresses are taken after the copy is moved into place, so they point at the members
      // that remain.
      std::span<JsonMember> members = task.to->object()->members();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (isContainer(object->members_[i].value)) {
          tasks.push_back({&object->members_[i].value, &members[i].value});
        }
      }
    } else {
      task.to->data_ = task.from->data_;
    }
    if (tasks.empty()) break;
    task = tasks.back();
    tasks.pop_back();
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *this = JsonValue(other);
  return *this;
}

JsonValue::~JsonValue() {
  // Without a non-empty nested container, normal destruction goes at most one level deep.
  if (!hasNestedContainer()) return;
  std::vector<JsonValue> pending;
  detachNested(pending);
  // Each popped value gives up its own nested containers before it is destroyed at the end of the
  // iteration, so no destructor recurses.
  while (!pending.empty()) {
    JsonValue value = std::move(pending.back());
    pending.pop_back();
    value.detachNested(pending);
  }
}

bool JsonValue::hasNestedContainer() const {
  if (const JsonList* children = list()) {
    return std::ranges::any_of(*children, isNonEmptyContainer);
  }
  if (const JsonObject* members = object()) {
    return std::ranges::any_of(members->members(), isNonEmptyContainer,
                               &JsonMember::value);
  }
  return false;
}

void JsonValue::detachNested(std::vector<JsonValue>& pending) {
  if (JsonList* children = list()) {
    for (JsonValue& child : *children) {
      // Scalars and empty containers are destroyed by clear() with no deep recursion.
      if (isNonEmptyContainer(child)) pending.push_back(std::move(child));
    }
    children->clear();
  } else if (JsonObject* members = object()) {
    for (JsonMember& member : members->members()) {
      if (isNonEmptyContainer(member.value)) {
        pending.push_back(std::move(member.value));
      }
    }
    members->clear();
  }
}

}  // namespace bvl
