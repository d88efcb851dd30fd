// The eleven files an install with the pillar code gold2 plans, in plan
// order, relative to the data root: for tests that build plans by hand.
#pragma once

#include <string>
#include <vector>

namespace bvl::test {

inline const std::vector<std::string> kGold2PlannedFiles = {
    "hd\\character\\player\\amazon\\animation\\combined.timelines",
    "hd\\character\\player\\assassin\\animation\\combined.timelines",
    "hd\\character\\player\\barbarian\\animation\\combined.timelines",
    "hd\\character\\player\\druid\\animation\\combined.timelines",
    "hd\\character\\player\\necromancer\\animation\\combined.timelines",
    "hd\\character\\player\\paladin\\animation\\combined.timelines",
    "hd\\character\\player\\sorceress\\animation\\combined.timelines",
    "hd\\character\\player\\warlock\\animation\\combined.timelines",
    "hd\\vfx\\colorlight\\drop_light_gold2.particles",
    "hd\\vfx\\colorlight\\color_light.texture",
    "hd\\vfx\\colorlight\\gold2.texture",
};

}  // namespace bvl::test
