#include "core/text/json_value.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <utility>

namespace bvl {
namespace {

bool isContainer(const JSONValue& value) {
  return value.list() != nullptr || value.object() != nullptr;
}

bool isNonEmptyContainer(const JSONValue& value) {
  if (const JSONList* list = value.list()) return !list->empty();
  if (const JSONObject* object = value.object()) return !object->empty();
  return false;
}

bool keyLess(const JSONMember& member, std::string_view key) {
  return std::string_view(member.key) < key;
}

// Byte order, as std::string compares; keys of one object mostly differ in
// their first bytes, so a plain loop beats a call to memcmp.
int compareKeys(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i])
                 ? -1
                 : 1;
    }
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool strictlyAscending(std::span<const JSONMember> members) {
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (compareKeys(members[i - 1].key, members[i].key) >= 0) return false;
  }
  return true;
}

// Whether order lists positions of members whose keys strictly ascend; then
// it names each member once, as the keys along it are all different.
bool sortsStrictly(std::span<const JSONMember> members,
                   std::span<const std::size_t> order) {
  if (order.size() != members.size()) return false;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] >= members.size()) return false;
    if (k > 0 &&
        compareKeys(members[order[k - 1]].key, members[order[k]].key) >= 0) {
      return false;
    }
  }
  return true;
}

// Sorts order, a permutation of the members' positions, by key; equal keys
// by position, so the last of a run of equal keys is the last in document
// order.
void sortPositions(std::span<const JSONMember> members,
                   std::span<std::size_t> order) {
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const int c = compareKeys(members[a].key, members[b].key);
    return c < 0 || (c == 0 && a < b);
  });
}

// Moves the members into out in the order given, the last of equal keys
// winning; unique says the order is known to hold no equal keys.
void moveInOrder(std::span<JSONMember> members,
                 std::span<const std::size_t> order, bool unique,
                 std::vector<JSONMember>& out) {
  out.reserve(out.size() + order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    JSONMember& member = members[order[k]];
    if (!unique && k + 1 < order.size() &&
        member.key == members[order[k + 1]].key) {
      continue;
    }
    out.push_back(std::move(member));
  }
}

void moveSorted(std::span<JSONMember> members, std::vector<JSONMember>& out) {
  std::vector<std::size_t> order(members.size());
  sortPositions(members, order);
  moveInOrder(members, order, false, out);
}

// The next child at or after next that is a container with children, with
// next moved past it; null when there is none.
JSONValue* nextNestedContainer(JSONValue& value, std::size_t& next) {
  if (JSONList* children = value.list()) {
    while (next < children->size()) {
      JSONValue& child = (*children)[next++];
      if (isNonEmptyContainer(child)) return &child;
    }
  } else if (JSONObject* object = value.object()) {
    const std::span<JSONMember> members = object->members();
    while (next < members.size()) {
      JSONValue& child = members[next++].value;
      if (isNonEmptyContainer(child)) return &child;
    }
  }
  return nullptr;
}

}  // namespace

bool jsonKeysMatchFolded(std::string_view a, std::string_view b) {
  // Only ASCII letters fold: every key this program reads by name is ASCII.
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, {}, lower, lower);
}

JSONObject::JSONObject(std::vector<JSONMember> members) {
  if (strictlyAscending(members)) {
    members_ = std::move(members);
  } else {
    moveSorted(members, members_);
  }
}

JSONObject JSONObject::fromMembers(std::span<JSONMember> members,
                                   JSONKeyOrders& orders) {
  // Past this size an object is rare enough to sort without remembering.
  constexpr std::size_t kRemembered = 64;
  JSONObject object;
  const std::size_t n = members.size();
  if (n > kRemembered) {
    if (strictlyAscending(members)) {
      object.members_.reserve(n);
      for (JSONMember& member : members) {
        object.members_.push_back(std::move(member));
      }
    } else {
      moveSorted(members, object.members_);
    }
    return object;
  }
  if (orders.bySize_.size() <= n) orders.bySize_.resize(n + 1);
  std::vector<std::size_t>& order = orders.bySize_[n];
  const bool unique = sortsStrictly(members, order);
  if (!unique) {
    order.resize(n);
    sortPositions(members, order);
  }
  moveInOrder(members, order, unique, object.members_);
  return object;
}

const JSONValue* JSONObject::find(std::string_view key) const {
  const auto it =
      std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

JSONValue* JSONObject::find(std::string_view key) {
  return const_cast<JSONValue*>(std::as_const(*this).find(key));
}

const JSONValue* JSONObject::findFolded(std::string_view key) const {
  if (const JSONValue* exact = find(key)) return exact;
  const JSONValue* found = nullptr;
  for (const JSONMember& member : members_) {
    if (jsonKeysMatchFolded(member.key, key)) found = &member.value;
  }
  return found;
}

JSONValue& JSONObject::set(std::string key, JSONValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(),
                             std::string_view(key), keyLess);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    it = members_.insert(it, JSONMember{std::move(key), std::move(value)});
  }
  return it->value;
}

bool JSONObject::erase(std::string_view key) {
  const auto it =
      std::lower_bound(members_.begin(), members_.end(), key, keyLess);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

JSONValue JSONValue::numberText(std::string text) {
  JSONValue value;
  value.data_ = NumberText{std::move(text)};
  return value;
}

JSONValue JSONValue::integer(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return numberText(std::string(digits, end));
}

const std::string* JSONValue::number() const {
  const NumberText* number = std::get_if<NumberText>(&data_);
  return number != nullptr ? &number->text : nullptr;
}

JSONValue::JSONValue(const JSONValue& other) {
  // Each container is copied with placeholder children, which are filled in
  // later from the work list; the placeholders never move once made.
  struct Task {
    const JSONValue* from;
    JSONValue* to;
  };
  std::vector<Task> tasks;
  Task task{&other, this};
  for (;;) {
    if (const JSONList* list = task.from->list()) {
      task.to->data_ = JSONList(list->size());
      JSONList& copy = *task.to->list();
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (isContainer((*list)[i])) {
          tasks.push_back({&(*list)[i], &copy[i]});
        } else {
          copy[i].data_ = (*list)[i].data_;
        }
      }
    } else if (const JSONObject* object = task.from->object()) {
      JSONObject copy;
      copy.members_.reserve(object->size());
      for (const JSONMember& member : object->members_) {
        copy.members_.push_back({member.key, JSONValue()});
        if (!isContainer(member.value)) {
          copy.members_.back().value.data_ = member.value.data_;
        }
      }
      task.to->data_ = std::move(copy);
      std::span<JSONMember> members = task.to->object()->members();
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

JSONValue& JSONValue::operator=(const JSONValue& other) {
  if (this != &other) *this = JSONValue(other);
  return *this;
}

void JSONValue::releaseNested() {
  // A walk with its own stack: each container is emptied once all of its
  // children are, so no destructor below this one finds anything nested.
  struct Frame {
    JSONValue* container;
    std::size_t next;
  };
  // Shallow trees, the usual kind, need no heap for the walk.
  constexpr std::size_t kInline = 32;
  Frame inlineFrames[kInline];
  std::vector<Frame> deeperFrames;
  std::size_t depth = 0;
  Frame at{this, 0};
  for (;;) {
    if (JSONValue* child = nextNestedContainer(*at.container, at.next)) {
      if (depth < kInline) {
        inlineFrames[depth] = at;
      } else {
        deeperFrames.push_back(at);
      }
      ++depth;
      at = {child, 0};
      continue;
    }
    if (depth == 0) return;
    at.container->data_.emplace<std::nullptr_t>();
    --depth;
    if (depth < kInline) {
      at = inlineFrames[depth];
    } else {
      at = deeperFrames.back();
      deeperFrames.pop_back();
    }
  }
}

Error notAnObject(std::string_view what, const JSONValue& value) {
  std::string_view kind = "a number";
  switch (value.kind()) {
    case JSONValue::Kind::Null:
      kind = "null";
      break;
    case JSONValue::Kind::Boolean:
      kind = "a boolean";
      break;
    case JSONValue::Kind::Text:
      kind = "a string";
      break;
    case JSONValue::Kind::List:
      kind = "an array";
      break;
    case JSONValue::Kind::Object:
      kind = "an object";
      break;
    case JSONValue::Kind::Number:
    case JSONValue::Kind::Double:
      break;
  }
  return Error(std::string(what) + " is " + std::string(kind) +
               ", not an object");
}

}  // namespace bvl
