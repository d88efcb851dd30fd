/*
 * Tests BuildInstallPlan, SnapshotPlan and SnapshotFiles against a demo source package, written
 * once per suite, and a fresh data root for each test. Each test builds a plan for a pillar code
 * and checks its writes, the error a bad target, baseline or asset gives, or the digests a
 * snapshot takes of the planned target files. The first writes are the class timelines in
 * PlayerClasses order and the last three are the colour-light assets. fs::faults fails, runs code
 * at or counts the nth call of a file operation, so tests act at exact points. SetUp and TearDown
 * clear those plans, and TearDown writes back any package file a test spoiled.
 */
#include "core/install_plan.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/text/json_reader.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/package_layout.h"
#include "core/text/path_text.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "core/win_text.h"
#include "tests/support/golden_installs.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

// Folder of the colour-light assets inside the source package; an asset's Source is source_ plus
// this plus its name, while its Rel starts at "hd\\vfx\\colorlight\\".
constexpr std::string_view kColourLightSources =
    "installer_sources\\colorlight\\hd\\vfx\\colorlight\\";

// True only when linkStatus succeeds and reports the entry itself as a symlink; a failed status,
// as for an absent entry, gives false.
bool isLink(const std::string& path) {
  const auto status = fs::linkStatus(path);
  return status && status->kind == fs::FileKind::Symlink;
}

// A symbolic link to a file, made natively. Wine 8 claims success and makes
// nothing, and shows a host-made link to a file as the file itself, so
// there the link tests skip.
bool makeFileLink(const std::string& link, const std::string& target) {
  // The call's result is ignored; only the entry found afterwards decides.
  CreateSymbolicLinkW(toWide(link).c_str(), toWide(target).c_str(),
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  return isLink(link);
}

// The demo package is written once per suite (slow under Wine); a test that
// spoils one of its files says so and TearDown writes the file back. Each
// test gets a data root of its own that does not exist until it puts
// something there.
class InstallPlanTest : public ::testing::Test {
 protected:
  // folder_ is static, so the source package outlives every test of the suite.
  static void SetUpTestSuite() {
    folder_.emplace("bvl_install_plan");
    source_ = folder_->path("source");
    auto written = writeDemoSourcePackage(source_);
    ASSERT_TRUE(written) << written.error().message();
  }

  // Resetting the optional ends the TempFolder after the last test.
  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override {
    // Clears failures planned by an earlier test, so none of them fires here.
    fs::faults::reset();
    // The counter is shared by every test, so each gets its own root: the third test run gets
    // "<folder>\\target2\\data".
    static std::atomic<int> serial{0};
    dataRoot_ = folder_->path("target" + std::to_string(serial++) + "\\data");
  }

  void TearDown() override {
    fs::faults::reset();
    // Removes target<n>, the parent of the data root; a test that created nothing there still
    // expects this to succeed.
    auto removed = fs::removeTree(parentOf(dataRoot_));
    EXPECT_TRUE(removed) << removed.error().message();
    if (spoiled_.empty()) return;
    auto package = demoSourcePackage();
    ASSERT_TRUE(package) << package.error().message();
    std::vector<PackageFile> original;
    // spoiled_ holds slash forms, so they compare equal to the package's file.path.
    for (const auto& file : *package) {
      if (std::ranges::find(spoiled_, file.path) != spoiled_.end()) {
        original.push_back(file);
      }
    }
    auto written = writePackageFiles(source_, original);
    ASSERT_TRUE(written) << written.error().message();
  }

  static std::string parentOf(const std::string& path) {
    // Cuts at the last backslash: "a\\b\\c" gives "a\\b"; with no backslash, rfind gives npos and
    // the whole string comes back.
    return path.substr(0, path.rfind('\\'));
  }

  static void put(const std::string& file, std::string_view bytes) {
    // Parents are made first, because the data root does not exist until a test writes into it.
    ASSERT_TRUE(fs::createDirectories(parentOf(file)));
    auto written = fs::writeFile(file, bytes);
    ASSERT_TRUE(written) << written.error().message();
  }

  std::string target(std::string_view rel) const {
    return dataRoot_ + "\\" + std::string(rel);
  }
  static std::string source(std::string_view rel) {
    return source_ + "\\" + std::string(rel);
  }

  void putTarget(std::string_view rel, std::string_view bytes) {
    put(target(rel), bytes);
  }

  // Replaces a package file's bytes, or removes it when bytes is nullopt.
  void spoilSource(std::string_view rel,
                   std::optional<std::string_view> bytes) {
    // Recorded before the change, so TearDown restores the file even if the change fails halfway.
    spoiled_.push_back(withSlashes(std::string(rel)));
    if (bytes) {
      put(source(rel), *bytes);
    } else {
      ASSERT_TRUE(fs::remove(source(rel)));
    }
  }

  // gold2 is the default pillar for tests whose pillar does not matter.
  Result<InstallPlan> build(std::string_view pillar = "gold2") const {
    return BuildInstallPlan(source_, dataRoot_, pillar);
  }

  // Shared by every test of the suite; dataRoot_ and spoiled_ belong to one test.
  static inline std::optional<test::TempFolder> folder_;
  static inline std::string source_;
  std::string dataRoot_;
  std::vector<std::string> spoiled_;
};

TEST_F(InstallPlanTest, FirstInstallPlansElevenWritesInOrder) {
  // Given with a trailing separator: kept verbatim, while every Dest is
  // clean.
  const std::string given = dataRoot_ + "\\";
  const auto plan = BuildInstallPlan(source_, given, "gold2");
  ASSERT_TRUE(plan) << plan.error().message();
  // DataRoot keeps the caller's text, while each Dest is built from the root without the trailing
  // separator.
  EXPECT_EQ(plan->DataRoot, given);
  ASSERT_EQ(plan->Writes.size(), 11u);

  // No target timelines exist, so each one is generated from the baseline: Source is empty and the
  // digest must match the golden hash for that index.
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    const std::string_view className = PlayerClasses[i];
    const WriteOp& write = plan->Writes[i];
    EXPECT_EQ(write.Rel, classTimelineRel(className));
    EXPECT_EQ(write.Dest, target(write.Rel));
    EXPECT_EQ(write.Source, "") << className;
    EXPECT_EQ(sha256Hex(write.Data), test::kGold2OntoBaseline[i]) << className;
  }

  const std::string assets[] = {"drop_light_gold2.particles",
                                "color_light.texture", "gold2.texture"};
  for (std::size_t i = 0; i < 3; ++i) {
    // Assets follow the timelines at indices 8, 9 and 10, in the order particles, colour texture,
    // pillar texture; their Data must be the package bytes as they are.
    const WriteOp& write = plan->Writes[8 + i];
    EXPECT_EQ(write.Rel, "hd\\vfx\\colorlight\\" + assets[i]);
    EXPECT_EQ(write.Dest, target(write.Rel));
    const std::string from =
        source(std::string(kColourLightSources) + assets[i]);
    EXPECT_EQ(write.Source, from);
    auto bytes = fs::readFile(from);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->empty());
    EXPECT_EQ(write.Data, *bytes);
    EXPECT_EQ(sha256Hex(write.Data), test::kGold2OntoBaseline[8 + i]);
  }
}

TEST_F(InstallPlanTest, PatchesTargetTimelinesAndFallsBackPerClass) {
  // Another mod's amazon timeline is patched as it stands; the classes the
  // target lacks, sorceress among them, come from the vanilla baseline.
  const std::string modded =
      "// other mod\n{\"timelines\": {\"hth_death\": {}, \"idle\": {\"x\": "
      "1.50},},}\n";
  // The text has a comment and trailing commas; Writes[0] is amazon's timeline.
  putTarget(classTimelineRel("amazon"), modded);
  const auto plan = build("red3");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->Writes.size(), 11u);

  EXPECT_EQ(sha256Hex(plan->Writes[0].Data), test::kRed3OntoOtherModAmazon);
  // The other mod's leading comment must still be there after the patch.
  EXPECT_NE(plan->Writes[0].Data.find("// other mod\n"), std::string::npos);
  // Index 6 is sorceress in PlayerClasses order; the target has no such file, so it comes from the
  // baseline.
  const WriteOp& sorceress = plan->Writes[6];
  EXPECT_EQ(sorceress.Rel, classTimelineRel("sorceress"));
  EXPECT_EQ(sorceress.Source, "");
  EXPECT_EQ(sha256Hex(sorceress.Data), test::kRed3OntoBaseline[6]);
}

TEST_F(InstallPlanTest, PillarTextIsNormalisedBeforeUse) {
  // "Gold 2" must plan the same asset names and the same bytes as "gold2".
  const auto loose = build("Gold 2");
  const auto exact = build("gold2");
  ASSERT_TRUE(loose) << loose.error().message();
  ASSERT_TRUE(exact) << exact.error().message();
  ASSERT_EQ(loose->Writes.size(), 11u);
  EXPECT_EQ(loose->Writes[8].Rel,
            "hd\\vfx\\colorlight\\drop_light_gold2.particles");
  EXPECT_EQ(loose->Writes[9].Rel, "hd\\vfx\\colorlight\\color_light.texture");
  EXPECT_EQ(loose->Writes[10].Rel, "hd\\vfx\\colorlight\\gold2.texture");
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(loose->Writes[i].Data, exact->Writes[i].Data) << i;
  }
}

TEST_F(InstallPlanTest, InvalidPillarCodeIsRefusedBeforeAnyFileIsTouched) {
  // The first OpenRead and the first Status are set to fail; if build made either call, the
  // failure would be used up.
  fs::faults::failAt(fs::faults::Op::OpenRead, 1, Error("opened"));
  fs::faults::failAt(fs::faults::Op::Status, 1, Error("looked"));
  const auto plan = build("gold4");
  ASSERT_FALSE(plan);
  // The refusal is ParsePillarCode's own message, passed through unchanged.
  EXPECT_EQ(plan.error().message(), ParsePillarCode("gold4").error().message());

  // Both planned failures are still waiting for their first call.
  const std::string someFile = source("modinfo.json");
  auto read = fs::readFile(someFile);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "opened");
  auto status = fs::status(someFile);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "looked");
}

TEST_F(InstallPlanTest, NonFileAtClassTimelineIsAShapeConflict) {
  // A folder stands where sorceress's timeline file belongs; build refuses and names the relative
  // path.
  ASSERT_TRUE(fs::createDirectories(target(classTimelineRel("sorceress"))));
  const auto plan = build();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(),
            "target 파일 형태 충돌: "
            "hd\\character\\player\\sorceress\\animation\\combined.timelines");
}

TEST_F(InstallPlanTest, LinkToAFileIsAShapeConflictToo) {
  // A link to a perfectly good file: only the entry's own kind counts.
  putTarget("elsewhere.timelines", demoVanillaTimeline("druid"));
  putTarget("elsewhere.texture", "texture");
  const std::string timeline = target(classTimelineRel("druid"));
  const std::string texture = target("hd\\vfx\\colorlight\\gold2.texture");
  ASSERT_TRUE(fs::createDirectories(parentOf(timeline)));
  ASSERT_TRUE(fs::createDirectories(parentOf(texture)));
  // Both links must exist as links, or the test skips.
  if (!makeFileLink(timeline, target("elsewhere.timelines")) ||
      !makeFileLink(texture, target("elsewhere.texture"))) {
    GTEST_SKIP() << "no symbolic links on this file system";
  }
  const auto linked = build();
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            "target 파일 형태 충돌: " + classTimelineRel("druid"));

  // With the timeline link gone, build passes: it refuses the timeline link but leaves the texture
  // link to SnapshotPlan, whose message differs.
  ASSERT_TRUE(fs::remove(timeline));
  const auto plan = build();
  ASSERT_TRUE(plan) << plan.error().message();
  const auto snapshot = SnapshotPlan(*plan);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(),
            "target 형태 충돌: hd\\vfx\\colorlight\\gold2.texture");
}

// Texts the patcher or the re-validation after it refuses, with the
// message that names the class.
TEST_F(InstallPlanTest, TimelineTextFailuresNameTheClass) {
  struct Case {
    std::string_view className;
    std::string_view text;
    std::string expected;
  };
  // Returns the patcher's own error for a text it refuses.
  const auto patchError = [](std::string_view text) {
    return PatchCombinedTimelines(text, "", "gold2").error().message();
  };
  // Returns the patched output; only used for texts the patcher accepts.
  const auto revalidated = [](std::string_view text) {
    return *PatchCombinedTimelines(text, "", "gold2");
  };
  // Bytes after the root object pass the patcher untouched.
  const std::string openComment = "{\"timelines\": {}} /* unterminated";
  const std::string trailing = "{\"timelines\": {}} trailing";
  // The first two texts fail in the patcher; openComment passes it but fails stripJSONC; trailing
  // passes stripJSONC but fails parseJSON. Each expected message wraps that stage's error.
  const Case cases[] = {
      {"amazon", "", "amazon 패치 실패: " + patchError("")},
      {"druid", "[]", "druid 패치 실패: " + patchError("[]")},
      {"paladin", openComment,
       "생성 JSONC 재검증 실패 paladin: " +
           stripJSONC(revalidated(openComment)).error().message()},
      {"warlock", trailing,
       "생성 JSON 재검증 실패 warlock: " +
           parseJSON(*stripJSONC(revalidated(trailing))).error().message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    putTarget(classTimelineRel(c.className), c.text);
    const auto plan = build();
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), c.expected);
    // The stage's error must be kept as the cause, not only copied into the text.
    EXPECT_NE(plan.error().cause(), nullptr);
    // Removed so that the next case's build meets only its own broken class.
    auto removed = fs::remove(target(classTimelineRel(c.className)));
    ASSERT_TRUE(removed) << removed.error().message();
  }
}

TEST_F(InstallPlanTest, UnreadableTargetTimelineErrorIsUnchanged) {
  putTarget(classTimelineRel("amazon"), demoVanillaTimeline("amazon"));
  // The first file opened is amazon's target timeline; its error must come back with message and
  // system code unchanged.
  fs::faults::failAt(fs::faults::Op::OpenRead, 1,
                     Error("open x: denied", ERROR_ACCESS_DENIED));
  const auto plan = build();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), "open x: denied");
  EXPECT_EQ(plan.error().systemCode(), ERROR_ACCESS_DENIED);
}

// Another program makes a timeline bigger than any real one between the
// look at its size and the read: the plan still never holds more than the
// limit.
TEST_F(InstallPlanTest, ATimelineGrownPastTheLimitWhileReadIsRefused) {
  const std::string amazon = target(classTimelineRel("amazon"));
  putTarget(classTimelineRel("amazon"), demoVanillaTimeline("amazon"));
  // Runs just before the first open, after build has seen the file's size.
  fs::faults::runAt(fs::faults::Op::OpenRead, 1, [&] {
    // Sparse: only the length changes.
    const HANDLE file = CreateFileW(toWide(amazon).c_str(), GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    // One byte past kMaxPlannedFileBytes, the smallest size the read must refuse.
    size.QuadPart = kMaxPlannedFileBytes + 1;
    EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) &&
                SetEndOfFile(file));
    CloseHandle(file);
  });
  const auto plan = build();
  ASSERT_FALSE(plan) << "held whole";
  // The message names the limit and the absolute path, not the relative one.
  EXPECT_EQ(plan.error().message(),
            "파일이 너무 커서 읽지 않았습니다 (256 MiB 초과): " + amazon);
}

TEST_F(InstallPlanTest, MissingBaselineMattersOnlyWhereTheTargetLacksTheClass) {
  // With druid's baseline gone and no druid target, build must fail.
  spoilSource(baselineTimelineRel("druid"), std::nullopt);
  const auto missing = build();
  ASSERT_FALSE(missing);
  const auto readError =
      fs::readFile(source(baselineTimelineRel("druid"))).error();
  EXPECT_EQ(missing.error().message(),
            "baseline 누락 druid: " + readError.message());
  // The not-found error is kept, so callers can still tell absence from other failures.
  EXPECT_TRUE(fs::isNotExist(missing.error()));

  // Once the target has druid's timeline, the missing baseline is never read.
  putTarget(classTimelineRel("druid"), demoVanillaTimeline("druid"));
  const auto plan = build();
  EXPECT_TRUE(plan) << plan.error().message();
}

TEST_F(InstallPlanTest, EmptyAssetFailsOnlyForItsOwnCode) {
  const std::string rel = std::string(kColourLightSources) + "red1.texture";
  // An empty red1.texture in the package.
  spoilSource(rel, "");
  const auto red = build("red1");
  ASSERT_FALSE(red);
  EXPECT_EQ(red.error().message(), "0 byte asset: red1.texture");

  // red2 does not use red1.texture, so the empty file does not stop it.
  const auto red2 = build("red2");
  EXPECT_TRUE(red2) << red2.error().message();
}

TEST_F(InstallPlanTest, UnreadableAssetErrorIsUnchanged) {
  const std::string rel =
      std::string(kColourLightSources) + "color_light.texture";
  // Removing the asset makes build fail with the very error readFile gives.
  spoilSource(rel, std::nullopt);
  const auto plan = build();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(),
            fs::readFile(source(rel)).error().message());
}

TEST_F(InstallPlanTest, SnapshotOfFirstInstallIsAllMissing) {
  const auto plan = build();
  ASSERT_TRUE(plan) << plan.error().message();
  const auto snapshot = SnapshotPlan(*plan);
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_EQ(snapshot->size(), 11u);
  for (const WriteOp& write : plan->Writes) {
    // Keys use slashes, and every planned file is absent on a first install.
    const std::string key = withSlashes(write.Rel);
    ASSERT_TRUE(snapshot->contains(key)) << key;
    EXPECT_EQ(snapshot->at(key), "<missing>");
  }
  for (const auto& [key, value] : *snapshot) {
    EXPECT_EQ(key.find('\\'), std::string::npos) << key;
  }

  // A plan with no writes gives an empty snapshot.
  EXPECT_EQ(SnapshotPlan(InstallPlan{{}, dataRoot_, {}, {}}).value(),
            TargetSnapshot());
}

TEST_F(InstallPlanTest, SnapshotDigestsExistingFilesAndSeesChanges) {
  putTarget(classTimelineRel("paladin"), demoVanillaTimeline("paladin"));
  putTarget("hd\\vfx\\colorlight\\gold2.texture", "old texture");
  const auto plan = build();
  ASSERT_TRUE(plan) << plan.error().message();
  const auto before = SnapshotPlan(*plan);
  ASSERT_TRUE(before) << before.error().message();

  const std::string paladinKey = withSlashes(classTimelineRel("paladin"));
  const std::string textureKey = "hd/vfx/colorlight/gold2.texture";
  // An existing file's entry is its SHA-256 digest, as hashFile and sha256Hex give it.
  EXPECT_EQ(before->at(paladinKey),
            hashFile(target(classTimelineRel("paladin")))->digest);
  EXPECT_EQ(before->at(textureKey), sha256Hex("old texture"));
  EXPECT_EQ(before->at(withSlashes(classTimelineRel("amazon"))), "<missing>");

  putTarget("hd\\vfx\\colorlight\\gold2.texture", "new texture");
  const auto after = SnapshotPlan(*plan);
  ASSERT_TRUE(after) << after.error().message();
  // Rewriting one file changes the snapshot.
  EXPECT_NE(*after, *before);
  EXPECT_EQ(after->at(textureKey), sha256Hex("new texture"));
}

// A later look takes an earlier one's digest without reading the file only
// while the file's identity is the one that look kept; a file rewritten
// since, or whose identity changed while it was read, is hashed again.
TEST_F(InstallPlanTest, ALaterLookReusesADigestOnlyWhileTheFileIsUnchanged) {
  const std::string rel = classTimelineRel("paladin");
  const std::string key = withSlashes(rel);
  putTarget(rel, demoVanillaTimeline("paladin"));
  const auto plan = build();
  ASSERT_TRUE(plan) << plan.error().message();
  // build keeps a look at each target file it read: the identity of the file and the digest it
  // read.
  ASSERT_TRUE(plan->Looks.contains(key));
  EXPECT_TRUE(plan->Looks.at(key).identity);
  EXPECT_EQ(plan->Looks.at(key).digest, plan->Read.at(key));

  // Clears the call counts so that the Hash count below covers only this snapshot.
  fs::faults::reset();
  TargetLooks looks;
  const auto unchanged = SnapshotPlan(*plan, &looks);
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_EQ(unchanged->at(key), plan->Read.at(key));
  // Nothing is hashed: the file's identity still matches the plan's look.
  EXPECT_EQ(fs::faults::calls(fs::faults::Op::Hash), 0);

  const std::vector<std::pair<std::string, std::string>> files{
      {rel, target(rel)}};
  // A look that kept no identity, and one whose identity is another's,
  // are never taken, whatever digest they carry.
  for (const auto& identity :
       {std::optional<fs::FileIdentity>(), std::optional(fs::FileIdentity{})}) {
    // A look with no identity or a default identity is never used; the digest comes from reading
    // the file, never from "stale".
    const TargetLooks stale{{key, FileLook{"stale", identity}}};
    const auto looked = SnapshotFiles(dataRoot_, files, stale);
    ASSERT_TRUE(looked) << looked.error().message();
    EXPECT_EQ(looked->at(key), plan->Read.at(key));
  }

  // Appending a space rewrites the file, so the look taken by the snapshot above no longer
  // matches.
  putTarget(rel, demoVanillaTimeline("paladin") + " ");
  fs::faults::reset();
  const auto rewritten = SnapshotFiles(dataRoot_, files, looks);
  ASSERT_TRUE(rewritten) << rewritten.error().message();
  // Exactly one hash: the rewritten file is read again.
  EXPECT_EQ(fs::faults::calls(fs::faults::Op::Hash), 1);
  EXPECT_EQ(rewritten->at(key), hashFile(target(rel))->digest);
  EXPECT_NE(rewritten->at(key), plan->Read.at(key));
}

TEST_F(InstallPlanTest, SnapshotRefusesNonFileAtAssetPath) {
  ASSERT_TRUE(
      fs::createDirectories(target("hd\\vfx\\colorlight\\gold2.texture")));
  const auto plan = build();
  ASSERT_TRUE(plan) << plan.error().message();
  const auto snapshot = SnapshotPlan(*plan);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message(),
            "target 형태 충돌: hd\\vfx\\colorlight\\gold2.texture");
}

TEST_F(InstallPlanTest, SnapshotPassesOtherFailuresOnUnchanged) {
  putTarget(classTimelineRel("amazon"), demoVanillaTimeline("amazon"));
  const auto plan = build();
  ASSERT_TRUE(plan) << plan.error().message();

  // Status of the third planned file: denied is not absence.
  fs::faults::failAt(fs::faults::Op::Status, 3,
                     Error("stat y: denied", ERROR_ACCESS_DENIED));
  const auto denied = SnapshotPlan(*plan);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "stat y: denied");
  EXPECT_EQ(denied.error().systemCode(), ERROR_ACCESS_DENIED);

  // Changed since the plan read it, so the snapshot reads it again.
  putTarget(classTimelineRel("amazon"), demoVanillaTimeline("amazon") + " ");
  // amazon no longer matches its look, so the snapshot must hash it, and the hash failure comes
  // back unchanged.
  fs::faults::failAt(fs::faults::Op::Hash, 1, Error("hash z: broken"));
  const auto unhashed = SnapshotPlan(*plan);
  ASSERT_FALSE(unhashed);
  EXPECT_EQ(unhashed.error().message(), "hash z: broken");
}

}  // namespace
}  // namespace bvl
