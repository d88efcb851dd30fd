// Validity of JSON and JSON-with-comments texts without building any value:
// for re-checking a whole document after an edit, where only "valid, or the
// first error" matters.
#pragma once

#include <atomic>
#include <expected>
#include <string_view>

#include "core/text/error.h"

namespace bvl {

// The answer parseJSON gives, error text included, for every input. With a
// stop flag that it sees set, it ends with kReadingStopped
// (core/text/stop_flag.h) instead; it looks every MiB or so.
Result<void> validateJSON(std::string_view text,
                          const std::atomic<bool>* stop = nullptr);

// Why a JSONC text did not validate, as stripJSONC and parseJSON word it.
struct JSONCValidationError {
  enum class Stage {
    Normalising,  // stripJSONC refused it: an unclosed string or comment
    Reading,      // the stripped text is not strict JSON
  };
  Stage stage;
  Error error;
};

// The answer of stripJSONC followed by parseJSON on its result, for every
// input: the same stage fails with the same error text.
std::expected<void, JSONCValidationError> validateJSONC(std::string_view text);

// The two halves behind both, for tests and fuzz targets.
namespace json_validate_detail {

// One pass over 64-byte blocks that proves the text valid (strict JSON, or
// JSONC as stripJSONC and parseJSON read it) or gives up; giving up says
// nothing, the callers then ask the exact path.
bool blockPassProvesValid(std::string_view text, bool jsonc);

// parseJSON's own grammar walk with nothing built (json_reader.cpp), so its
// errors are parseJSON's by construction. Its memory is the text's length
// over eight at most, whatever the nesting; a stop flag as above.
Result<void> walkJSON(std::string_view text,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace json_validate_detail
}  // namespace bvl
