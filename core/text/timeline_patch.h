// Adds the pillar events to a class's combined.timelines. Other mods may have
// changed the file, so it is patched as text: only the value of the hth_dead
// timeline is rewritten (or a new hth_dead spliced in after hth_death), and
// every other byte, comments and layout included, is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text/error.h"
#include "core/text/json_validate.h"
#include "core/text/json_value.h"
#include "core/text/jsonc_scanner.h"

namespace bvl {

// Returns the timeline text with the first hth_dead of its root's
// "timelines" object rewritten to carry the seven pillar events of the
// pillar code (earlier pillar events are replaced, never added to). Bytes
// after the root object are kept unexamined. Patching a result again with
// the same code returns it unchanged.
Result<std::string> PatchCombinedTimelines(std::string_view text,
                                           std::string_view className,
                                           std::string_view pillarText);

// Why PatchCombinedTimelinesValidated failed: the patch's own error, or
// validateJSONC's answer on the patched text.
using TimelinePatchFailure = std::variant<Error, JSONCValidationError>;

// PatchCombinedTimelines followed by validateJSONC on its result, with the
// same result bytes, failure, error text and stage in every case, but
// usually in one pass over the text instead of two.
std::expected<std::string, TimelinePatchFailure>
PatchCombinedTimelinesValidated(std::string_view text,
                                std::string_view className,
                                std::string_view pillarText);

// Where the patcher finds hth_dead: the root's "timelines" object, its
// properties, and the first of them named hth_dead, if any. Fails as
// PatchCombinedTimelines fails on a text without a timelines object.
struct HthDeadSite {
  std::int64_t TimelinesEnd = 0;  // past the object's closing brace
  std::vector<jsoncObjectProperty> Properties;
  std::optional<std::size_t> HthDead;  // an index into Properties
  const jsoncObjectProperty* hthDead() const {
    return HthDead ? &Properties[*HthDead] : nullptr;
  }
};
Result<HthDeadSite> findHthDeadSite(std::string_view text);

// The property an install puts where a timelines object has no hth_dead:
// after hth_death, or last.
inline constexpr std::string_view kHthDeadAnchor = "hth_death";
inline constexpr std::string_view kHthDeadKey = "hth_dead";

// Rewrites one hth_dead value, given as its exact JSONC bytes, as compact
// JSON with the pillar events of pillarCode (already canonical) appended
// after the events that are not ours. Members come out sorted by key;
// numbers read from the text keep their text.
Result<std::string> patchHthDeadObject(std::string_view objectText,
                                       std::string_view className,
                                       std::string_view pillarCode);

// A complete new hth_dead: the shield layer event, then the pillar events.
Result<std::string> newHthDeadObject(std::string_view pillarCode);

// Whether a paladin's hth_dead is still the vanilla one, whose non-zero
// duration would hide the pillars; only then is its duration cleared.
bool looksVanillaPaladin(const JSONObject& object);

// A member's numeric value for the paladin test: a number's text converted
// to the nearest double (out of range: an infinity of its sign), a double as
// it is, anything else, a missing member (null) included, 0.
double numericValue(const JSONValue* value);

}  // namespace bvl
