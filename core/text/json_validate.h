// Validity of JSON and JSON-with-comments texts without building any value:
// for re-checking a whole document after an edit, where only "valid, or the
// first error" matters.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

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

// Where an editor of one member of an object held by the root object finds
// what it needs, noted while validating the text in one pass. The keys are
// compared as their bytes between the quotes, so they must hold no quote or
// backslash. Offsets are into the text, -1 for none.
struct JSONCNestedKeys {
  std::string_view Outer;   // a key of the root object
  std::string_view Target;  // keys of the first Outer's value
  std::string_view Anchor;
  // Set when the offsets below are those that listing the root object and
  // then Outer's value would give: the first Outer's value is an object,
  // no byte-order mark precedes the root, and no key with an escape came
  // before an answer.
  bool Known = false;
  std::int64_t OuterStart = -1;  // the value's opening brace
  std::int64_t OuterEnd = -1;    // past its closing brace
  // Opening quotes of keys in that object: the first Target; the first
  // Anchor and the last key, both only before any Target.
  std::int64_t TargetKey = -1;
  std::int64_t AnchorKey = -1;
  std::int64_t LastKey = -1;
};

// True when the text is valid as validateJSONC reads it and keys were
// noted (Known). False says nothing about validity: the pass gave up, as
// validateJSONC's first pass does, or the keys are not known.
bool validateJSONCNoting(std::string_view text, JSONCNestedKeys& keys);

// The two halves behind both, for tests and fuzz targets.
namespace json_validate_detail {

// The instructions the block pass below classifies bytes with. It runs the
// best the processor has; all must give the same answers, which tests and
// fuzz targets check by asking each that is usable here (baseline first).
enum class BlockInstructions { kBaseline, kAvx2 };
std::vector<BlockInstructions> usableBlockInstructions();

// One pass over 64-byte blocks that proves the text valid (strict JSON, or
// JSONC as stripJSONC and parseJSON read it) or gives up; giving up says
// nothing, the callers then ask the exact path.
bool blockPassProvesValid(std::string_view text, bool jsonc);
bool blockPassProvesValid(std::string_view text, bool jsonc,
                          BlockInstructions with);

// validateJSONCNoting with the given instructions.
bool validateJSONCNoting(std::string_view text, JSONCNestedKeys& keys,
                         BlockInstructions with);

// parseJSON's own grammar walk with nothing built (json_reader.cpp), so its
// errors are parseJSON's by construction. Its memory is the text's length
// over eight at most, whatever the nesting; a stop flag as above.
Result<void> walkJSON(std::string_view text,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace json_validate_detail
}  // namespace bvl
