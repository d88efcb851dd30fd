// Splicing a new property into a JSONC object without touching any other
// byte: comments, layout and the other properties stay as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/jsonc_scanner.h"

namespace bvl {

// Returns text with "newKey":newValue added to the object that ends just
// before objectEnd (the offset past its closing brace), right after the first
// property whose decoded key is anchorKey, or in front of the closing brace
// when there is none. One comma is added where the neighbours need it. The
// value is inserted as given, never parsed. properties must be the object's
// list from listJSONCObjectProperties over this same text.
std::string insertPropertyAfter(
    std::string_view text, std::int64_t objectEnd,
    const std::vector<jsoncObjectProperty>& properties,
    std::string_view anchorKey, std::string_view newKey,
    std::string_view newValue);

// The one run of bytes insertPropertyAfter adds, and where: the result is
// text[0, At) + Run + text[At, end). KeyOffset is where the new key's
// opening quote lies within Run, so that the run can be found again from
// the property's start in a text edited elsewhere since.
struct jsoncInsertion {
  std::size_t At = 0;
  std::string Run;
  std::size_t KeyOffset = 0;
};
jsoncInsertion planPropertyInsertion(
    std::string_view text, std::int64_t objectEnd,
    const std::vector<jsoncObjectProperty>& properties,
    std::string_view anchorKey, std::string_view newKey,
    std::string_view newValue);

// Returns text without the property at index of properties (the object's
// list over this same text), taking one comma with it so that the others
// still read: its own, or else the one before it. Where the property stood
// alone on its lines, those lines go too; any other byte stays.
std::string removePropertyAt(std::string_view text,
                             const std::vector<jsoncObjectProperty>& properties,
                             std::size_t index);

}  // namespace bvl
