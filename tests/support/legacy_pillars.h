// The reading of a class timeline's pillar events as it was when it parsed
// the whole hth_dead into a tree: kept as the oracle that the bounded
// reading must agree with, result and error text alike.
#pragma once

#include <string_view>

#include "core/text/error.h"
#include "core/text/timeline_pillars.h"

namespace bvl::testgen {

Result<ClassPillars> legacyTimelinePillars(std::string_view text,
                                           std::string_view className);

}  // namespace bvl::testgen
