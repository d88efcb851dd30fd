// Where the files this mod touches live: in the game's data folder, in the
// source package beside the executable, and inside the timelines, which name
// game files as "data/..." with forward slashes. Every such path is formed
// here, so that the package, the plan, the checks and the tools agree on
// them byte for byte.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvl {

// Class folder names; every per-class loop walks them in this order.
inline constexpr std::array<std::string_view, 8> PlayerClasses = {
    "amazon",      "assassin", "barbarian", "druid",
    "necromancer", "paladin",  "sorceress", "warlock"};

// --- Below a data root (backslashes) ----------------------------------------

// A class's timeline file: its name, and its path.
inline constexpr std::string_view kTimelineFileName = "combined.timelines";
std::string classTimelineRel(std::string_view className);

// The folder of the colour-light assets, with its closing separator.
inline constexpr std::string_view kColourLightFolder = "hd\\vfx\\colorlight\\";
// Shared by every pillar code.
inline constexpr std::string_view kColourLightTexture = "color_light.texture";
std::string pillarParticlesName(std::string_view pillarCode);
std::string pillarTextureName(std::string_view pillarCode);
// The asset file names an install with the code copies, in plan order.
std::array<std::string, 3> colourLightAssets(std::string_view pillarCode);
// An asset's path: the folder followed by the name.
std::string colourLightRel(std::string_view assetName);

// --- The source package, relative to its root (backslashes) -----------------

// What the package ships installed with the default code: a data root.
inline constexpr std::string_view kShippedDataFolder = "data\\";
// The classes' untouched timelines, each below it at its data-root path.
inline constexpr std::string_view kBaselineFolder =
    "installer_sources\\vanilla\\";
// Every code's assets, below it at their data-root paths.
inline constexpr std::string_view kColourLightSources =
    "installer_sources\\colorlight\\";
// The mod's description, at the package root.
inline constexpr std::string_view kModInfoFile = "modinfo.json";
// The pillar code whose assets the package ships installed.
inline constexpr std::string_view kShippedPillarCode = "gold2";

std::string baselineTimelineRel(std::string_view className);
std::string colourLightSourceRel(std::string_view assetName);

// The 93 required relative paths, backslash-separated, in byte order.
std::vector<std::string> expectedSourceFiles();

// --- Inside the timelines (forward slashes) ---------------------------------

// A data-root path as timelines name it: "data/" and forward slashes.
std::string gameFilePath(std::string_view rel);
// The particle file every pillar event spawns.
std::string pillarParticlePath(std::string_view pillarCode);
// The text between the particle path's fixed start and end, when path has
// both; whether it is a pillar code is the caller's question.
std::optional<std::string_view> particlePathCode(std::string_view path);

}  // namespace bvl
