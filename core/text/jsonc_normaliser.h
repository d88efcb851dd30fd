// Turns JSON with comments into strict JSON for a standard reader. The result
// is only ever parsed: its offsets do not match the input's, so edits are made
// on the raw text with the scanner instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/error.h"

namespace bvl {

// Drops a leading UTF-8 byte order mark, line and block comments (keeping the
// line breaks inside them, so line numbers stay) and every comma that only
// whitespace separates from a closing bracket. Fails only when the input ends
// inside a string or a block comment.
Result<std::string> stripJSONC(std::string_view input);

// The same in the text's own bytes, for a text too large to copy: on success
// the first bytes of [data, data + size) hold what stripJSONC returns, and
// their count is returned; on failure the bytes are undefined. With a stop
// flag that it sees set, it ends with kReadingStopped.
Result<std::size_t> stripJSONCInPlace(char* data, std::size_t size,
                                      const std::atomic<bool>* stop = nullptr);

}  // namespace bvl
