// The install and the restore as a hostile machine meets them: other
// programs acting at exact points of a run, crafted backups, failures and
// exceptions at every call.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/restore.h"
#include "core/ops/transaction.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using fs::faults::Op;
using ops::OpOutcome;
using ops::OutcomeKind;

const std::vector<std::string>& kPlanned = test::kGold2PlannedFiles;

using test::Files;
using test::rawExists;
using test::tryPut;

// Another program's writes: straight to the system, so that the seam's call
// counts stay those of the run under test.
void rawPut(const std::string& path, std::string_view bytes) {
  const HANDLE file =
      CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                        &written, nullptr));
  CloseHandle(file);
}

using fs::faults::kAllOps;

class AttackTest : public test::OpsFixture {
 protected:
  AttackTest() : OpsFixture("bvl_attack_test") {}
  int logCount(std::string_view suffix) const {
    return static_cast<int>(logs(suffix).size());
  }
};

// --- Another program's bytes in the operation's own names -------------------

// Bytes another program writes into the set-aside name while a write runs
// are not the operation's: the set-aside file is held from its hash to its
// removal, so such a write is refused, and bytes that got in would stay.
TEST_F(AttackTest, BytesWrittenIntoTheSetAsideNameAreNotRemoved) {
  const std::string amazon = kPlanned[0];
  const std::string old = dest(amazon) + ".bvl_installer_old";
  bool wrote = false;
  const OpOutcome outcome = install(modDir(), false, [&] {
    // The second rename places amazon's new file; the previous one is set
    // aside by then and already hashed.
    fs::faults::runAt(Op::Rename, 2, [&] {
      ASSERT_TRUE(rawExists(old));
      wrote = tryPut(old, "another program's");
    });
  });
  const bool keptOrNamed =
      tmp_.content(dataRel(amazon) + ".bvl_installer_old") ==
          "another program's" ||
      message(outcome).find("bvl_installer_old") != std::string::npos;
  EXPECT_TRUE(!wrote || keptOrNamed) << message(outcome);
}

// A leftover sibling is removed only while it holds the copied bytes: it
// is hashed and removed through one handle, so bytes written right before
// its removal stay.
TEST_F(AttackTest, ALeftoverRewrittenRightBeforeItsRemovalIsNotLost) {
  const std::string leftover = dataRel(kPlanned[0]) + ".bvl_installer_tmp";
  tmp_.put(leftover, "half a timeline");
  bool rewritten = false;
  const OpOutcome outcome = install(modDir(), false, [&] {
    // The first opening after the backup is sealed is the leftover's own,
    // for its removal.
    for (int nth = 1; nth <= 200; ++nth) {
      fs::faults::runAt(Op::OpenRead, nth, [&] {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(
            toWide(exeDir() + "\\backups\\*_BeforeInstall").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return;
        FindClose(search);
        if (rewritten ||
            !rawExists(exeDir() + "\\backups\\" + fromWide(found.cFileName) +
                       "\\BACKUP_COMPLETE.txt")) {
          return;
        }
        rawPut(tmp_.path(leftover), "another program's new bytes");
        rewritten = true;
      });
    }
  });
  ASSERT_TRUE(rewritten);
  // It stays, so it is not among the leftovers reported gone.
  EXPECT_TRUE(outcome.Leftovers.empty()) << message(outcome);
  EXPECT_EQ(tmp_.content(leftover), "another program's new bytes")
      << message(outcome);
}

// --- The backup folder ------------------------------------------------------

// Another program plants a hard link to a planned file at a name the new
// backup folder is about to get: every file of a backup is created new, so
// the name is never written through, and the target's file keeps its bytes.
TEST_F(AttackTest, AHardLinkPlantedInTheNewBackupNeverWritesTheTarget) {
  const std::string amazon = kPlanned[0];
  const std::string original = *tmp_.content(dataRel(amazon));
  const std::string copy = std::string("files\\") + amazon;
  for (const std::string& planted : {copy, std::string("manifest.json"),
                                     std::string("BACKUP_COMPLETE.txt")}) {
    SCOPED_TRACE(planted);
    setFiles({{amazon, original}});
    bool made = false;
    const OpOutcome outcome = install(modDir(), false, [&] {
      // Right before each file the backup makes, once the folder that
      // will hold the planted name is there.
      for (int nth = 1; nth <= 40; ++nth) {
        fs::faults::runAt(Op::Create, nth, [&] {
          WIN32_FIND_DATAW found{};
          const HANDLE search = FindFirstFileW(
              toWide(exeDir() + "\\backups\\*_BeforeInstall").c_str(), &found);
          if (search == INVALID_HANDLE_VALUE) return;
          FindClose(search);
          if (made) return;
          const std::string link = exeDir() + "\\backups\\" +
                                   fromWide(found.cFileName) + "\\" + planted;
          if (!rawExists(link.substr(0, link.rfind('\\'))) || rawExists(link)) {
            return;
          }
          made = CreateHardLinkW(toWide(link).c_str(),
                                 toWide(dest(amazon)).c_str(), nullptr);
        });
      }
    });
    ASSERT_TRUE(made) << "no hard link could be made";
    // The original, or the install's own patch of it; never emptied, and
    // never the backup's own text.
    const auto now = tmp_.content(dataRel(amazon));
    EXPECT_TRUE(now == original || (now && now->starts_with("// amazon") &&
                                    now->size() > original.size()))
        << (now ? *now : "<none>") << "\nkind "
        << static_cast<int>(outcome.Kind) << ": " << message(outcome);
    ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups"));
  }
}

// --- The restore ------------------------------------------------------------

// A mod folder swapped for a link to another mod while the chosen backup is
// read: the restore notes where the data root really lies as it takes the
// lock, and no step reaches the other mod.
TEST_F(AttackTest, AModFolderSwappedForALinkDuringARestoreIsNotWritten) {
  const OpOutcome installed = install(modDir());
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << message(installed);
  // Another mod of the same shape, with bytes of its own.
  for (const std::string& rel : kPlanned) {
    tmp_.put("decoy\\M\\M.mpq\\data\\" + rel, "the other mod's");
  }
  std::optional<std::string> why;
  bool swapped = false;
  fs::faults::reset();
  // The first hash reads the chosen backup's first copy.
  fs::faults::runAt(Op::Hash, 1, [&] {
    swapped = MoveFileW(toWide(modDir()).c_str(),
                        toWide(modDir() + "_moved").c_str());
    if (swapped) why = tmp_.makeSymlink(modDir(), tmp_.path("decoy\\M"));
  });
  const OpOutcome restored = restore(modDir(), installed.BackupPath);
  if (why) GTEST_SKIP() << *why;
  ASSERT_TRUE(swapped);
  for (const std::string& rel : kPlanned) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(tmp_.content("decoy\\M\\M.mpq\\data\\" + rel), "the other mod's")
        << message(restored);
  }
  EXPECT_NE(restored.Kind, OutcomeKind::Done);
}

// --- Every call
// ----------------------------------------------------------------

// What a run may leave, whichever call failed or threw: a Done run the
// wanted files; any other the files it found, except those its rollback
// names; and the bytes of every leftover either in place or in a backup.
struct Walk {
  Files found;                                   // before the run
  Files wanted;                                  // after a Done run
  std::map<std::string, std::string> leftovers;  // relative -> bytes
};

class WalkTest : public AttackTest {
 protected:
  void placeLeftovers(const Walk& walk) {
    for (const auto& [rel, bytes] : walk.leftovers)
      tmp_.put(dataRel(rel), bytes);
  }
  // Whether some backup's leftovers folder holds rel with bytes.
  bool keptInABackup(const std::string& rel, const std::string& bytes) const {
    auto folders = fs::listDirectory(exeDir() + "\\backups");
    if (!folders) return false;
    for (const fs::DirEntry& folder : *folders) {
      const auto copy = fs::readFile(exeDir() + "\\backups\\" + folder.name +
                                     "\\leftovers\\" + rel);
      if (copy && *copy == bytes) return true;
    }
    return false;
  }
  void check(const Walk& walk, const OpOutcome& outcome) {
    const Files now = files();
    if (outcome.Kind == OutcomeKind::Done) {
      EXPECT_EQ(now, walk.wanted);
    } else {
      std::set<std::string> named;
      if (outcome.Rollback) {
        for (const NotBack& file : outcome.Rollback->Files) {
          named.insert(file.Key);
        }
      }
      for (const auto& [rel, bytes] : walk.found) {
        std::string key = rel;
        std::ranges::replace(key, '\\', '/');
        if (!named.contains(key)) {
          EXPECT_EQ(now.at(rel), bytes) << rel;
        }
      }
    }
    for (const auto& [rel, bytes] : walk.leftovers) {
      EXPECT_TRUE(tmp_.content(dataRel(rel)) == bytes ||
                  keptInABackup(rel, bytes))
          << rel << " lost";
    }
    for (const std::string& sibling : siblings()) {
      if (walk.leftovers.contains(sibling)) continue;
      const bool named =
          message(outcome).find(sibling.substr(sibling.rfind('\\') + 1)) !=
          std::string::npos;
      // A temporary copy of the operation's own bytes, kept by the next
      // run as a leftover, loses nothing; anything else must be named.
      if (!named && sibling.ends_with(".bvl_installer_tmp")) continue;
      EXPECT_TRUE(named) << "stray " << sibling << ": " << message(outcome);
    }
  }
  // Runs run once to count, then once per call of each kind with fault
  // planned at that call.
  void walkEveryCall(const Walk& walk, const std::vector<Op>& ops,
                     const std::function<OpOutcome(std::function<void()>)>& run,
                     const std::function<void(Op, int)>& plan) {
    setFiles(walk.found);
    placeLeftovers(walk);
    std::map<Op, int> counts;
    const OpOutcome counted = run([] {});
    for (Op op : kAllOps) counts[op] = lastCounts_[op];
    ASSERT_EQ(counted.Kind, OutcomeKind::Done) << message(counted);
    for (Op op : ops) {
      for (int nth = 1; nth <= counts[op]; ++nth) {
        SCOPED_TRACE(::testing::Message()
                     << "op " << static_cast<int>(op) << " call " << nth);
        setFiles(walk.found);
        placeLeftovers(walk);
        const OpOutcome outcome = run([&] { plan(op, nth); });
        check(walk, outcome);
        if (HasFailure()) return;
      }
    }
  }
  std::map<Op, int> lastCounts_;
};

// A restore with leftovers beside its files, an exception thrown at each
// call in turn.
TEST_F(WalkTest, AnExceptionAtAnyCallOfARestoreLosesNothing) {
  const Files kept = files();
  const OpOutcome installed = install(modDir());
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << message(installed);
  const Files done = files();
  const Walk walk{done,
                  kept,
                  {{kPlanned[0] + ".bvl_installer_old", "parked"},
                   {kPlanned[9] + ".bvl_installer_tmp", "half a texture"}}};
  walkEveryCall(
      walk, std::vector<Op>(std::begin(kAllOps), std::end(kAllOps)),
      [&](const std::function<void()>& arm) {
        std::optional<OpOutcome> stored;
        fs::faults::reset();
        arm();
        ops::RunRestore({exeDir(), modDir(), installed.BackupPath},
                        [&](OpOutcome outcome) {
                          for (Op op : kAllOps) {
                            lastCounts_[op] = fs::faults::calls(op);
                          }
                          stored = std::move(outcome);
                        });
        fs::faults::reset();
        return stored.value_or(OpOutcome{});
      },
      [](Op op, int nth) { fs::faults::throwAt(op, nth); });
}

// An exception before a restore writes anything (reading the chosen backup,
// here its first open) is a refusal: nothing was written.
TEST_F(AttackTest, AnExceptionBeforeARestoreWritesIsARefusal) {
  const OpOutcome installed = install(modDir());
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << message(installed);
  const Files done = files();
  fs::faults::reset();
  fs::faults::throwAt(Op::OpenRead, 1);
  const OpOutcome restored = restore(modDir(), installed.BackupPath);
  EXPECT_EQ(files(), done);
  EXPECT_EQ(restored.Kind, OutcomeKind::Refused) << message(restored);
}

// On Windows "x::$DATA" is the file x, and "x:s" a stream inside it: a
// manifest naming them would write one file twice, or bytes into a stream
// of another file, so it is invalid. (Wine keeps such names apart, so only
// the validation shows here.)
TEST_F(AttackTest, AManifestNamingAStreamIsInvalid) {
  const std::string rel = "hd/vfx/colorlight/gold2.texture";
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{rel, rel + "::$DATA"},
        std::vector<std::string>{rel + ":hidden"}}) {
    SCOPED_TRACE(names.back());
    BackupManifest manifest;
    manifest.Version = 1;
    manifest.InstallerFamilyID = std::string(kInstallerFamilyID);
    manifest.Kind = "BeforeInstall";
    manifest.DataRoot = data();
    manifest.TargetMode = "mod";
    for (const std::string& name : names) {
      manifest.Entries.push_back({name, false, 0, {}});
    }
    const std::string folder = exeDir() + "\\backups\\crafted";
    ASSERT_TRUE(fs::createDirectories(folder));
    ASSERT_TRUE(
        fs::writeFile(folder + "\\manifest.json", writeManifestJSON(manifest)));
    ASSERT_TRUE(fs::writeFile(folder + "\\BACKUP_COMPLETE.txt", "complete\n"));
    EXPECT_FALSE(LoadAndValidateBackup(folder));
    ASSERT_TRUE(fs::removeTree(folder));
  }
}

}  // namespace
}  // namespace bvl
