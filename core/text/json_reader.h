// The strict JSON reader (RFC 8259) behind every JSON document the program
// parses.
#pragma once

#include <string_view>

#include "core/text/error.h"
#include "core/text/json_value.h"

namespace bvl {

// Reads exactly one JSON value, with only white space around it: no
// comments, trailing commas, leading zeros, byte order mark or other
// extensions. Numbers keep their source text, so huge ones are accepted.
// Inside strings, bytes that are not UTF-8 and \u surrogates without their
// partner become U+FFFD. Any other flaw fails with a message naming the byte
// offset and what was expected there, e.g. "invalid character '}' looking
// for beginning of value at offset 12". Nesting depth is limited only by
// memory.
Result<JSONValue> parseJSON(std::string_view text);

}  // namespace bvl
