/*
 * Tests the free-space check an install runs before writing. checkDiskSpace takes the exe folder,
 * a plan, a target resolution and a query that gives free bytes per volume root, and fails when
 * the target or backup volume is short. The fake query records each volume asked, in order, and
 * answers from a map, so tests can set byte counts one byte either side of each need. As the cases
 * below work out, the target needs 3×S + 16 MiB and the backup volume needs S + 16 MiB, where S is
 * the new content plus the bytes already at the destinations.
 */
#include "core/ops/disk_space.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/win_text.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kTargetShort = "target 볼륨 여유 공간이 부족합니다";
constexpr std::string_view kBackupShort = "backup 볼륨 여유 공간이 부족합니다";

// Free bytes per volume name; a volume without an entry fails its query.
struct FakeVolumes {
  // Keys are volume roots as checkDiskSpace passes them, such as "D:\\" or "\\\\srv\\share\\".
  std::map<std::string, std::uint64_t> free;
  // Every volume asked, in the order asked, with duplicates kept.
  std::vector<std::string> asked;

  FreeBytesQuery query() {
    // The lambda captures this, so the FakeVolumes must outlive the query it returns.
    return [this](std::string_view volume) -> Result<std::uint64_t> {
      asked.emplace_back(volume);
      const auto found = free.find(std::string(volume));
      if (found == free.end()) {
        // A volume with no entry gets an error; the cases below show that such a volume then
        // passes rather than blocking the install.
        return fail(Error("diskfree: unreachable", ERROR_BAD_NETPATH));
      }
      return found->second;
    };
  }
};

class DiskSpaceTest : public ::testing::Test {
 protected:
  // 10 MiB of new content in three writes, over one file of 4 MiB and two
  // destinations that do not exist yet: S = 14 MiB.
  InstallPlan plan() {
    InstallPlan made;
    made.Writes = {
        {"a", dir_ + "\\a", "", std::string(6 * kMiB, 'a')},
        {"b", dir_ + "\\b", "", std::string(3 * kMiB, 'b')},
        {"c", dir_ + "\\missing\\c", "", std::string(1 * kMiB, 'c')},
    };
    return made;
  }

  void putExisting() {
    // Puts 4 MiB at destination b, raising S from 10 to 14 MiB.
    auto written = fs::writeFile(dir_ + "\\b", std::string(4 * kMiB, 'x'));
    ASSERT_TRUE(written) << written.error().message();
  }

  test::TempFolder tmp_{"bvl_disk"};
  const std::string dir_ = tmp_.root();
  // Only the data root is set; its drive gives the target volume "D:\\".
  const TargetResolution target_{"", "", "", "D:\\mods\\X\\X.mpq\\data", false};
  // A UNC folder, whose volume root is the share "\\\\srv\\share\\", checked with the backup need.
  const std::string exeDir_ = "\\\\srv\\share\\tools\\installer";
};

TEST_F(DiskSpaceTest, ThresholdsAreThreeTimesStakeAndStakeOverMargin) {
  putExisting();
  // S = 6 + 3 + 1 MiB of new content plus the 4 MiB already at b = 14 MiB.
  constexpr std::uint64_t kTargetNeed = (3 * 14 + 16) * kMiB;  // 58 MiB
  constexpr std::uint64_t kBackupNeed = (14 + 16) * kMiB;      // 30 MiB
  constexpr std::uint64_t kPlenty = 1ull << 40;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> targetFree;  // nullopt: the query fails
    std::optional<std::uint64_t> backupFree;
    std::string_view expected;  // empty: passes
  };
  const Case cases[] = {
      {"both exactly enough", kTargetNeed, kBackupNeed, ""},
      {"target one byte short", kTargetNeed - 1, kPlenty, kTargetShort},
      {"backup one byte short", kPlenty, kBackupNeed - 1, kBackupShort},
      {"both short: target first", kTargetNeed - 1, kBackupNeed - 1,
       kTargetShort},
      {"target empty", 0, kPlenty, kTargetShort},
      {"target query fails", std::nullopt, kPlenty, ""},
      {"target query fails, backup short", std::nullopt, kBackupNeed - 1,
       kBackupShort},
      {"backup query fails", kTargetNeed, std::nullopt, ""},
      {"both queries fail", std::nullopt, std::nullopt, ""},
  };
  const InstallPlan planned = plan();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolumes volumes;
    // A nullopt case leaves no entry, so that volume's query fails.
    if (c.targetFree) volumes.free["D:\\"] = *c.targetFree;
    if (c.backupFree) volumes.free["\\\\srv\\share\\"] = *c.backupFree;
    const auto checked =
        checkDiskSpace(exeDir_, planned, target_, volumes.query());
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.expected);
      // A shortage is reported without a cause, unlike a failed query.
      EXPECT_EQ(checked.error().cause(), nullptr);
    }
  }
}

TEST_F(DiskSpaceTest, QueriesTargetVolumeThenBackupVolume) {
  FakeVolumes volumes;
  ASSERT_TRUE(checkDiskSpace(exeDir_, plan(), target_, volumes.query()));
  EXPECT_EQ(volumes.asked,
            (std::vector<std::string>{"D:\\", "\\\\srv\\share\\"}));
}

TEST_F(DiskSpaceTest, SharedVolumeTestsEachThresholdOnItsOwn) {
  putExisting();
  FakeVolumes volumes;
  // 58 MiB meets each need on its own (58 and 30); the two needs are not added when both paths are
  // on one volume.
  volumes.free["C:\\"] = 58 * kMiB;  // not 58 + 30
  const TargetResolution sameVolume{"", "", "", "C:\\mods\\X\\X.mpq\\data",
                                    false};
  const auto checked =
      checkDiskSpace("C:\\tools", plan(), sameVolume, volumes.query());
  EXPECT_TRUE(checked) << checked.error().message();
  // The shared volume is asked twice, once for each need.
  EXPECT_EQ(volumes.asked, (std::vector<std::string>{"C:\\", "C:\\"}));
}

TEST_F(DiskSpaceTest, FirstInstallCountsNewContentOnly) {
  // Nothing exists at any destination: S = 10 MiB.
  for (const auto& [free, passes] :
       {std::pair{46 * kMiB, true}, std::pair{46 * kMiB - 1, false}}) {
    FakeVolumes volumes;
    volumes.free["D:\\"] = free;
    volumes.free["\\\\srv\\share\\"] = 26 * kMiB;
    EXPECT_EQ(
        checkDiskSpace(exeDir_, plan(), target_, volumes.query()).has_value(),
        passes)
        << free;
  }
}

TEST_F(DiskSpaceTest, FreeBytesAsksTheSystem) {
  const auto free = freeBytes(dir_);
  ASSERT_TRUE(free) << free.error().message();
  EXPECT_GT(*free, 0u);

  // The system query fails for a folder that does not exist, with a nonzero code and a message
  // that names the path.
  const std::string missing = dir_ + "\\no\\such\\folder";
  const auto failed = freeBytes(missing);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().systemCode(), 0u);
  EXPECT_TRUE(
      failed.error().message().starts_with("diskfree " + missing + ": "))
      << failed.error().message();
}

TEST_F(DiskSpaceTest, PlainCheckUsesTheRealQuery) {
  // A small plan on this machine's own volumes has room.
  InstallPlan small;
  small.Writes = {{"a", dir_ + "\\a", "", "bytes"}};
  const TargetResolution here{"", "", "", dir_ + "\\data", false};
  // With no query passed, the check asks the system.
  const auto checked = checkDiskSpace(dir_, small, here);
  EXPECT_TRUE(checked) << checked.error().message();
}

}  // namespace
}  // namespace bvl
