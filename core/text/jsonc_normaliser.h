// Turns JSON with comments into strict JSON for a standard reader. The result
// is only ever parsed: its offsets do not match the input's, so edits are made
// on the raw text with the scanner instead.
#pragma once

#include <string>
#include <string_view>

#include "core/text/error.h"

namespace bvl {

// Drops a leading UTF-8 byte order mark, line and block comments (keeping the
// line breaks inside them, so line numbers stay) and every comma that only
// whitespace separates from a closing bracket. Fails only when the input ends
// inside a string or a block comment.
Result<std::string> stripJSONC(std::string_view input);

}  // namespace bvl
