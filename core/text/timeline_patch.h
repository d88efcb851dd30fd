// Adds the pillar events to a class's combined.timelines. Other mods may have
// changed the file, so it is patched as text: only the value of the hth_dead
// timeline is rewritten (or a new hth_dead spliced in after hth_death), and
// every other byte, comments and layout included, is kept.
#pragma once

#include <string>
#include <string_view>

#include "core/text/error.h"
#include "core/text/json_value.h"

namespace bvl {

// Returns the timeline text with the first hth_dead of its root's
// "timelines" object rewritten to carry the seven pillar events of the
// pillar code (earlier pillar events are replaced, never added to). Bytes
// after the root object are kept unexamined. Patching a result again with
// the same code returns it unchanged.
Result<std::string> PatchCombinedTimelines(std::string_view text,
                                           std::string_view className,
                                           std::string_view pillarText);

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
