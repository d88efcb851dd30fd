// insertPropertyAfter on the object picked by the first input byte, with an
// anchor picked by the second: the result is the input plus one contiguous
// run of bytes, and the object then lists the new property after the anchor.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_string.h"
#include "core/text/jsonc_insert.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"

namespace {

// The scanner is lenient: a scalar value runs to the next comma or bracket
// and may swallow quotes and opening brackets, which the bracket scan that
// found the object's end reads as strings and nesting instead. Where the two
// readings differ, the object's end may lie inside what the listing takes for
// a comment, so the checks of the result's structure only apply where they
// agree.
bool scalarsAreClean(std::string_view text,
                     const std::vector<bvl::jsoncObjectProperty>& properties) {
  for (const auto& p : properties) {
    if (p.ValueStart == p.ValueEnd) continue;
    const char first = text[p.ValueStart];
    if (first == '"' || first == '{' || first == '[') continue;
    const auto value = text.substr(p.ValueStart, p.ValueEnd - p.ValueStart);
    if (value.find_first_of("\"{[") != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t objectChoice = data[0];
  const std::uint8_t anchorChoice = data[1];
  // The new key is taken from the input too, so that it may need escapes or
  // hold invalid UTF-8.
  const std::size_t keyLength = data[2] % 8;
  if (size < 3 + keyLength) return 0;
  const std::string newKey(reinterpret_cast<const char*>(data) + 3, keyLength);
  const std::string_view text(
      reinterpret_cast<const char*>(data) + 3 + keyLength,
      size - 3 - keyLength);

  // Descend from the root through object values only, so that the object is
  // a real one and not, say, a brace inside a string.
  const auto root = bvl::skipJSONCTrivia(text, 0, std::ssize(text));
  if (!root || *root >= std::ssize(text) || text[*root] != '{') return 0;
  std::int64_t start = *root;
  auto end = bvl::scanJSONCValueEnd(text, start, std::ssize(text));
  if (!end) return 0;
  auto properties = bvl::listJSONCObjectProperties(text, start, *end);
  if (!properties) return 0;
  bool clean = scalarsAreClean(text, *properties);
  for (int depth = objectChoice % 4; depth > 0; --depth) {
    std::vector<const bvl::jsoncObjectProperty*> objects;
    for (const auto& p : *properties) {
      if (text[p.ValueStart] == '{') objects.push_back(&p);
    }
    if (objects.empty()) break;
    const auto* chosen = objects[objectChoice / 4 % objects.size()];
    start = chosen->ValueStart;
    end = chosen->ValueEnd;
    properties = bvl::listJSONCObjectProperties(text, start, *end);
    if (!properties) return 0;
    clean = clean && scalarsAreClean(text, *properties);
  }

  std::string anchor = "absent anchor";
  if (!properties->empty() && anchorChoice % 4 != 0) {
    anchor = (*properties)[anchorChoice % properties->size()].Key;
  }
  static constexpr std::string_view kValues[] = {"{}", R"([1,"/*x"])",
                                                 R"({"k":"}"})"};
  const std::string_view value = kValues[anchorChoice / 64 % 3];
  const std::string result =
      bvl::insertPropertyAfter(text, *end, *properties, anchor, newKey, value);

  // One contiguous insertion: drop it at the first difference and the input
  // is back.
  const auto added = std::ssize(result) - std::ssize(text);
  std::string property;
  bvl::appendJSONString(property, newKey);
  property += ':';
  property += value;
  if (added != std::ssize(property) && added != std::ssize(property) + 1) {
    __builtin_trap();
  }
  const auto point =
      std::mismatch(text.begin(), text.end(), result.begin()).first -
      text.begin();
  if (result.substr(0, point) + result.substr(point + added) != text) {
    __builtin_trap();
  }
  if (result.find(property) == std::string::npos) __builtin_trap();
  if (!clean) return 0;

  std::vector<std::string> wantKeys;
  bool placed = false;
  for (const auto& p : *properties) {
    wantKeys.push_back(p.Key);
    if (!placed && p.Key == anchor) {
      wantKeys.push_back(*bvl::decodeJSONString(
          property.substr(0, property.size() - value.size() - 1)));
      placed = true;
    }
  }
  if (!placed) {
    wantKeys.push_back(*bvl::decodeJSONString(
        property.substr(0, property.size() - value.size() - 1)));
  }
  const auto relisted =
      bvl::listJSONCObjectProperties(result, start, *end + added);
  if (!relisted || relisted->size() != wantKeys.size()) __builtin_trap();
  for (std::size_t i = 0; i < wantKeys.size(); ++i) {
    if ((*relisted)[i].Key != wantKeys[i]) __builtin_trap();
  }

  // The insertion lies outside every string and comment, so it changes
  // nothing about whether the text normalises.
  if (bvl::stripJSONC(text).has_value() !=
      bvl::stripJSONC(result).has_value()) {
    __builtin_trap();
  }
  return 0;
}
