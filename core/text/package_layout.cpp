/*
 * Builds every path the mod uses by concatenating the header's folder and name constants, so each
 * path's text comes from one place. Data-root and package paths keep backslashes. gameFilePath
 * adds "data/" and turns them into the forward-slash form the timelines use, and particlePathCode
 * takes that form of the particle path apart to pull out its code.
 */
#include "core/text/package_layout.h"

#include <algorithm>
#include <initializer_list>

#include "core/text/path_text.h"
#include "core/text/pillar_code.h"

namespace bvl {
namespace {

constexpr std::string_view kPlayerFolder = "hd\\character\\player\\";
constexpr std::string_view kAnimationFolder = "\\animation\\";
constexpr std::string_view kParticlesStart = "drop_light_";
constexpr std::string_view kParticlesEnd = ".particles";
constexpr std::string_view kTextureEnd = ".texture";
constexpr std::string_view kGameData = "data/";

// Joins the parts in order with no separators added, so every folder constant carries its own
// closing backslash.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

}  // namespace

// For "amazon": "hd\character\player\amazon\animation\combined.timelines".
std::string classTimelineRel(std::string_view className) {
  return concat(
      {kPlayerFolder, className, kAnimationFolder, kTimelineFileName});
}

std::string pillarParticlesName(std::string_view pillarCode) {
  return concat({kParticlesStart, pillarCode, kParticlesEnd});
}

std::string pillarTextureName(std::string_view pillarCode) {
  return concat({pillarCode, kTextureEnd});
}

std::array<std::string, 3> colourLightAssets(std::string_view pillarCode) {
  return {pillarParticlesName(pillarCode), std::string(kColourLightTexture),
          pillarTextureName(pillarCode)};
}

std::string colourLightRel(std::string_view assetName) {
  return concat({kColourLightFolder, assetName});
}

std::string baselineTimelineRel(std::string_view className) {
  return concat({kBaselineFolder, classTimelineRel(className)});
}

std::string colourLightSourceRel(std::string_view assetName) {
  return concat({kColourLightSources, colourLightRel(assetName)});
}

std::vector<std::string> expectedSourceFiles() {
  std::vector<std::string> files;
  // Sized to the 93 paths the header promises, so the pushes below do not regrow the vector.
  files.reserve(93);
  for (const auto className : PlayerClasses) {
    files.push_back(concat({kShippedDataFolder, classTimelineRel(className)}));
    files.push_back(baselineTimelineRel(className));
  }
  for (const std::string& asset : colourLightAssets(kShippedPillarCode)) {
    files.push_back(concat({kShippedDataFolder, colourLightRel(asset)}));
  }
  files.emplace_back(kModInfoFile);
  files.push_back(colourLightSourceRel(kColourLightTexture));
  for (const auto colour : PillarColours) {
    for (const char variant : {'1', '2', '3'}) {
      // Each colour gives three codes, its name followed by 1, 2 or 3, and each code adds two
      // source files.
      const std::string code = std::string(colour) + variant;
      files.push_back(colourLightSourceRel(pillarParticlesName(code)));
      files.push_back(colourLightSourceRel(pillarTextureName(code)));
    }
  }
  // The order decides which problem is reported when there are several.
  std::ranges::sort(files);
  return files;
}

std::string gameFilePath(std::string_view rel) {
  return concat({kGameData, withSlashes(rel)});
}

std::string pillarParticlePath(std::string_view pillarCode) {
  return gameFilePath(colourLightRel(pillarParticlesName(pillarCode)));
}

std::optional<std::string_view> particlePathCode(std::string_view path) {
  // Built once: "data/hd/vfx/colorlight/drop_light_".
  static const std::string start =
      gameFilePath(colourLightRel(kParticlesStart));
  // The length test keeps the two removals within the path. A path that is just the start followed
  // by the end, with nothing between, passes and yields an empty code.
  if (!path.starts_with(start) || !path.ends_with(kParticlesEnd) ||
      path.size() < start.size() + kParticlesEnd.size()) {
    return std::nullopt;
  }
  path.remove_prefix(start.size());
  path.remove_suffix(kParticlesEnd.size());
  return path;
}

}  // namespace bvl
