// The shared transaction of the install and the restore, driven through the
// operations layer at the edges where other programs and hand-edited files
// meet it.
#include "core/ops/transaction.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/backup.h"
#include "core/fs.h"
#include "core/local_clock.h"
#include "core/ops/install.h"
#include "core/ops/restore.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/target.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "main_windows/outcome_text.h"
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

std::string slashes(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return path;
}

using test::Files;

class TransactionTest : public test::OpsFixture {
 protected:
  TransactionTest() : OpsFixture("bvl_transaction_test") {}
  void TearDown() override {
    OpsFixture::TearDown();
    releaseHolds();
  }

  // Another program holds the file open without delete sharing: it can be
  // read and written, but not renamed or removed.
  void hold(const std::string& path) {
    const HANDLE held = CreateFileW(
        toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << path;
    holds_.push_back(held);
  }
  void releaseHolds() {
    for (const HANDLE held : holds_) CloseHandle(held);
    holds_.clear();
  }

  std::vector<HANDLE> holds_;
};

// --- Bytes that the operation did not write ----------------------------------

TEST_F(TransactionTest, AFileChangedBetweenPlacingAndReadingBackStaysAsItIs) {
  const std::string amazon = kPlanned[0];
  const Files before = files();
  const OpOutcome outcome = install(modDir(), false, [&] {
    // The amazon timeline's rename into place is the second rename; the
    // hash after it reads the placed file back.
    fs::faults::runAt(Op::Rename, 2, [&] {
      fs::faults::runAt(
          Op::Hash, 1, [&] { tmp_.put(dataRel(amazon), "another program's"); });
    });
  });
  ASSERT_EQ(outcome.Kind, OutcomeKind::Failed) << message(outcome);
  EXPECT_EQ(message(outcome),
            amazon +
                " 쓰기 실패: 다른 프로그램이 변경한 파일이라 덮어쓰지 "
                "않았습니다: " +
                dest(amazon));
  // Not the operation's to delete, nor to replace in the rollback: it is
  // named, and everything else is back.
  ASSERT_TRUE(outcome.Rollback);
  ASSERT_EQ(outcome.Rollback->Files.size(), 1u);
  EXPECT_EQ(outcome.Rollback->Files[0].Key, slashes(amazon));
  Files expected = before;
  expected[amazon] = "another program's";
  EXPECT_EQ(files(), expected);
  EXPECT_FALSE(tmp_.content(dataRel(amazon) + ".bvl_installer_old"));
  const opResult shown = installResult(outcome, "gold2");
  EXPECT_TRUE(shown.Rollback.starts_with("롤백 실패: " + slashes(amazon) +
                                         ": 다른 프로그램이 변경한 파일이라 "
                                         "덮어쓰지 않았습니다: "))
      << shown.Rollback;
  EXPECT_EQ(logs("_INSTALL_FAILED.log").size(), 1u);
}

// Siblings that an earlier run (a kill, another program parking a file)
// left beside planned files are copied into this run's backup before they
// are removed, and the result names them.
TEST_F(TransactionTest, LeftoverSiblingsAreKeptInTheBackupBeforeTheyGo) {
  const std::string amazon = kPlanned[0];
  const std::string gold2 = kPlanned[10];
  struct Leftover {
    std::string rel;  // relative to the data root
    std::string bytes;
  };
  const std::vector<Leftover> leftovers = {
      {amazon + ".bvl_installer_tmp", "half a timeline"},
      {amazon + ".bvl_installer_old", "a file parked by another program"},
      {gold2 + ".bvl_installer_tmp", "half a texture"},
  };
  for (const Leftover& leftover : leftovers) {
    tmp_.put(dataRel(leftover.rel), leftover.bytes);
  }
  const OpOutcome installed = install(modDir());
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << message(installed);
  ASSERT_EQ(installed.Leftovers.size(), leftovers.size());
  std::set<std::string> kept;
  for (const LeftoverCopy& copy : installed.Leftovers) {
    kept.insert(copy.Path);
    EXPECT_TRUE(copy.Copy.starts_with(installed.BackupPath + "\\leftovers\\"))
        << copy.Copy;
  }
  for (const Leftover& leftover : leftovers) {
    SCOPED_TRACE(leftover.rel);
    EXPECT_TRUE(kept.contains(dest(leftover.rel)));
    EXPECT_FALSE(tmp_.content(dataRel(leftover.rel)));
    auto copy =
        fs::readFile(installed.BackupPath + "\\leftovers\\" + leftover.rel);
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_EQ(*copy, leftover.bytes);
  }
  // The backup stays valid and lists as before; its manifest names only
  // the planned files.
  auto manifest = LoadAndValidateBackup(installed.BackupPath);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->Entries.size(), kPlanned.size());
  const opResult shown = installResult(installed, "gold2");
  EXPECT_NE(shown.Notes.find("남아 있던 파일을 백업에 보관하고 지웠습니다: " +
                             dest(amazon) + ".bvl_installer_old -> "),
            std::string::npos)
      << shown.Notes;

  // A restore shares the same steps.
  tmp_.put(dataRel(gold2) + ".bvl_installer_old", "parked again");
  const OpOutcome restored = restore(modDir(), installed.BackupPath);
  ASSERT_EQ(restored.Kind, OutcomeKind::Done) << message(restored);
  ASSERT_EQ(restored.Leftovers.size(), 1u);
  EXPECT_EQ(*fs::readFile(restored.Leftovers[0].Copy), "parked again");
  EXPECT_FALSE(tmp_.content(dataRel(gold2) + ".bvl_installer_old"));
}

// A leftover the run kept in its backup but did not remove stays where it
// is, and the outcome must not list it among those that went: not after a
// refusal that came once the backup was taken, nor when another program
// holds it without delete sharing.
TEST_F(TransactionTest, ALeftoverThatStaysIsNeverReportedGone) {
  const std::string amazon = kPlanned[0];
  const Files before = files();
  struct Case {
    const char* name;
    std::string leftover;  // relative to the data root
    std::function<void()> atYes;
    OutcomeKind kind;
  };
  const Case cases[] = {
      // The backup's first copy is amazon's own: rewritten right before
      // it, the backup records bytes the plan never read.
      {"refused after the backup", amazon + ".bvl_installer_tmp",
       [&] {
         fs::faults::runAt(Op::Copy, 1, [&] {
           ASSERT_TRUE(test::tryPut(dest(amazon), "another program's"));
         });
       },
       OutcomeKind::Refused},
      // A set-aside name that cannot go blocks amazon's write.
      {"held open", amazon + ".bvl_installer_old",
       [&] { hold(dest(amazon + ".bvl_installer_old")); }, OutcomeKind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFiles(before);
    tmp_.put(dataRel(c.leftover), "parked bytes");
    const OpOutcome outcome = install(modDir(), false, c.atYes);
    releaseHolds();
    EXPECT_EQ(outcome.Kind, c.kind) << message(outcome);
    EXPECT_EQ(tmp_.content(dataRel(c.leftover)), "parked bytes");
    for (const LeftoverCopy& copy : outcome.Leftovers) {
      EXPECT_FALSE(test::rawExists(copy.Path))
          << "reported gone: " << copy.Path;
    }
    EXPECT_EQ(installResult(outcome, "gold2").Notes.find(c.leftover),
              std::string::npos);
    (void)fs::remove(dest(c.leftover));
  }
}

// Two runs from one exe folder (two logon sessions, two Wine prefixes) may
// pick the same time stamp: the folder is made with a call that fails when
// it exists, and a clash takes a new stamp instead of sharing the folder.
TEST_F(TransactionTest, TwoBackupsNeverShareAFolder) {
  ASSERT_TRUE(fs::createDirectories(exeDir() + "\\backups"));
  std::vector<std::string> taken;
  const LocalTime now = currentLocalTime();
  // Right before the backup's own folder is made, the other run makes
  // every folder that this one's stamp of the last 20 ms could name.
  fs::faults::runAt(Op::CreateDirectories, 2, [&] {
    LocalTime time = currentLocalTime();
    for (int back = 0; back < 20 && time.millisecond >= 0; ++back) {
      const std::string folder =
          exeDir() + "\\backups\\" + compactTimeStamp(time) + "_BeforeInstall";
      if (CreateDirectoryW(toWide(folder).c_str(), nullptr)) {
        tmp_.put("exe\\backups\\" + compactTimeStamp(time) +
                     "_BeforeInstall\\other run.txt",
                 "the other run's");
        taken.push_back(folder);
      }
      --time.millisecond;
    }
  });
  auto backup = TakeBackup(exeDir(), data(), {kPlanned[0]}, "BeforeInstall");
  const int madeCalls = fs::faults::calls(Op::CreateDirectories);
  fs::faults::reset();
  ASSERT_TRUE(backup) << backup.error().message();
  ASSERT_FALSE(taken.empty());
  if (now.millisecond >= 20) {
    EXPECT_GT(madeCalls, 2) << "the clash did not happen";
  }
  for (const std::string& folder : taken) {
    EXPECT_NE(backup->Path, folder);
    auto entries = fs::listDirectory(folder);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u) << folder;
    EXPECT_EQ(*fs::readFile(folder + "\\other run.txt"), "the other run's");
  }
  EXPECT_TRUE(LoadAndValidateBackup(backup->Path));
}

// The same race for real: two threads taking backups from one exe folder as
// fast as they can meet in one millisecond often; each backup still gets a
// folder of its own, whole and valid.
TEST_F(TransactionTest, BackupsTakenAtOnceEachGetAFolderOfTheirOwn) {
  constexpr int kEach = 40;
  std::vector<std::string> paths[2];
  const auto takeMany = [&](std::vector<std::string>& into) {
    for (int i = 0; i < kEach; ++i) {
      auto backup =
          TakeBackup(exeDir(), data(), {kPlanned[0]}, "BeforeInstall");
      EXPECT_TRUE(backup) << backup.error().message();
      if (backup) into.push_back(backup->Path);
    }
  };
  std::thread other([&] { takeMany(paths[1]); });
  takeMany(paths[0]);
  other.join();
  // Each backup makes its backups folder, its own folder and the copy's
  // folder; every call beyond that is a clash that took a new stamp.
  const int clashes = fs::faults::calls(Op::CreateDirectories) - 3 * 2 * kEach;
  std::set<std::string> folders(paths[0].begin(), paths[0].end());
  folders.insert(paths[1].begin(), paths[1].end());
  EXPECT_EQ(folders.size(), 2u * kEach);
  for (const std::string& folder : folders) {
    EXPECT_TRUE(LoadAndValidateBackup(folder)) << folder;
  }
  std::cout << "[          ] " << 2 * kEach << " backups at once, " << clashes
            << " clashes on a folder name\n";
}

// --- The rollback ------------------------------------------------------------

// The sixth write fails on a file another program holds. By then the second
// file, already written, is held too; the last is held and was never
// written. The rollback tries every file: it leaves the unchanged ones
// alone, puts back all it can, and names only the file that is not back.
TEST_F(TransactionTest, ARollbackTriesEveryFileAndNamesOnlyThoseNotBack) {
  const Files before = files();
  const std::string paladin = kPlanned[5];
  const std::string assassin = kPlanned[1];
  const std::string warlock = kPlanned[7];
  hold(dest(paladin));
  hold(dest(warlock));
  std::optional<Files> written;
  const OpOutcome outcome = install(modDir(), false, [&] {
    // Two renames for each of the five timelines before; the eleventh is
    // the paladin timeline's.
    fs::faults::runAt(Op::Rename, 11, [&] {
      written = files();
      hold(dest(assassin));
    });
  });
  releaseHolds();
  ASSERT_EQ(outcome.Kind, OutcomeKind::Failed) << message(outcome);
  EXPECT_TRUE(message(outcome).starts_with(paladin + " 쓰기 실패: rename "))
      << message(outcome);
  ASSERT_TRUE(outcome.Rollback);
  EXPECT_FALSE(outcome.Rollback->Refused);
  ASSERT_EQ(outcome.Rollback->Files.size(), 1u);
  EXPECT_EQ(outcome.Rollback->Files[0].Key, slashes(assassin));
  ASSERT_TRUE(written);
  Files expected = before;
  expected[assassin] = (*written)[assassin];
  EXPECT_NE(expected[assassin], before.at(assassin));
  EXPECT_EQ(files(), expected);
  const std::vector<std::string> texts = logs("_INSTALL_FAILED.log");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("\r\nRollback: 롤백 실패: " + slashes(assassin) +
                          ": rename "),
            std::string::npos)
      << texts[0];
  EXPECT_EQ(texts[0].find(slashes(warlock)), std::string::npos) << texts[0];
}

// --- Links made after the plan -----------------------------------------------

// Right after the first file's temporary copy is verified, a folder on the way
// to it is moved aside and a link to a decoy folder elsewhere takes its
// place: no step goes through it, and the decoy is left exactly as it was.
TEST_F(TransactionTest, AFolderTurnedIntoALinkIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    bool firstInstall;
    std::string folder;  // relative to the temp folder
  };
  const Case cases[] = {
      {"an existing folder", false, dataRel("hd\\character")},
      {"a folder a first install made", true,
       "mods\\Brisvel\\Brisvel.mpq\\data\\hd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string decoy = "decoy\\" + std::to_string(c.firstInstall);
    tmp_.put(decoy + "\\decoy.txt", "not the mod's");
    const std::string target = c.firstInstall ? tmp_.path("mods") : modDir();
    const std::string root =
        c.firstInstall ? "mods\\Brisvel\\Brisvel.mpq\\data" : dataRel();
    const std::string firstTemp =
        tmp_.path(root + "\\" + kPlanned[0] + ".bvl_installer_tmp");
    std::optional<std::string> why;
    bool swapped = false;
    const OpOutcome outcome = install(target, c.firstInstall, [&] {
      for (int nth = 1; nth <= 400; ++nth) {
        fs::faults::runAt(Op::Status, nth, [&] {
          // Not through the seam, whose calls these actions count.
          if (swapped || GetFileAttributesW(toWide(firstTemp).c_str()) ==
                             INVALID_FILE_ATTRIBUTES) {
            return;
          }
          swapped = true;
          const std::string folder = tmp_.path(c.folder);
          EXPECT_TRUE(MoveFileW(toWide(folder).c_str(),
                                toWide(folder + "_moved").c_str()));
          why = tmp_.makeSymlink(folder, tmp_.path(decoy));
        });
      }
    });
    if (why) GTEST_SKIP() << *why;
    ASSERT_TRUE(swapped);
    ASSERT_EQ(outcome.Kind, OutcomeKind::Failed) << message(outcome);
    EXPECT_EQ(message(outcome),
              kPlanned[0] +
                  " 쓰기 실패: 대상 경로가 계획 뒤에 바뀌어 쓰지 않았습니다: " +
                  tmp_.path(root + "\\" + kPlanned[0]));
    auto entries = fs::listDirectory(tmp_.path(decoy));
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);
    EXPECT_EQ(tmp_.content(decoy + "\\decoy.txt"), "not the mod's");
  }
}

// --- The restore -------------------------------------------------------------

// An exception inside a restore's rollback ends in the same boundary as
// the install's: the outcome says the restore failed and that the rollback
// did not finish, and a failure log records it.
TEST_F(TransactionTest, AnExceptionInsideARestoresRollbackIsReported) {
  const OpOutcome installed = install(modDir());
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << message(installed);
  const std::string assassin = kPlanned[1];
  hold(dest(assassin));
  fs::faults::reset();
  // The third rename sets the held file aside and fails; the next hash is
  // the rollback's first, and throws.
  fs::faults::runAt(Op::Rename, 3, [] { fs::faults::throwAt(Op::Hash, 1); });
  const OpOutcome restored = restore(modDir(), installed.BackupPath);
  releaseHolds();
  ASSERT_EQ(restored.Kind, OutcomeKind::Failed) << message(restored);
  ASSERT_TRUE(restored.Rollback);
  EXPECT_FALSE(restored.Rollback->ok());
  const opResult shown = restoreResult(restored);
  ASSERT_TRUE(shown.Err);
  EXPECT_TRUE(shown.Err->message().starts_with("복구 실패: rename "))
      << shown.Err->message();
  EXPECT_NE(shown.Err->message().find(
                " / BeforeRestore 재롤백 실패: 작업 중 예외가 발생했습니다: "),
            std::string::npos)
      << shown.Err->message();

  const std::vector<std::string> texts = logs("_RESTORE_FAILED.log");
  ASSERT_EQ(texts.size(), 1u);
  const std::string& log = texts[0];
  for (const std::string& line :
       {"\r\nSelected target: " + modDir() + "\r\n",
        "\r\nResolved dataRoot: " + data() + "\r\n",
        std::string(
            "\r\nFirst install: false\r\nPillar: \r\nPhase: restore\r\n"),
        "\r\nError: " + message(restored) + "\r\n",
        std::string("\r\nRollback: 롤백 실패: 작업 중 예외가 발생했습니다: "),
        "\r\nBackup folder: " + installed.BackupPath + "\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(std::ranges::count(log, '\n'), 12) << log;
}

// A backup belongs to the folder it was taken from, however the target is
// spelled: the restore compares real locations, as the lock does.
TEST_F(TransactionTest, ARestoreThroughAnotherSpellingOfTheSameFolder) {
  const OpOutcome installed = install(modDir());
  ASSERT_EQ(installed.Kind, OutcomeKind::Done) << message(installed);
  const Files done = files();
  const std::string link = tmp_.path("modsLink");
  if (auto why = tmp_.makeSymlink(link, tmp_.path("mods"))) {
    GTEST_SKIP() << *why;
  }
  const OpOutcome restored = restore(link + "\\M", installed.BackupPath);
  ASSERT_EQ(restored.Kind, OutcomeKind::Done) << message(restored);
  EXPECT_NE(files(), done);
  // And back, with the safety backup taken through the link, restored
  // through the plain spelling.
  const OpOutcome back = restore(modDir(), restored.BackupPath);
  ASSERT_EQ(back.Kind, OutcomeKind::Done) << message(back);
  EXPECT_EQ(files(), done);
}

// --- Before the first write --------------------------------------------------

// A timeline changed after the plan read it and before the snapshot that
// proves the plan: the data was computed from bytes that are gone, so the
// install refuses, names the file and asks nothing.
TEST_F(TransactionTest, AFileChangedWhileThePlanIsMadeRefusesTheInstall) {
  const std::string amazon = kPlanned[0];
  // The package's own check opens every file of it first; the plan then
  // opens the amazon timeline, and changing it as the plan opens the next
  // one changes it after its reading.
  fs::faults::reset();
  ASSERT_TRUE(ValidateSource(exeDir()));
  const int packageOpens = fs::faults::calls(Op::OpenRead);
  Files expected = files();
  expected[amazon] = "{\"timelines\": {\"theirs\": {}}}";
  fs::faults::reset();
  fs::faults::runAt(Op::OpenRead, packageOpens + 2,
                    [&] { tmp_.put(dataRel(amazon), *expected[amazon]); });
  bool asked = false;
  std::optional<OpOutcome> stored;
  ops::RunInstall({exeDir(), modDir(), false, "gold2", source_},
                  {[&](const ops::InstallQuestion&) { return asked = true; },
                   [&](OpOutcome outcome) { stored = std::move(outcome); }});
  fs::faults::reset();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Kind, OutcomeKind::Refused) << message(*stored);
  EXPECT_EQ(stored->Why, ops::Refusal::TargetFileChanged);
  EXPECT_EQ(stored->ChangedFile, amazon);
  EXPECT_FALSE(asked);
  EXPECT_EQ(files(), expected);
}

// Another program rewrites a timeline in place after the question, with
// the same size, and puts its times back: the look again before the backup
// cannot tell it from the planned file, but the backup hashes every byte
// it saves, so the install stops there and writes nothing.
TEST_F(TransactionTest, AFileRewrittenWithItsTimesPutBackIsCaughtByTheBackup) {
  const std::string amazon = kPlanned[0];
  const std::string path = dest(amazon);
  Files expected = files();
  ASSERT_TRUE(expected[amazon]);
  std::string& changed = *expected[amazon];
  changed[0] = changed[0] == '/' ? ' ' : '/';
  const auto identity = fs::identity(path);
  ASSERT_TRUE(identity);
  const auto rewrite = [&] {
    FILETIME created{}, accessed{}, written{};
    {
      const HANDLE file =
          CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      GetFileTime(file, &created, &accessed, &written);
      CloseHandle(file);
    }
    const HANDLE file =
        CreateFileW(toWide(path).c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(file, changed.data(), static_cast<DWORD>(changed.size()), &put,
              nullptr);
    SetFileTime(file, &created, &accessed, &written);
    CloseHandle(file);
    EXPECT_EQ(fs::identity(path).value(), *identity);
  };
  std::optional<OpOutcome> stored;
  ops::RunInstall({exeDir(), modDir(), false, "gold2", source_},
                  {[&](const ops::InstallQuestion&) {
                     rewrite();
                     return true;
                   },
                   [&](OpOutcome outcome) { stored = std::move(outcome); }});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Kind, OutcomeKind::Refused) << message(*stored);
  EXPECT_EQ(stored->Why, ops::Refusal::TargetFileChanged);
  EXPECT_EQ(stored->ChangedFile, amazon);
  EXPECT_EQ(files(), expected);
}

// An exception before the install writes, in the package's check before
// the lock or in the plan under it, is a refusal that leaves the target as
// it was.
TEST_F(TransactionTest, AnExceptionBeforeAnInstallWritesIsARefusal) {
  fs::faults::reset();
  ASSERT_TRUE(ValidateSource(exeDir()));
  const int packageHashes = fs::faults::calls(Op::Hash);
  const Files before = files();
  for (const int nth : {1, packageHashes + 1}) {
    SCOPED_TRACE(nth);
    fs::faults::reset();
    fs::faults::throwAt(Op::Hash, nth);
    std::optional<OpOutcome> stored;
    ops::RunInstall({exeDir(), modDir(), false, "gold2", source_},
                    {[](const ops::InstallQuestion&) { return true; },
                     [&](OpOutcome outcome) { stored = std::move(outcome); }});
    fs::faults::reset();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Kind, OutcomeKind::Refused) << message(*stored);
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(siblings().empty());
  }
}

// The mod folder appears between the resolving of the target and its making
// (another installer, the user): it is not this install's, so the install
// refuses and leaves it with what came into it. A folder that cannot be
// made refuses the same way and leaves nothing.
TEST_F(TransactionTest, AFirstInstallRefusesAModFolderItDidNotMake) {
  const std::string modFolder = tmp_.path("mods\\Brisvel");
  const std::string theirs = "mods\\Brisvel\\theirs.txt";
  struct Case {
    const char* name;
    std::function<void()> arm;  // once the user has said yes
    std::string error;
    std::optional<std::string> left;  // at theirs afterwards
  };
  const Case cases[] = {
      // The first folder call makes the mods folder's parent; the second,
      // the mod folder, must be the one to make it.
      {"made meanwhile",
       [&] {
         fs::faults::runAt(Op::CreateDirectories, 1,
                           [&] { tmp_.put(theirs, "another installer's"); });
       },
       std::string(kModFolderExists), "another installer's"},
      {"not made",
       [] {
         fs::faults::failAt(Op::CreateDirectories, 2, Error("mkdir: denied"));
       },
       "mkdir: denied", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpOutcome outcome = install(tmp_.path("mods"), true, c.arm);
    EXPECT_EQ(outcome.Kind, OutcomeKind::Refused) << message(outcome);
    EXPECT_EQ(message(outcome), c.error);
    EXPECT_EQ(tmp_.content(theirs), c.left);
    EXPECT_EQ(test::rawExists(modFolder), c.left.has_value());
    EXPECT_TRUE(logs("_FAILED.log").empty());
    ASSERT_TRUE(fs::removeTree(modFolder));
  }
}

}  // namespace
}  // namespace bvl
