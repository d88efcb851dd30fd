// validateJSON against parseJSON and validateJSONC against stripJSONC then
// parseJSON: the same answer, stage and error text for any input. The block
// pass alone may give up, but whatever it proves valid must be valid, and
// it gives the same answer with every set of instructions it can run with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/json_reader.h"
#include "core/text/json_validate.h"
#include "core/text/jsonc_normaliser.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

template <class R>
std::string answer(const R& result) {
  return result ? std::string("valid") : result.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using bvl::JSONCValidationError;
  namespace detail = bvl::json_validate_detail;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string json = answer(bvl::parseJSON(input));
  check(answer(bvl::validateJSON(input)) == json);
  check(answer(detail::walkJSON(input)) == json);
  if (detail::blockPassProvesValid(input, false)) check(json == "valid");
  for (const bool jsonc : {false, true}) {
    const bool proved = detail::blockPassProvesValid(
        input, jsonc, detail::BlockInstructions::kBaseline);
    for (const auto with : detail::usableBlockInstructions()) {
      check(detail::blockPassProvesValid(input, jsonc, with) == proved);
    }
  }

  const auto stripped = bvl::stripJSONC(input);
  const auto validated = bvl::validateJSONC(input);
  if (!stripped) {
    check(!validated &&
          validated.error().stage == JSONCValidationError::Stage::Normalising &&
          validated.error().error.message() == stripped.error().message());
    check(!detail::blockPassProvesValid(input, true));
    return 0;
  }
  const std::string jsonc = answer(bvl::parseJSON(*stripped));
  if (jsonc == "valid") {
    check(validated.has_value());
  } else {
    check(!validated &&
          validated.error().stage == JSONCValidationError::Stage::Reading &&
          validated.error().error.message() == jsonc);
    check(!detail::blockPassProvesValid(input, true));
  }
  return 0;
}
