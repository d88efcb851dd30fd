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

}  // namespace bvl
