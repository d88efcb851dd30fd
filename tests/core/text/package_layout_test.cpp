/*
 * Pins the package layout helpers byte for byte. They cover relative and game paths built from a
 * class or colour code, the three assets of a colour light, the list of expected source files, and
 * reading the code back out of a particle path. Relative paths use backslashes, while game file
 * paths take a data/ prefix and forward slashes.
 */
#include "core/text/package_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace bvl {
namespace {

// Every path the layout forms, pinned byte for byte: the package, the
// target and the timelines written by earlier versions depend on them.
TEST(PackageLayoutTest, FormsEveryPathByteForByte) {
  const struct {
    std::string actual;
    std::string_view expected;
  } cases[] = {
      {classTimelineRel("sorceress"),
       "hd\\character\\player\\sorceress\\animation\\combined.timelines"},
      {baselineTimelineRel("sorceress"),
       "installer_sources\\vanilla\\hd\\character\\player\\sorceress\\"
       "animation\\combined.timelines"},
      {pillarParticlesName("cyan3"), "drop_light_cyan3.particles"},
      {pillarTextureName("cyan3"), "cyan3.texture"},
      {colourLightRel("cyan3.texture"), "hd\\vfx\\colorlight\\cyan3.texture"},
      {colourLightSourceRel("color_light.texture"),
       "installer_sources\\colorlight\\hd\\vfx\\colorlight\\"
       "color_light.texture"},
      {pillarParticlePath("cyan3"),
       "data/hd/vfx/colorlight/drop_light_cyan3.particles"},
      {gameFilePath("hd\\vfx\\colorlight\\cyan3.texture"),
       "data/hd/vfx/colorlight/cyan3.texture"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);

  // The particles and the code's texture are named from the code, with the fixed color_light
  // texture between them.
  const auto assets = colourLightAssets("cyan3");
  EXPECT_EQ(assets[0], "drop_light_cyan3.particles");
  EXPECT_EQ(assets[1], "color_light.texture");
  EXPECT_EQ(assets[2], "cyan3.texture");
}

TEST(PackageLayoutTest, ListsTheNinetyThreeSourceFilesInByteOrder) {
  const auto files = expectedSourceFiles();
  ASSERT_EQ(files.size(), 93u);
  EXPECT_EQ(files.front(),
            "data\\hd\\character\\player\\amazon\\animation\\"
            "combined.timelines");
  EXPECT_EQ(files.back(), "modinfo.json");
}

// A code is read only from a path under data/hd/vfx/colorlight/ that ends exactly in .particles.
// An empty code is still a code, not nullopt.
TEST(PackageLayoutTest, ReadsTheCodeBackOutOfAParticlePath) {
  const struct {
    std::string_view path;
    std::optional<std::string_view> code;
  } cases[] = {
      {"data/hd/vfx/colorlight/drop_light_cyan3.particles", "cyan3"},
      {"data/hd/vfx/colorlight/drop_light_.particles", ""},
      {"data/hd/vfx/colorlight/drop_light_cyan3.texture", std::nullopt},
      {"data/hd/vfx/colorlight/drop_light_cyan3.particlesx", std::nullopt},
      {"hd/vfx/colorlight/drop_light_cyan3.particles", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(particlePathCode(c.path), c.code) << c.path;
  }
}

}  // namespace
}  // namespace bvl
