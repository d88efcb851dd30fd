// A game's mods folder as a player has it before installing: one mod whose
// class timelines another mod has already changed. The run command shows the
// tool against it, and the window tests install into copies of it, so that
// an install is seen to keep the other mod's work.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/error.h"
#include "tools/demo_package.h"

namespace bvl {

inline constexpr std::string_view kDemoModName = "ExistingMod";

// The other mod's event, put first into hth_dead's animationEvents.
inline constexpr std::string_view kOtherModEventName = "ashveil_embers_0";

// The classes the mod carries a timeline for; the others come from the
// tool's vanilla baseline on install (the class without hth_dead among them).
inline constexpr std::array<std::string_view, 6> kDemoModClasses = {
    "amazon", "assassin", "barbarian", "druid", "necromancer", "paladin"};

// The class's vanilla timeline with the other mod's event spliced into
// hth_dead; every other byte is the vanilla one.
Result<std::string> demoModTimeline(std::string_view className);

// The files of the mods folder, relative to it, forward slashes:
// ExistingMod/ExistingMod.mpq/modinfo.json and the class timelines under
// ExistingMod/ExistingMod.mpq/data/hd/character/player/.
Result<std::vector<PackageFile>> demoModsFolder();

Result<void> writeDemoModsFolder(std::string_view modsFolder);

}  // namespace bvl
