// Taking an install's pillars out of a class timeline again, keeping every
// byte that other mods changed since. Two ways: the exact undo, which puts
// back the hth_dead the file had before the install (from a backup of it),
// and, where no earlier text fits, the pillar events taken out of the
// hth_dead that stands there now.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text/error.h"

namespace bvl {

// The exact undo. before is the timeline as it was before an install of
// code, current the file now. Where before's first hth_dead carries no
// pillar events (or it has none) and patching before with code gives, for
// hth_dead, exactly the bytes current holds, returns current with those
// bytes replaced by before's hth_dead (or, where before had none, without
// the bytes the install's insertion added, and without the comma that a
// property added after them since would otherwise leave dangling).
// Otherwise none: the two texts do not belong together.
std::optional<std::string> undoPatchExactly(std::string_view current,
                                            std::string_view before,
                                            std::string_view className,
                                            std::string_view code);

// Where no earlier text fits: current's first hth_dead written as the
// patcher writes it, without the pillar events and with every other event
// and member. A paladin's vanilla hth_dead whose duration the install
// cleared gets its duration back, and an hth_dead left holding nothing but
// what an install puts into a new one is taken out with its property.
// current is returned as it is where it has no hth_dead.
Result<std::string> takePillarEventsOut(std::string_view current,
                                        std::string_view className);

}  // namespace bvl
