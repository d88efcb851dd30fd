// The removal through one held handle as other programs meet it: files they
// hold open with various share modes, read-only, hidden and system files in
// the operation's own names, and the rollback that must still find room for
// the file it puts back.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/restore.h"
#include "core/source_check.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using ops::OpOutcome;
using ops::OutcomeKind;

const std::vector<std::string>& kPlanned = test::kGold2PlannedFiles;

using test::rawExists;

// Another program's handle on a file, closed when the scope ends.
class Held {
 public:
  Held(const std::string& path, DWORD access, DWORD share)
      : handle_(CreateFileW(toWide(path).c_str(), access, share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Held() { release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (ok()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether this system frees a removed file's name at once while another
// program holds the file open (Windows 10 1809 and later on NTFS), or only
// when the last handle closes (Wine, older Windows, other file systems),
// where no removal can free it.
bool namesFreedAtOnce() {
  test::TempFolder tmp("bvl_attack_again_probe");
  tmp.put("probe", "x");
  const std::string path = tmp.path("probe");
  Held reader(path, GENERIC_READ, kShareAll);
  const HANDLE remover =
      CreateFileW(toWide(path).c_str(), DELETE, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!reader.ok() || remover == INVALID_HANDLE_VALUE) return false;
  struct {
    DWORD Flags;
  } posix{0x1 | 0x2};  // delete, POSIX semantics
  const bool marked = SetFileInformationByHandle(
      remover, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21), &posix,
      sizeof posix);
  CloseHandle(remover);
  return marked && !rawExists(path);
}

constexpr char kNamesKept[] =
    "this system keeps a removed file's name while another program holds it "
    "open (Wine, Windows before 10 1809)";

// --- The removal itself -----------------------------------------------------

struct HolderCase {
  const char* name;
  DWORD access;
  DWORD share;
};

// Whatever another program's handle allows, removeIfHolds either removes
// the file or says it did not; "removed" means the name is free for the
// next step, which will create or rename into it.
TEST(RemoveIfHoldsTest, AHeldFileIsGoneOrReportedStaying) {
  // A reader sharing delete, or any handle that reads attributes only (an
  // indexer, a scanner, Explorer), would keep the name taken after a
  // classic removal; the POSIX removal frees it.
  if (!namesFreedAtOnce()) GTEST_SKIP() << kNamesKept;
  test::TempFolder tmp("bvl_attack_again");
  const HolderCase cases[] = {
      {"reader sharing read", GENERIC_READ, FILE_SHARE_READ},
      {"reader sharing all", GENERIC_READ, kShareAll},
      {"writer sharing all", GENERIC_WRITE, kShareAll},
      {"attributes only, sharing nothing", FILE_READ_ATTRIBUTES, 0},
  };
  for (const HolderCase& holder : cases) {
    SCOPED_TRACE(holder.name);
    tmp.put("f.bvl_installer_tmp", "copied bytes");
    const std::string path = tmp.path("f.bvl_installer_tmp");
    Held held(path, holder.access, holder.share);
    ASSERT_TRUE(held.ok());
    const auto removed = removeIfHolds(path, {sha256Hex("copied bytes")});
    if (removed && *removed) {
      // The next step of the same write creates this very name anew.
      EXPECT_FALSE(rawExists(path)) << "reported removed, name still taken";
    } else {
      EXPECT_EQ(tmp.content("f.bvl_installer_tmp"), "copied bytes");
    }
    held.release();
    (void)fs::remove(path);
  }
}

// Read-only, hidden and system leftovers are the operation's own names
// all the same: they go, and only while they hold the copied bytes.
TEST(RemoveIfHoldsTest, ReadOnlyHiddenSystemLeftoversGo) {
  test::TempFolder tmp("bvl_attack_again");
  const DWORD attributes[] = {
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
  };
  for (const DWORD attribute : attributes) {
    SCOPED_TRACE(attribute);
    tmp.put("f.bvl_installer_old", "copied bytes");
    const std::string path = tmp.path("f.bvl_installer_old");
    ASSERT_TRUE(SetFileAttributesW(toWide(path).c_str(), attribute));
    // Other bytes stay, attributes and all.
    auto kept = removeIfHolds(path, {sha256Hex("other bytes")});
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_FALSE(*kept);
    // The system may add the archive bit on its own.
    EXPECT_EQ(
        GetFileAttributesW(toWide(path).c_str()) & ~FILE_ATTRIBUTE_ARCHIVE,
        attribute);
    auto removed = removeIfHolds(path, {sha256Hex("copied bytes")});
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(rawExists(path));
  }
}

// --- Whole operations -------------------------------------------------------

class AttackAgainTest : public test::OpsFixture {
 protected:
  AttackAgainTest() : OpsFixture("bvl_attack_again") {}
  OpOutcome install(const std::function<void()>& afterYes = {}) {
    return OpsFixture::install(modDir(), false, afterYes);
  }
  OpOutcome restore(const std::string& backup) {
    return OpsFixture::restore(modDir(), backup);
  }
};

// A planned file that is read-only, hidden and system: the set-aside file
// keeps those attributes, and its removal through the held handle must
// still take it, in the install and in the restore that follows.
TEST_F(AttackAgainTest, AReadOnlyHiddenSystemFileIsReplacedAndRestored) {
  const std::string amazon = kPlanned[0];
  const std::string original = *tmp_.content(dataRel(amazon));
  const DWORD attributes =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_TRUE(SetFileAttributesW(toWide(dest(amazon)).c_str(), attributes));
  const OpOutcome installed = install();
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << explained(installed);
  EXPECT_NE(tmp_.content(dataRel(amazon)), original);
  EXPECT_TRUE(siblings().empty()) << siblings().front();

  // The user marks the installed file and one the install created alike;
  // the restore replaces the one and removes the other.
  const std::string created = kPlanned[10];
  ASSERT_FALSE(tmp_.content(dataRel(created)) == std::nullopt);
  for (const std::string& rel : {amazon, created}) {
    ASSERT_TRUE(SetFileAttributesW(toWide(dest(rel)).c_str(), attributes));
  }
  const OpOutcome restored = restore(installed.BackupPath);
  ASSERT_EQ(restored.Kind, OutcomeKind::Done) << explained(restored);
  EXPECT_EQ(tmp_.content(dataRel(amazon)), original);
  EXPECT_FALSE(rawExists(dest(created)));
  EXPECT_TRUE(siblings().empty()) << siblings().front();
}

// A read-only hidden leftover an earlier run left: kept in the backup and
// removed, and the write that follows makes its own temporary file there.
TEST_F(AttackAgainTest, AReadOnlyHiddenLeftoverDoesNotStopTheInstall) {
  const std::string leftover = dataRel(kPlanned[0]) + ".bvl_installer_tmp";
  tmp_.put(leftover, "half a timeline");
  ASSERT_TRUE(
      SetFileAttributesW(toWide(tmp_.path(leftover)).c_str(),
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  const OpOutcome installed = install();
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << explained(installed);
  ASSERT_EQ(installed.Leftovers.size(), 1u);
  EXPECT_FALSE(rawExists(tmp_.path(leftover)));
}

// A leftover that another program (an indexer, a virus scanner) reads with
// every share mode while the install runs: its removal through the held
// handle is reported done, and the install's own temporary file at that
// very name must then be creatable.
TEST_F(AttackAgainTest, ALeftoverReadByAnotherProgramDoesNotFailTheInstall) {
  if (!namesFreedAtOnce()) GTEST_SKIP() << kNamesKept;
  const std::string leftover = dataRel(kPlanned[0]) + ".bvl_installer_tmp";
  tmp_.put(leftover, "half a timeline");
  std::optional<Held> reader;
  const OpOutcome installed = install([&] {
    reader.emplace(tmp_.path(leftover), GENERIC_READ, kShareAll);
    ASSERT_TRUE(reader->ok());
  });
  reader.reset();
  EXPECT_EQ(installed.Kind, OutcomeKind::Done) << explained(installed);
  EXPECT_TRUE(siblings().empty()) << siblings().front();
}

// Another program reads a planned file with every share mode through the
// whole install; a later file is held without delete sharing, so the
// install fails there and rolls back. The rollback must put the first file
// back: the set-aside name its own write used is its to use again.
TEST_F(AttackAgainTest, TheRollbackPutsBackAFileAnotherProgramReads) {
  // Where the name stays, the rollback cannot set the file aside again and
  // names it as not back (its bytes are in the backup).
  if (!namesFreedAtOnce()) GTEST_SKIP() << kNamesKept;
  const std::string amazon = kPlanned[0];
  const std::string assassin = kPlanned[1];
  const std::string original = *tmp_.content(dataRel(amazon));
  std::optional<Held> reader;
  std::optional<Held> blocker;
  const OpOutcome installed = install([&] {
    reader.emplace(dest(amazon), GENERIC_READ, kShareAll);
    blocker.emplace(dest(assassin), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader->ok() && blocker->ok());
  });
  ASSERT_EQ(installed.Kind, OutcomeKind::Failed) << explained(installed);
  ASSERT_TRUE(installed.Rollback);
  EXPECT_TRUE(installed.Rollback->Files.empty()) << explained(installed);
  EXPECT_TRUE(tmp_.content(dataRel(amazon)) == original)
      << explained(installed);
  reader.reset();
  blocker.reset();
  EXPECT_TRUE(siblings().empty()) << siblings().front();
}

// An install while another program reads a planned file with every share
// mode succeeds; the restore that follows, the reader still there, must find
// no name of the install's own in its way.
TEST_F(AttackAgainTest, ARestoreAfterAnInstallBesideAReaderSucceeds) {
  if (!namesFreedAtOnce()) GTEST_SKIP() << kNamesKept;
  const std::string amazon = kPlanned[0];
  const std::string original = *tmp_.content(dataRel(amazon));
  std::optional<Held> reader;
  const OpOutcome installed = install([&] {
    reader.emplace(dest(amazon), GENERIC_READ, kShareAll);
    ASSERT_TRUE(reader->ok());
  });
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << explained(installed);
  EXPECT_TRUE(siblings().empty()) << "left: " << siblings().front();
  const OpOutcome restored = restore(installed.BackupPath);
  EXPECT_EQ(restored.Kind, OutcomeKind::Done) << explained(restored);
  EXPECT_TRUE(tmp_.content(dataRel(amazon)) == original);
}

}  // namespace
}  // namespace bvl
