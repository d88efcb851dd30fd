// What the validator's noting pass says of a timeline file with a given set
// of instructions, as one comparable value: tests and fuzz targets hold
// every set to the baseline's answer.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/text/json_validate.h"

namespace bvl::testgen {

using TimelineNoting = std::tuple<bool, bool, std::int64_t, std::int64_t,
                                  std::int64_t, std::int64_t, std::int64_t>;

inline TimelineNoting timelineNoting(
    std::string_view text, json_validate_detail::BlockInstructions with) {
  JSONCNestedKeys keys{
      .Outer = "timelines", .Target = "hth_dead", .Anchor = "hth_death"};
  const bool valid =
      json_validate_detail::validateJSONCNoting(text, keys, with);
  return {valid,          keys.Known,     keys.OuterStart, keys.OuterEnd,
          keys.TargetKey, keys.AnchorKey, keys.LastKey};
}

}  // namespace bvl::testgen
