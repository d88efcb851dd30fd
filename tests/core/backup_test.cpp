#include "core/backup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/ops/restore.h"
#include "core/path_rules.h"
#include "core/text/local_time.h"
#include "core/win_text.h"
#include "main_windows/outcome_text.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

using fs::faults::Op;
using test::TempFolder;

// The backup of a plan's files.
Result<std::string> createBackup(std::string_view exeDir,
                                 const InstallPlan& plan,
                                 std::string_view kind) {
  std::vector<std::string> rels;
  for (const WriteOp& write : plan.Writes) rels.push_back(write.Rel);
  auto taken = TakeBackup(exeDir, plan.DataRoot, rels, kind);
  if (!taken) return fail(taken.error());
  return taken->Path;
}

// A rollback as one result: done, or the reason with each file not back.
Result<void> rollBack(std::string_view backupDir,
                      const TargetResolution& target,
                      const TargetSnapshot& written = {}) {
  const RollbackReport report = RollbackBackup(backupDir, target, written);
  if (report.ok()) return {};
  return fail(report.error());
}

// A restore as the window reports it: the safety backup, or the text shown
// after the failure's heading.
Result<std::string> restore(std::string_view exeDir, std::string_view backupDir,
                            const TargetResolution& target) {
  const ops::OpOutcome outcome = ops::RestoreBackup(exeDir, backupDir, target);
  if (outcome.Kind == ops::OutcomeKind::Done) return outcome.BackupPath;
  return fail(*restoreResult(outcome).Err);
}

const std::vector<std::string>& kPlannedFiles = test::kGold2PlannedFiles;

std::string slashes(std::string path) {
  std::ranges::replace(path, '\\', '/');
  return path;
}

// What a set of planned files holds: bytes, or nothing where absent.
using FileStates = std::map<std::string, std::optional<std::string>>;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::faults::reset(); }
  void TearDown() override { fs::faults::reset(); }

  std::string exeDir() const { return tmp_.path("exe"); }
  std::string dataRoot() const { return tmp_.path("mods\\M\\M.mpq\\data"); }
  TargetResolution target() const {
    TargetResolution resolution;
    resolution.DataRoot = dataRoot();
    return resolution;
  }
  std::string dataRel(std::string_view rel) const {
    return "mods\\M\\M.mpq\\data\\" + std::string(rel);
  }

  InstallPlan plan(const std::vector<std::string>& rels,
                   std::string_view tag = "new") const {
    InstallPlan result;
    result.DataRoot = dataRoot();
    for (const std::string& rel : rels) {
      result.Writes.push_back(
          {rel, dataRoot() + "\\" + rel, {}, std::string(tag) + ":" + rel});
    }
    return result;
  }

  void setFiles(const FileStates& states) {
    for (const auto& [rel, bytes] : states) {
      const std::string path = dataRoot() + "\\" + rel;
      if (bytes) {
        tmp_.put(dataRel(rel), *bytes);
      } else {
        (void)fs::remove(path);
      }
    }
  }

  FileStates files(const std::vector<std::string>& rels) const {
    FileStates states;
    for (const std::string& rel : rels)
      states[rel] = tmp_.content(dataRel(rel));
    return states;
  }

  // A target where a random half of the planned files exist with random
  // bytes (empty ones included).
  FileStates randomTarget(std::mt19937& random) {
    FileStates states;
    for (const std::string& rel : kPlannedFiles) {
      if (random() % 2 == 0) {
        states[rel] = std::nullopt;
      } else {
        std::string bytes(random() % 300, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        states[rel] = bytes;
      }
    }
    setFiles(states);
    return states;
  }

  std::string backup(const InstallPlan& installPlan,
                     std::string_view kind = kBackupKindBeforeInstall) {
    auto made = createBackup(exeDir(), installPlan, kind);
    EXPECT_TRUE(made) << made.error().message();
    return made.value_or("");
  }

  // What a backup recorded, by snapshot key: the states its rollback
  // accounts for, and what a restore of it writes.
  static TargetSnapshot recordedBy(const std::string& folder) {
    TargetSnapshot recorded;
    auto manifest = LoadAndValidateBackup(folder);
    EXPECT_TRUE(manifest) << manifest.error().message();
    if (!manifest) return recorded;
    for (const BackupEntry& entry : manifest->Entries) {
      recorded[entry.RelativePath] =
          entry.Existed ? entry.SHA256 : std::string(kMissing);
    }
    return recorded;
  }

  // What applying the plan writes, by snapshot key.
  static TargetSnapshot writtenBy(const InstallPlan& install) {
    TargetSnapshot written;
    for (const WriteOp& op : install.Writes) {
      written[slashes(op.Rel)] = sha256Hex(op.Data);
    }
    return written;
  }

  std::string backupRel(const std::string& folder, std::string_view name) {
    return folder.substr(tmp_.root().size() + 1) + "\\" + std::string(name);
  }

  std::vector<std::string> listed() {
    auto list = ListValidBackups(exeDir());
    EXPECT_TRUE(list) << list.error().message();
    return list.value_or(std::vector<std::string>{});
  }

  TempFolder tmp_{"bvl_backup_test"};
};

// --- Time stamps and the manifest's text -------------------------------------

TEST(BackupTimeTest, StampsAndZoneOffsets) {
  struct Case {
    LocalTime time;
    std::string stamp, rfc;
  };
  const Case cases[] = {
      {{2024, 3, 1, 9, 5, 7, 40, 540},
       "20240301_090507.040",
       "2024-03-01T09:05:07+09:00"},
      {{2024, 1, 31, 23, 59, 59, 123, 0},
       "20240131_235959.123",
       "2024-01-31T23:59:59Z"},
      {{1999, 12, 31, 0, 0, 0, 0, -330},
       "19991231_000000.000",
       "1999-12-31T00:00:00-05:30"},
      {{2030, 6, 15, 12, 0, 0, 999, -30},
       "20300615_120000.999",
       "2030-06-15T12:00:00-00:30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compactTimeStamp(c.time), c.stamp);
    EXPECT_EQ(rfc3339(c.time), c.rfc);
  }
  const std::string name = backupFolderName("BeforeInstall");
  EXPECT_TRUE(
      std::regex_match(name, std::regex(R"(\d{8}_\d{6}\.\d{3}_BeforeInstall)")))
      << name;
}

// --- Creating backups --------------------------------------------------------

TEST_F(BackupTest, FirstInstallPlanRecordsElevenAbsentFiles) {
  const std::string folder = backup(plan(kPlannedFiles));
  EXPECT_EQ(parentPath(folder), exeDir() + "\\backups");
  EXPECT_TRUE(
      std::regex_match(std::string(baseName(folder)),
                       std::regex(R"(\d{8}_\d{6}\.\d{3}_BeforeInstall)")));
  EXPECT_EQ(tmp_.content(backupRel(folder, "BACKUP_COMPLETE.txt")),
            "complete\n");
  EXPECT_FALSE(fs::linkStatus(folder + "\\BACKUP_INCOMPLETE.txt"));
  EXPECT_FALSE(fs::linkStatus(folder + "\\files"));

  const auto text = tmp_.content(backupRel(folder, "manifest.json"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("}\n") && !text->ends_with("}\n\n"));
  EXPECT_EQ(text->find("sha256"), std::string::npos);
  auto manifest = readManifestJSON(*text);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Version, 1);
  EXPECT_EQ(manifest->Kind, "BeforeInstall");
  EXPECT_EQ(manifest->TargetMode, "mod");
  EXPECT_TRUE(manifest->NeverDeleteAutomatically);
  EXPECT_EQ(manifest->DataRoot, dataRoot());
  EXPECT_TRUE(std::regex_match(
      manifest->CreatedAt,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << manifest->CreatedAt;
  ASSERT_EQ(manifest->Entries.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(manifest->Entries[i],
              (BackupEntry{slashes(kPlannedFiles[i]), false, 0, ""}));
  }
  EXPECT_EQ(listed(), std::vector<std::string>{folder});
}

TEST_F(BackupTest, CopiesExistingFilesWithTheirDigests) {
  const std::string amazon = kPlannedFiles[0];
  const std::string content = "// other mod\r\n{\"timelines\":{}}\r\n";
  setFiles({{amazon, content}, {kPlannedFiles[9], ""}});
  InstallPlan named = plan({amazon, kPlannedFiles[9], kPlannedFiles[10]});
  named.DataRoot = dataRoot() + "\\\\.\\x\\..\\";  // cleaned when recorded

  const std::string folder = backup(named);
  EXPECT_EQ(tmp_.content(backupRel(folder, "files\\" + amazon)), content);
  EXPECT_EQ(tmp_.content(backupRel(folder, "files\\" + kPlannedFiles[9])), "");
  auto manifest = LoadAndValidateBackup(folder);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->DataRoot, dataRoot());
  EXPECT_EQ(manifest->Entries,
            (std::vector<BackupEntry>{
                {slashes(amazon), true,
                 static_cast<std::int64_t>(content.size()), sha256Hex(content)},
                {slashes(kPlannedFiles[9]), true, 0, sha256Hex("")},
                {slashes(kPlannedFiles[10]), false, 0, ""},
            }));
}

// Another program writes the file while its copy is made, between the
// copy's first and second piece: whatever mix of bytes the copy got, the
// entry records exactly those, so the backup stays valid and claims no
// byte it did not save.
TEST_F(BackupTest, AFileWrittenDuringItsCopyIsRecordedAsCopied) {
  const std::string amazon = kPlannedFiles[0];
  const std::size_t piece = kHashChunkBytes;
  std::string original(piece * 2 + 1000, 'o');
  for (std::size_t i = 0; i < original.size(); i += 997) original[i] = 'p';
  const struct {
    const char* name;
    std::string written;  // what the other program leaves in the file
    std::string copied;   // what the copy then holds
  } cases[] = {
      {"grown", original + std::string(5000, 'g'),
       original + std::string(5000, 'g')},
      {"shrunk", original.substr(0, piece / 2), original.substr(0, piece)},
      {"rewritten", std::string(original.size(), 'x'),
       original.substr(0, piece) + std::string(original.size() - piece, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setFiles({{amazon, original}});
    const std::string path = dataRoot() + "\\" + amazon;
    fs::faults::reset();
    fs::faults::runAt(Op::Read, 2, [&] {
      const HANDLE file =
          CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD put = 0;
      EXPECT_TRUE(WriteFile(file, c.written.data(),
                            static_cast<DWORD>(c.written.size()), &put,
                            nullptr));
      CloseHandle(file);
    });
    const std::string folder = backup(plan({amazon}));
    fs::faults::reset();
    EXPECT_TRUE(tmp_.content(backupRel(folder, "files\\" + amazon)) ==
                c.copied);
    EXPECT_EQ(recordedBy(folder).at(slashes(amazon)), sha256Hex(c.copied));
    ASSERT_TRUE(fs::removeTree(exeDir()));
  }
}

TEST_F(BackupTest, ARepeatedPathGivesOneEntryAtItsFirstPlace) {
  setFiles({{kPlannedFiles[1], "b"}});
  const std::string folder =
      backup(plan({kPlannedFiles[1], kPlannedFiles[2], kPlannedFiles[1]}));
  auto manifest = LoadAndValidateBackup(folder);
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->Entries.size(), 2u);
  EXPECT_EQ(manifest->Entries[0].RelativePath, slashes(kPlannedFiles[1]));
  EXPECT_TRUE(manifest->Entries[0].Existed);
}

TEST_F(BackupTest, AnEmptyPlanGivesACompleteBackupWithNullEntries) {
  const std::string folder = backup(plan({}));
  const auto text = tmp_.content(backupRel(folder, "manifest.json"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\"entries\": null\n}\n"));
  EXPECT_TRUE(LoadAndValidateBackup(folder));
}

TEST_F(BackupTest, TwoBackupsInOneMillisecondGetTwoFolders) {
  const std::string first = backup(plan({}));
  const std::string second = backup(plan({}));
  EXPECT_NE(first, second);
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(BackupTest, ANonFileAtAPlannedPathIsAShapeConflict) {
  const std::string texture = kPlannedFiles[10];
  ASSERT_TRUE(fs::createDirectories(dataRoot() + "\\" + texture));
  auto made = createBackup(exeDir(), plan(kPlannedFiles), "BeforeInstall");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "backup 대상 형태 충돌: hd/vfx/colorlight/gold2.texture");
  // The failed folder stays incomplete and is never listed.
  auto folders = fs::listDirectory(exeDir() + "\\backups");
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 1u);
  const std::string folder = exeDir() + "\\backups\\" + (*folders)[0].name;
  EXPECT_EQ(tmp_.content(backupRel(folder, "BACKUP_INCOMPLETE.txt")),
            "incomplete\n");
  EXPECT_TRUE(listed().empty());
}

TEST_F(BackupTest, ALinkAtAPlannedPathIsAShapeConflict) {
  const std::string texture = kPlannedFiles[10];
  tmp_.put("elsewhere.texture", "not ours");
  ASSERT_TRUE(fs::createDirectories(parentPath(dataRoot() + "\\" + texture)));
  if (auto why = tmp_.makeSymlink(dataRoot() + "\\" + texture,
                                  tmp_.path("elsewhere.texture"))) {
    GTEST_SKIP() << *why;
  }
  auto status = fs::linkStatus(dataRoot() + "\\" + texture);
  if (!status || status->kind != fs::FileKind::Symlink) {
    GTEST_SKIP() << "this system shows a host link to a file as the file";
  }
  auto made = createBackup(exeDir(), plan({texture}), "BeforeInstall");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "backup 대상 형태 충돌: hd/vfx/colorlight/gold2.texture");
}

TEST_F(BackupTest, APreviousFileLeftAsideByACrashIsBackedUpOnceRecovered) {
  // The destination is gone and its previous content waits under the
  // set-aside name. The backup records what stands at the destination;
  // the recovery that runs first puts the file back, so that the backup,
  // the plan and the writes all see it.
  const std::string rel = kPlannedFiles[3];
  tmp_.put(dataRel(rel) + ".bvl_installer_old", "previous");
  InstallPlan install = plan({rel});
  ASSERT_TRUE(recoverInterruptedWrites(dataRoot(), {rel}));
  const std::string folder = backup(install);
  auto manifest = LoadAndValidateBackup(folder);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->Entries[0],
            (BackupEntry{slashes(rel), true, 8, sha256Hex("previous")}));

  ASSERT_TRUE(ApplyPlan(install, recordedBy(folder)));
  auto rolledBack = rollBack(folder, target(), writtenBy(install));
  ASSERT_TRUE(rolledBack) << rolledBack.error().message();
  EXPECT_EQ(tmp_.content(dataRel(rel)), "previous");
  EXPECT_FALSE(tmp_.content(dataRel(rel) + ".bvl_installer_old"));
}

// A rollback or restore writes back the bytes the manifest recorded, read
// at the moment of writing, whatever happened to the copy since.
TEST_F(BackupTest, ACopyChangedAfterValidationIsNeverWrittenBack) {
  const std::string rel = kPlannedFiles[0];
  setFiles({{rel, "saved"}});
  const std::string folder = backup(plan({rel}));
  setFiles({{rel, "later"}});
  // The copy changes between the validation and the read for the write:
  // the first read of the copy is the validation's hash, the second the
  // restore's own read (after the safety backup's reads of the target).
  const std::string copy = folder + "\\files\\" + rel;
  auto saved = LoadAndValidateBackup(folder);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(fs::writeFile(copy, "tampered"));
  auto restored = restore(exeDir(), folder, target());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(), "backup hash 불일치: " + slashes(rel));
  EXPECT_EQ(tmp_.content(dataRel(rel)), "later");
}

// --- Validation and listing ------------------------------------------------

TEST_F(BackupTest, HostileOrDamagedBackupsAreRefusedAsWritten) {
  const std::string gold = kPlannedFiles[10];
  setFiles({{gold, "gold"}});
  const std::string folder = backup(plan({kPlannedFiles[0], gold}));
  const std::string manifestRel = backupRel(folder, "manifest.json");
  const std::string copyRel = backupRel(folder, "files\\" + gold);
  const std::string original = *tmp_.content(manifestRel);
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = original;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string digest = sha256Hex("gold");
  std::string upper = digest;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  // An entry that reaches outside: refused before anything there is read.
  tmp_.put("outside.txt", "gold");
  const std::string outsideEntry =
      "\"relativePath\": \"../../../../outside.txt\"";

  struct Case {
    std::string name;
    std::string manifest;  // empty: the original
    std::string copy;      // the copy's bytes; "-" removes it
    std::string expected;  // the error; empty: valid
  };
  const std::vector<Case> cases = {
      {"untouched", "", "gold", ""},
      {"not JSON", "{\"version\": 1,", "gold", "*"},
      {"other family",
       replaced("brisvel.veldrin.installer.v1", "brisvel.veldrin.installer.v2"),
       "gold", "installer family 불일치"},
      {"mode MOD", replaced("\"mod\"", "\"MOD\""), "gold", "targetMode 불일치"},
      {"mode first-install", replaced("\"mod\"", "\"first-install\""), "gold",
       ""},
      {"version 2", replaced("\"version\": 1", "\"version\": 2"), "gold", ""},
      {"version as text", replaced("\"version\": 1", "\"version\": \"1\""),
       "gold", "*"},
      {"existed as text",
       replaced("\"existed\": true", "\"existed\": \"true\""), "gold", "*"},
      {"one byte changed", "", "golD",
       "backup hash 불일치: hd/vfx/colorlight/gold2.texture"},
      {"copy missing", "", "-",
       "backup hash 불일치: hd/vfx/colorlight/gold2.texture"},
      {"upper-case digest", replaced(digest, upper), "gold",
       "backup hash 불일치: hd/vfx/colorlight/gold2.texture"},
      {"size differs", replaced("\"size\": 4", "\"size\": 5"), "gold",
       "backup hash 불일치: hd/vfx/colorlight/gold2.texture"},
      {"traversal",
       replaced("\"relativePath\": \"hd/vfx/colorlight/gold2.texture\"",
                outsideEntry),
       "gold", "path traversal 차단"},
      {"absolute path",
       replaced("\"relativePath\": \"hd/vfx/colorlight/gold2.texture\"",
                "\"relativePath\": \"C:/outside.txt\""),
       "gold", "절대 상대경로는 허용되지 않습니다"},
      {"rooted path: inside the roots after all",
       replaced("\"relativePath\": \"hd/vfx/colorlight/gold2.texture\"",
                "\"relativePath\": \"/outside.txt\""),
       "gold", "backup hash 불일치: /outside.txt"},
      {"drive-relative path",
       replaced("\"relativePath\": \"hd/vfx/colorlight/gold2.texture\"",
                "\"relativePath\": \"D:outside.txt\""),
       "gold", "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp_.put(manifestRel, c.manifest.empty() ? original : c.manifest);
    if (c.copy == "-") {
      ASSERT_TRUE(fs::remove(tmp_.path(copyRel)));
    } else {
      tmp_.put(copyRel, c.copy);
    }
    auto result = LoadAndValidateBackup(folder);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << result.error().message();
      EXPECT_EQ(listed().size(), 1u);
    } else {
      ASSERT_FALSE(result);
      if (c.expected != "*") {
        EXPECT_EQ(result.error().message(), c.expected);
      }
      EXPECT_TRUE(listed().empty());
    }
  }

  tmp_.put(manifestRel, original);
  tmp_.put(copyRel, "gold");
  ASSERT_TRUE(fs::remove(folder + "\\BACKUP_COMPLETE.txt"));
  auto incomplete = LoadAndValidateBackup(folder);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().message(), "BACKUP_COMPLETE 없음");
}

TEST_F(BackupTest, AListingThatFailsReportsTheSystemsError) {
  (void)backup(plan({}));
  fs::faults::failAt(Op::List, 1, Error("planned failure"));
  auto list = ListValidBackups(exeDir());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "planned failure");
}

// A refresh reads again only copies that changed; a restore reads every
// byte whatever the list remembers.
TEST_F(BackupTest, ARefreshRereadsChangedCopiesAndARestoreReadsAll) {
  const std::string rel = kPlannedFiles[10];
  setFiles({{rel, "gold"}});
  const std::string folder = backup(plan({rel}));
  setFiles({{rel, "later"}});
  const std::string copy = folder + "\\files\\" + rel;
  EXPECT_EQ(listed(), std::vector<std::string>{folder});

  // Changed as any program would: the list drops it at once.
  ASSERT_TRUE(fs::writeFile(copy, "gild"));
  EXPECT_TRUE(listed().empty());
  ASSERT_TRUE(fs::writeFile(copy, "gold"));
  EXPECT_EQ(listed(), std::vector<std::string>{folder});

  // Changed with its size and last-write time put back: the list may keep
  // it, but the restore finds the change and writes nothing.
  const HANDLE file =
      CreateFileW(toWide(copy).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "G", 1, &count, nullptr));
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
  (void)listed();
  auto restored = restore(exeDir(), folder, target());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(), "backup hash 불일치: " + slashes(rel));
  EXPECT_EQ(tmp_.content(dataRel(rel)), "later");
}

TEST_F(BackupTest, ListingSkipsWhatIsNotAValidBackupAndPutsNewestFirst) {
  EXPECT_TRUE(listed().empty());  // no backups folder at all
  tmp_.put("exe\\backups\\20990101_000000.000_BeforeInstall", "a file");
  EXPECT_TRUE(listed().empty());

  const std::string backups = exeDir() + "\\backups\\";
  const std::string january = backups + "20240131_235959.123_BeforeRestore";
  const std::string march = backups + "20240301_090507.040_BeforeInstall";
  ASSERT_TRUE(fs::rename(backup(plan({})), january));
  ASSERT_TRUE(fs::rename(backup(plan({})), march));
  ASSERT_TRUE(fs::createDirectories(backups + "30000101_000000.000_Empty"));
  if (!tmp_.makeSymlink(backups + "30000101_000000.000_Link", march)) {
    auto status = fs::linkStatus(backups + "30000101_000000.000_Link");
    EXPECT_TRUE(status && status->kind == fs::FileKind::Symlink);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{march, january}));
}

// --- Rollback and restore --------------------------------------------------

TEST_F(BackupTest, ApplyingThenRollingBackGivesEveryFileBack) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const FileStates before = randomTarget(random);
    const InstallPlan install = plan(kPlannedFiles);
    const std::string folder = backup(install);
    ASSERT_TRUE(ApplyPlan(install, recordedBy(folder)));
    auto rolledBack = rollBack(folder, target(), writtenBy(install));
    ASSERT_TRUE(rolledBack) << rolledBack.error().message();
    EXPECT_EQ(files(kPlannedFiles), before);
  }
}

TEST_F(BackupTest, RestoreUndoesLaterChangesOfOtherProgramsToo) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    const FileStates before = randomTarget(random);
    const InstallPlan install = plan(kPlannedFiles);
    const std::string installBackup = backup(install);
    ASSERT_TRUE(ApplyPlan(install, recordedBy(installBackup)));
    // Another mod manager rewrites some files and deletes others.
    FileStates changed;
    for (const std::string& rel : kPlannedFiles) {
      if (random() % 3 == 0) changed[rel] = "other:" + rel;
      if (random() % 5 == 0) changed[rel] = std::nullopt;
    }
    setFiles(changed);
    const FileStates beforeRestore = files(kPlannedFiles);

    auto safety = restore(exeDir(), installBackup, target());
    ASSERT_TRUE(safety) << safety.error().message();
    EXPECT_EQ(files(kPlannedFiles), before);
    EXPECT_EQ(listed().front(), *safety);
    EXPECT_TRUE(safety->ends_with("_BeforeRestore"));

    // The safety backup recorded the state the restore replaced.
    ASSERT_TRUE(rollBack(*safety, target(), recordedBy(installBackup)));
    EXPECT_EQ(files(kPlannedFiles), beforeRestore);
  }
}

TEST_F(BackupTest, RestoreOfAFirstInstallDeletesFilesAndKeepsFolders) {
  const InstallPlan install = plan(kPlannedFiles);
  const std::string folder = backup(install);
  ASSERT_TRUE(ApplyPlan(install, recordedBy(folder)));
  tmp_.put("mods\\M\\M.mpq\\modinfo.json", "{}");
  ASSERT_TRUE(restore(exeDir(), folder, target()));
  for (const auto& [rel, bytes] : files(kPlannedFiles)) {
    EXPECT_FALSE(bytes) << rel;
  }
  EXPECT_TRUE(fs::status(dataRoot() + "\\hd\\vfx\\colorlight"));
  EXPECT_EQ(tmp_.content("mods\\M\\M.mpq\\modinfo.json"), "{}");
  // Rolling back again when the files are already gone is fine; a
  // temporary copy that an interrupted write left behind is in no backup
  // and stays.
  tmp_.put(dataRel(kPlannedFiles[10]) + ".bvl_installer_tmp", "partial");
  tmp_.put(dataRel(kPlannedFiles[9]) + ".bvl_installer_old", "previous");
  // A set-aside file may be the only copy of a previous one: it is put back,
  // and since the backup recorded no file there, it is not the rollback's
  // to delete.
  auto rolledBack = rollBack(folder, target());
  ASSERT_FALSE(rolledBack);
  EXPECT_EQ(rolledBack.error().message(),
            slashes(kPlannedFiles[9]) +
                ": 다른 프로그램이 변경한 파일이라 삭제하지 않았습니다: " +
                dataRoot() + "\\" + kPlannedFiles[9]);
  EXPECT_EQ(tmp_.content(dataRel(kPlannedFiles[10]) + ".bvl_installer_tmp"),
            "partial");
  EXPECT_EQ(tmp_.content(dataRel(kPlannedFiles[9])), "previous");
}

// Hand-edited manifests that name one file twice under spellings the file
// system treats as one, or name a sibling of a planned file: a restore
// through them would write one file twice or put a second beside it, so
// the backup is invalid, unlisted, and restores nothing.
TEST_F(BackupTest, ManifestsNamingAFileTwiceOrASiblingAreInvalid) {
  const std::string rel = kPlannedFiles[0];
  const std::string key = slashes(rel);
  const std::string lastFolder = key.substr(0, key.rfind('/'));
  struct Case {
    const char* name;
    std::string entry;  // added before the real entry
    std::string message;
  };
  const std::string twice = "backup 항목이 같은 파일을 두 번 가리킵니다: ";
  const std::string badName = "backup 항목 이름이 올바르지 않습니다: ";
  std::string upper = key;
  std::ranges::transform(upper, upper.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  const Case cases[] = {
      {"the same path", key, twice + key},
      {"by letter case", upper, twice + key},
      {"with backslashes", rel, twice + key},
      {"a trailing dot", key + ".", badName + key + "."},
      {"a trailing space", key + " ", badName + key + " "},
      {"an 8.3 short name", lastFolder + "/COMBIN~1.TIM",
       badName + lastFolder + "/COMBIN~1.TIM"},
      {"a short folder name", "hd/CHARAC~1/player/amazon/animation/x",
       badName + "hd/CHARAC~1/player/amazon/animation/x"},
      {"the set-aside sibling", key + ".bvl_installer_old",
       badName + key + ".bvl_installer_old"},
      {"the temporary sibling", key + ".BVL_INSTALLER_TMP",
       badName + key + ".BVL_INSTALLER_TMP"},
  };
  setFiles({{rel, "mine"}});
  const std::string folder = backup(plan({rel}));
  const auto manifest = LoadAndValidateBackup(folder);
  ASSERT_TRUE(manifest);
  setFiles({{rel, "another mod's"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackupManifest crafted = *manifest;
    crafted.Entries.insert(crafted.Entries.begin(),
                           BackupEntry{c.entry, false, 0, ""});
    ASSERT_TRUE(
        fs::writeFile(folder + "\\manifest.json", writeManifestJSON(crafted)));
    auto loaded = LoadAndValidateBackup(folder);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), c.message);
    EXPECT_TRUE(listed().empty());
    auto restored = restore(exeDir(), folder, target());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), c.message);
    EXPECT_EQ(tmp_.content(dataRel(rel)), "another mod's");
    EXPECT_TRUE(listed().empty()) << "no safety backup";
  }
}

TEST_F(BackupTest, DataRootsAreComparedAsLocations) {
  setFiles({{kPlannedFiles[0], "a"}});
  const std::string folder = backup(plan({kPlannedFiles[0]}));
  setFiles({{kPlannedFiles[0], "changed"}});

  TargetResolution other = target();
  other.DataRoot = tmp_.path("mods\\N\\N.mpq\\data");
  auto refused = restore(exeDir(), folder, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "선택한 target의 dataRoot가 백업과 다릅니다");
  auto rollback = rollBack(folder, other);
  ASSERT_FALSE(rollback);
  EXPECT_EQ(rollback.error().message(), "rollback dataRoot mismatch");
  EXPECT_EQ(listed().size(), 1u);  // no safety backup was made
  EXPECT_FALSE(fs::status(other.DataRoot));
  EXPECT_EQ(tmp_.content(dataRel(kPlannedFiles[0])), "changed");

  TargetResolution sameUpper = target();
  sameUpper.DataRoot = dataRoot() + "\\";
  std::ranges::transform(
      sameUpper.DataRoot, sameUpper.DataRoot.begin(),
      [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  ASSERT_TRUE(restore(exeDir(), folder, sameUpper));
  EXPECT_EQ(tmp_.content(dataRel(kPlannedFiles[0])), "a");
}

TEST_F(BackupTest, ARestoreThatFailsPartWayIsRolledBackToItsSafetyBackup) {
  const std::vector<std::string> three(kPlannedFiles.begin(),
                                       kPlannedFiles.begin() + 3);
  setFiles({{three[0], "a0"}, {three[1], "b0"}, {three[2], "c0"}});
  const std::string folder = backup(plan(three));
  setFiles({{three[0], "a1"}, {three[1], "b1"}, {three[2], "c1"}});
  const FileStates beforeRestore = files(three);

  // Each existing file takes two renames (aside, into place); the sixth is
  // the third file's.
  fs::faults::failAt(Op::Rename, 6, Error("planned failure"));
  auto restored = restore(exeDir(), folder, target());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(),
            "복구 실패 후 BeforeRestore로 재롤백 완료: planned failure");
  EXPECT_EQ(files(three), beforeRestore);

  // When the rollback fails as well, both reasons are given.
  fs::faults::failAt(Op::Rename, 6, Error("first"));
  fs::faults::failAt(Op::Rename, 8, Error("second"));
  restored = restore(exeDir(), folder, target());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(),
            "복구 실패: first / BeforeRestore 재롤백 실패: " +
                slashes(three[0]) + ": second");
}

TEST_F(BackupTest, RealObstaclesDuringARestoreLoseNothing) {
  const std::vector<std::string> three(kPlannedFiles.begin(),
                                       kPlannedFiles.begin() + 3);
  setFiles({{three[0], "a0"}, {three[1], "b0"}, {three[2], "c0"}});
  const std::string folder = backup(plan(three));
  setFiles({{three[0], "a1"}, {three[1], "b1"}, {three[2], "c1"}});
  const FileStates beforeRestore = files(three);

  // Another program holds the second file open without delete sharing: it
  // cannot be restored, and the rollback leaves it alone, since it still
  // holds what the safety backup recorded.
  const std::string held = dataRoot() + "\\" + three[1];
  const HANDLE holder = CreateFileW(
      toWide(held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto restored = restore(exeDir(), folder, target());
  CloseHandle(holder);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().message().starts_with(
      "복구 실패 후 BeforeRestore로 재롤백 완료: "))
      << restored.error().message();
  EXPECT_EQ(files(three), beforeRestore);

  // A folder standing where the third file's temporary copy goes, with a
  // file in it so it cannot be cleared away: the rollback does not need
  // that temporary name for files it only has to keep.
  setFiles({{three[2], std::nullopt}});
  tmp_.put(dataRel(three[2]) + ".bvl_installer_tmp\\blocker", "x");
  restored = restore(exeDir(), folder, target());
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().message().starts_with(
      "복구 실패 후 BeforeRestore로 재롤백 완료: "))
      << restored.error().message();
  EXPECT_EQ(tmp_.content(dataRel(three[0])), "a1");
  EXPECT_EQ(tmp_.content(dataRel(three[1])), "b1");
  EXPECT_FALSE(tmp_.content(dataRel(three[2])));
  ASSERT_TRUE(
      fs::removeTree(dataRoot() + "\\" + three[2] + ".bvl_installer_tmp"));

  // A read-only file is replaced like any other.
  setFiles({{three[2], "c1"}});
  ASSERT_TRUE(
      SetFileAttributesW(toWide(held).c_str(), FILE_ATTRIBUTE_READONLY));
  restored = restore(exeDir(), folder, target());
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(files(three),
            (FileStates{{three[0], "a0"}, {three[1], "b0"}, {three[2], "c0"}}));
}

// --- Every failure of the seam, one at a time ------------------------------

// Four planned files are enough to meet every kind of call in every order:
// files that exist (one empty) and files that do not, before and after.
const std::vector<std::string> kFour(kPlannedFiles.begin(),
                                     kPlannedFiles.begin() + 4);
const FileStates kFourBefore = {{kFour[0], "zero"},
                                {kFour[1], std::nullopt},
                                {kFour[2], ""},
                                {kFour[3], std::nullopt}};
const FileStates kFourLater = {{kFour[0], "zero, changed"},
                               {kFour[1], "one, added"},
                               {kFour[2], std::nullopt},
                               {kFour[3], std::nullopt}};

using fs::faults::kAllOps;

TEST_F(BackupTest, ABackupThatFailsAnywhereIsNeverListedAndTouchesNoTarget) {
  const FileStates before = kFourBefore;
  setFiles(before);
  const InstallPlan install = plan(kFour);
  fs::faults::reset();
  (void)backup(install);
  std::map<Op, int> counts;
  for (Op op : kAllOps) counts[op] = fs::faults::calls(op);
  ASSERT_TRUE(fs::removeTree(exeDir()));

  for (Op op : kAllOps) {
    for (int nth = 1; nth <= counts[op]; ++nth) {
      SCOPED_TRACE(::testing::Message()
                   << "op " << static_cast<int>(op) << " call " << nth);
      fs::faults::reset();
      fs::faults::failAt(op, nth, Error("planned failure"));
      auto made = createBackup(exeDir(), install, "BeforeInstall");
      fs::faults::reset();
      EXPECT_EQ(files(kFour), before);
      if (made) {
        EXPECT_TRUE(LoadAndValidateBackup(*made));
      } else {
        EXPECT_TRUE(listed().empty()) << made.error().message();
      }
      ASSERT_TRUE(fs::removeTree(exeDir()));
    }
  }
}

TEST_F(BackupTest, AnInstallThatFailsAnywhereRollsBackToTheExactBytes) {
  const FileStates before = kFourBefore;
  setFiles(before);
  const InstallPlan install = plan(kFour);
  const std::string folder = backup(install);
  const TargetSnapshot recorded = recordedBy(folder);
  const TargetSnapshot written = writtenBy(install);
  fs::faults::reset();
  ASSERT_TRUE(ApplyPlan(install, recorded));
  std::map<Op, int> counts;
  for (Op op : kAllOps) counts[op] = fs::faults::calls(op);

  for (Op op : kAllOps) {
    for (int nth = 1; nth <= counts[op]; ++nth) {
      SCOPED_TRACE(::testing::Message()
                   << "op " << static_cast<int>(op) << " call " << nth);
      setFiles(before);
      fs::faults::reset();
      fs::faults::failAt(op, nth, Error("planned failure"));
      const auto applied = ApplyPlan(install, recorded);
      fs::faults::reset();
      auto rolledBack = rollBack(folder, target(), written);
      ASSERT_TRUE(rolledBack) << rolledBack.error().message();
      EXPECT_EQ(files(kFour), before)
          << (applied ? "applied" : applied.error().message());
    }
  }
}

TEST_F(BackupTest, ARestoreThatFailsAnywhereLeavesTheSafetyBackupsState) {
  const FileStates installed = kFourBefore;
  setFiles(installed);
  const std::string folder = backup(plan(kFour));
  const FileStates later = kFourLater;
  setFiles(later);
  fs::faults::reset();
  ASSERT_TRUE(restore(exeDir(), folder, target()));
  std::map<Op, int> counts;
  for (Op op : kAllOps) counts[op] = fs::faults::calls(op);

  for (Op op : kAllOps) {
    for (int nth = 1; nth <= counts[op]; ++nth) {
      SCOPED_TRACE(::testing::Message()
                   << "op " << static_cast<int>(op) << " call " << nth);
      setFiles(later);
      fs::faults::reset();
      fs::faults::failAt(op, nth, Error("planned failure"));
      auto restored = restore(exeDir(), folder, target());
      fs::faults::reset();
      if (restored) {
        EXPECT_EQ(files(kFour), installed);
        continue;
      }
      EXPECT_EQ(files(kFour), later) << restored.error().message();
      // The planned error comes through unchanged (wrapped once the writing
      // began), or a check that it broke says so in its own words.
      const std::string& message = restored.error().message();
      const bool explained =
          message == "planned failure" ||
          message ==
              "복구 실패 후 BeforeRestore로 재롤백 완료: planned failure" ||
          // A check that fails between the renames leaves the set-aside
          // file where it is, named; the rollback puts it back.
          message.starts_with(
              "복구 실패 후 BeforeRestore로 재롤백 완료: "
              "planned failure; 되돌리지 못해 남겨 둔 파일: ") ||
          message.starts_with("backup hash 불일치: ") ||
          message == "backup hash 검증 실패" ||
          message == "BACKUP_COMPLETE 없음" ||
          // A set-aside file whose hash fails cannot be proven the recorded
          // one, so it is kept.
          message.find("다른 프로그램이 변경한 파일이라 ") !=
              std::string::npos ||
          (message.starts_with("복구 실패 후 BeforeRestore로 재롤백 완료: ") &&
           (message.ends_with("tmp hash 검증 실패") ||
            message.ends_with("최종 hash 검증 실패")));
      EXPECT_TRUE(explained) << message;
    }
  }
}

}  // namespace
}  // namespace bvl
