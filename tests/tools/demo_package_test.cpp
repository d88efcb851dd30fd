/*
 * Checks the demo source package from demoSourcePackage. Its paths must match expectedSourceFiles
 * in order, and building or writing it must give the same bytes each time. The vanilla timelines
 * must have the shapes the patcher must cope with: CRLF, comments, a class without hth_dead, and
 * several paladin-like hth_dead values. Each shipped data/ timeline must be the vanilla one
 * patched with gold2, and the colorlight assets must be distinct. package() builds the list once
 * for all tests; fileBytes, parseTimeline and timelinesOf read from it, record failures and return
 * empty values so a test can go on.
 */
#include "tools/demo_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/source_check.h"
#include "core/text/json_reader.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

namespace stdfs = std::filesystem;

// Built on first use and shared by every test here; a failed build is reported once and leaves an
// empty list, so each later lookup fails with "no <path>".
const std::vector<PackageFile>& package() {
  static const std::vector<PackageFile> files = [] {
    auto built = demoSourcePackage();
    if (!built) {
      ADD_FAILURE() << built.error().message();
      return std::vector<PackageFile>();
    }
    return *built;
  }();
  return files;
}

const std::string& fileBytes(std::string_view path) {
  const auto& files = package();
  const auto it = std::ranges::find(files, path, &PackageFile::path);
  if (it == files.end()) {
    ADD_FAILURE() << "no " << path;
    // Static, so the returned reference stays valid after the function returns.
    static const std::string none;
    return none;
  }
  return it->bytes;
}

// top must end in a slash, e.g. "data/" and "paladin" give
// "data/hd/character/player/paladin/animation/combined.timelines".
std::string timelinePath(std::string_view top, std::string_view className) {
  return std::string(top) + "hd/character/player/" + std::string(className) +
         "/animation/combined.timelines";
}

JSONValue parseTimeline(std::string_view text) {
  // parseJSON takes strict JSON, so comments are stripped first.
  const auto strict = stripJSONC(text);
  if (!strict) {
    ADD_FAILURE() << strict.error().message();
    return JSONValue();
  }
  auto parsed = parseJSON(*strict);
  if (!parsed) {
    ADD_FAILURE() << parsed.error().message();
    return JSONValue();
  }
  return std::move(*parsed);
}

const JSONObject& timelinesOf(const JSONValue& document) {
  // Static fallback, so callers always get an object to search even when the document has no
  // timelines.
  static const JSONObject empty;
  const JSONObject* root = document.object();
  const JSONValue* timelines = root ? root->find("timelines") : nullptr;
  if (timelines == nullptr || timelines->object() == nullptr) {
    ADD_FAILURE() << "no timelines object";
    return empty;
  }
  return *timelines->object();
}

// Every file below folder, by forward-slash relative path.
std::map<std::string, std::string> readTree(const stdfs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // generic_u8string gives forward slashes on every platform, matching the package's own paths
    // used as keys below.
    const std::u8string relative =
        stdfs::relative(entry.path(), folder).generic_u8string();
    // Binary mode keeps CRLF bytes as written, so the comparison with package bytes is exact.
    std::ifstream in(entry.path(), std::ios::binary);
    tree[std::string(relative.begin(), relative.end())] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return tree;
}

TEST(DemoPackageTest, HoldsExactlyTheRequiredFiles) {
  std::vector<std::string> expected;
  for (std::string file : expectedSourceFiles()) {
    // expectedSourceFiles may use backslashes; package paths use forward slashes, as every lookup
    // here does.
    std::ranges::replace(file, '\\', '/');
    expected.push_back(std::move(file));
  }
  std::vector<std::string> paths;
  for (const auto& file : package()) {
    paths.push_back(file.path);
    EXPECT_FALSE(file.bytes.empty()) << file.path;
  }
  // Vectors compare in order, so the package must also list its files in expectedSourceFiles
  // order.
  EXPECT_EQ(paths, expected);
}

TEST(DemoPackageTest, WritingTwiceGivesTheSameBytes) {
  const auto again = demoSourcePackage();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  ASSERT_EQ(again->size(), package().size());
  for (std::size_t i = 0; i < again->size(); ++i) {
    EXPECT_EQ((*again)[i].path, package()[i].path);
    // EXPECT_TRUE on == keeps whole file contents out of the failure message; only the path is
    // printed.
    EXPECT_TRUE((*again)[i].bytes == package()[i].bytes) << package()[i].path;
  }

  const test::TempFolder base("bvl_demo_package");
  std::map<std::string, std::string> trees[2];
  for (int i = 0; i < 2; ++i) {
    // Each write goes to its own subfolder, "0" and "1", of the same temporary folder.
    const std::string folder = base.path(std::to_string(i));
    const auto written = writeDemoSourcePackage(folder);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    trees[i] =
        readTree(stdfs::path(std::u8string(folder.begin(), folder.end())));
  }
  EXPECT_EQ(trees[0].size(), 93u);
  EXPECT_TRUE(trees[0] == trees[1]);
  for (const auto& file : package()) {
    // operator[] inserts an empty entry for a path that was not written, and since no package file
    // is empty, the comparison then fails.
    EXPECT_TRUE(trees[0][file.path] == file.bytes) << file.path;
  }
}

TEST(DemoPackageTest, VanillaTimelinesHaveTheShapesToCope) {
  std::vector<std::string_view> withoutHthDead;
  std::vector<std::string_view> withCrlf;
  std::vector<std::string_view> withComments;
  std::vector<std::string_view> lookLikePaladin;
  for (const auto className : PlayerClasses) {
    SCOPED_TRACE(className);
    const std::string& text =
        fileBytes(timelinePath("installer_sources/vanilla/", className));
    EXPECT_EQ(text, demoVanillaTimeline(className));
    // A newline, two tabs, then a quote: keys one level inside the root are indented with tabs.
    EXPECT_NE(text.find("\n\t\t\""), std::string::npos) << "tab indentation";
    EXPECT_EQ(text.find("\n "), std::string::npos) << "space indentation";
    if (text.find("\r\n") != std::string::npos) {
      withCrlf.push_back(className);
      // Equal numbers of LF and CR are taken to mean that every line ends in CRLF.
      EXPECT_EQ(std::ranges::count(text, '\n'), std::ranges::count(text, '\r'))
          << "every line ends in CRLF";
    }
    const auto strict = stripJSONC(text);
    ASSERT_TRUE(strict.has_value()) << strict.error().message();
    // A text that stripJSONC changes is counted as one with comments.
    if (*strict != text) withComments.push_back(className);

    const JSONValue document = parseTimeline(text);
    const JSONObject& timelines = timelinesOf(document);
    EXPECT_GE(timelines.size(), 420u);
    EXPECT_LE(timelines.size(), 460u);
    // hth_death must exist in every class, including the one without hth_dead.
    EXPECT_NE(timelines.find("hth_death"), nullptr);
    const JSONValue* hthDead = timelines.find("hth_dead");
    if (hthDead == nullptr) {
      withoutHthDead.push_back(className);
      continue;
    }
    ASSERT_NE(hthDead->object(), nullptr);
    if (looksVanillaPaladin(*hthDead->object())) {
      lookLikePaladin.push_back(className);
    }
  }
  // Others than the paladin too, so the rule is seen to go by class.
  EXPECT_NE(std::ranges::find(lookLikePaladin, "paladin"),
            lookLikePaladin.end());
  EXPECT_GE(lookLikePaladin.size(), 2u);
  // Exactly one class lacks hth_dead and exactly one uses CRLF; each list follows PlayerClasses
  // order.
  EXPECT_EQ(withoutHthDead,
            std::vector<std::string_view>{kDemoClassWithoutHthDead});
  EXPECT_EQ(withCrlf, std::vector<std::string_view>{kDemoClassWithCrlf});
  EXPECT_EQ(withComments,
            std::vector<std::string_view>(std::begin(kDemoClassesWithComments),
                                          std::end(kDemoClassesWithComments)));
}

TEST(DemoPackageTest, PaladinVanillaTimelineMeetsThePaladinRuleExactly) {
  const JSONValue document = parseTimeline(
      fileBytes(timelinePath("installer_sources/vanilla/", "paladin")));
  const JSONObject& timelines = timelinesOf(document);
  const JSONValue* hthDead = timelines.find("hth_dead");
  ASSERT_NE(hthDead, nullptr);
  const JSONObject& object = *hthDead->object();
  EXPECT_EQ(*object.find("type")->text(), "AnimationTimeline");
  EXPECT_EQ(*object.find("name")->text(), "hth_dead");
  // number() gives the number as spelled in the file, so these compare exact texts, not values.
  EXPECT_EQ(*object.find("duration")->number(), "0.3333333");
  EXPECT_EQ(*object.find("timeStep")->number(), "0.03333334");
  const JSONList& events = *object.find("animationEvents")->list();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].object()->find("type")->text(),
            "ChangeEquipmentLayerWeight");

  // Shipped, the rule has cleared the paladin's duration and no other.
  for (const auto className : PlayerClasses) {
    const JSONValue vanilla = parseTimeline(
        fileBytes(timelinePath("installer_sources/vanilla/", className)));
    const JSONValue* before = timelinesOf(vanilla).find("hth_dead");
    const JSONValue shipped =
        parseTimeline(fileBytes(timelinePath("data/", className)));
    const JSONObject& after = *timelinesOf(shipped).find("hth_dead")->object();
    // Expected shipped duration: 0 for the paladin and for a class with no vanilla hth_dead, whose
    // shipped file must still have one; for every other class, the vanilla duration, even where
    // hth_dead looks like the paladin's.
    const double expected =
        className == "paladin" || before == nullptr
            ? 0.0
            : numericValue(before->object()->find("duration"));
    EXPECT_EQ(numericValue(after.find("duration")), expected) << className;
  }
}

TEST(DemoPackageTest, ShippedTimelinesAreTheVanillaOnesPatchedWithGold2) {
  for (const auto className : PlayerClasses) {
    // Patching again must give the shipped file byte for byte, so any change in the patcher's
    // output shows here.
    const auto patched = PatchCombinedTimelines(
        fileBytes(timelinePath("installer_sources/vanilla/", className)),
        className, "gold2");
    ASSERT_TRUE(patched.has_value()) << patched.error().message();
    EXPECT_TRUE(*patched == fileBytes(timelinePath("data/", className)))
        << className;
  }
}

TEST(DemoPackageTest, ColourLightAssetsAreDistinctAndNameThemselves) {
  const std::string sources = "installer_sources/colorlight/hd/vfx/colorlight/";
  std::set<std::string> seen;
  for (const auto& file : package()) {
    if (!file.path.starts_with(sources)) continue;
    const std::string name = file.path.substr(sources.size());
    // An asset's name up to its first dot must appear in its own bytes, e.g. gold2.texture must
    // contain "gold2".
    EXPECT_NE(file.bytes.find(name.substr(0, name.find('.'))),
              std::string::npos)
        << file.path;
    // Keyed by content, so insert fails when two assets have the same bytes.
    EXPECT_TRUE(seen.insert(file.bytes).second) << file.path;
  }
  EXPECT_EQ(seen.size(), 73u);
  // These shipped assets must be exact copies of their sources.
  for (const std::string name :
       {"color_light.texture", "drop_light_gold2.particles", "gold2.texture"}) {
    EXPECT_EQ(fileBytes("data/hd/vfx/colorlight/" + name),
              fileBytes(sources + name));
  }
  // modinfo.json is parsed without stripJSONC, so it must be strict JSON with no comments.
  const auto modinfo = parseJSON(fileBytes("modinfo.json"));
  ASSERT_TRUE(modinfo.has_value()) << modinfo.error().message();
  ASSERT_NE(modinfo->object(), nullptr);
  EXPECT_NE(modinfo->object()->find("name"), nullptr);
}

}  // namespace
}  // namespace bvl
