/*
 * Tests the per-target install lock, the text and name of the failure log, and the install and
 * restore workers running against a temporary exe folder and mods folder. The fixture writes the
 * demo source package, validates it once, and gives an existing mod an amazon timeline to be
 * merged into. The install helper drives installWorker through its two callbacks: the
 * confirmation, which records the question and can change things while the user thinks, and the
 * store, which must run exactly once. Fault injection through fs::faults makes a chosen create or
 * rename fail or throw, so that rollback, failure logs and backups can be checked afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/backup.h"
#include "core/fs.h"
#include "core/ops/failure_log.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "main_windows/restore_worker.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using fs::faults::Op;
using test::TempFolder;

// --- Target lock -----------------------------------------------------------

TEST(TargetLockTest, NamesFollowTheLocationNotItsSpelling) {
  // Case, a trailing backslash, a doubled separator and a "." segment must all map to the same
  // name. The length is 6 for the Local prefix plus 23 for the Brisvel_D2R_DataTarget_ part plus
  // 16 hex digits, which gives 45.
  const std::string name = targetMutexName("D:\\Mods\\X\\X.mpq\\data");
  EXPECT_EQ(name, targetMutexName("d:\\mods\\x\\x.mpq\\DATA\\"));
  EXPECT_EQ(name, targetMutexName("D:\\Mods\\\\X\\.\\X.mpq\\data"));
  EXPECT_NE(name, targetMutexName("D:\\Mods\\Y\\Y.mpq\\data"));
  EXPECT_EQ(name.size(), 45u);
  EXPECT_TRUE(std::regex_match(
      name, std::regex(R"(Local\\Brisvel_D2R_DataTarget_[0-9a-f]{16})")));
}

// Win32 mutexes belong to threads, so another thread stands in for another
// installer process.
template <class Work>
void onOtherThread(Work work) {
  // Joining at once means the work runs wholly before the caller goes on, and any mutex it takes
  // belongs to a thread that is gone, or never owned by the caller.
  std::thread(work).join();
}

TEST(TargetLockTest, ABusyTargetIsRefusedAtOnceAndFreedByRelease) {
  const std::string root = "C:\\lock_test\\M\\M.mpq\\data";
  auto held = acquireTargetMutex(root);
  ASSERT_TRUE(held);
  onOtherThread([&] {
    // The same location spelt differently must be refused without waiting, with the message the UI
    // shows.
    auto second = acquireTargetMutex("c:\\LOCK_TEST\\m\\m.mpq\\data\\");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              "같은 target을 다른 자동병합기가 사용 중입니다");
    // A different location has a different mutex, so it stays free while the first is held.
    EXPECT_TRUE(acquireTargetMutex("C:\\lock_test\\other"));
  });
  held->release();
  held->release();  // only the first release counts
  // Once released, a thread that never held the lock can take it.
  onOtherThread([&] { EXPECT_TRUE(acquireTargetMutex(root)); });
}

TEST(TargetLockTest, ALockWhoseOwnerEndedWithoutReleasingIsFree) {
  const std::string root = "C:\\lock_test\\abandoned";
  HANDLE owned = nullptr;
  onOtherThread([&] {
    // Takes the mutex and ends without releasing it, as a killed installer
    // would; the open handle keeps the abandoned mutex alive.
    owned = CreateMutexW(nullptr, FALSE, toWide(targetMutexName(root)).c_str());
    ASSERT_EQ(WaitForSingleObject(owned, 0), WAIT_OBJECT_0);
  });
  // Because its owner thread ended without releasing it, Win32 hands the mutex over as abandoned,
  // and acquire must count that as taken rather than as busy.
  auto taken = acquireTargetMutex(root);
  EXPECT_TRUE(taken);
  CloseHandle(owned);
}

// --- Failure log -----------------------------------------------------------

TEST(FailureLogTest, TwelveLinesAsWritten) {
  FailureLogFields fields;
  fields.exeDir = "C:\\Tools\\Installer";
  // The selected target is logged exactly as typed, surrounding spaces included; only the resolved
  // data root is normalized.
  fields.targetText = "  C:\\G\\mods  ";
  fields.pillar = "gold2";
  fields.phase = "modinfo";
  // The %w wrap puts the inner error's text after the prefix, and the CR LF inside it is written
  // into the log unchanged.
  fields.error = errorf("modinfo.json 설치 실패: %w", {Error("disk\r\nfull")});
  fields.target.DataRoot = "C:\\G\\mods\\Brisvel\\Brisvel.mpq\\data";
  fields.target.FirstInstall = true;
  fields.rollback = "롤백 실패: busy";
  fields.backupPath = "C:\\Tools\\Installer\\backups\\x_BeforeInstall";
  // The last field is the offset in minutes: 540 / 60 = 9 gives +09:00. The milliseconds (123)
  // appear only in the file name, not in the Time line.
  const LocalTime time{2024, 1, 31, 23, 59, 59, 123, 540};
  EXPECT_EQ(failureLogName(time), "20240131_235959.123_INSTALL_FAILED.log");
  EXPECT_EQ(
      failureLogText(fields, time),
      "Installer: Brisvel - Veldrin 자동병합기 1.0.0\r\n"
      "Mod: Brisvel - Veldrin 1.0.0\r\n"
      "Time: 2024-01-31T23:59:59+09:00\r\n"
      "Source root: C:\\Tools\\Installer\r\n"
      "Selected target:   C:\\G\\mods  \r\n"
      "Resolved dataRoot: C:\\G\\mods\\Brisvel\\Brisvel.mpq\\data\r\n"
      "First install: true\r\n"
      "Pillar: gold2\r\n"
      "Phase: modinfo\r\n"
      "Error: modinfo.json 설치 실패: disk\r\nfull\r\n"
      "Rollback: 롤백 실패: busy\r\n"
      "Backup folder: C:\\Tools\\Installer\\backups\\x_BeforeInstall\r\n");
}

// --- The install and restore workers ---------------------------------------

const std::string kAmazon =
    "hd\\character\\player\\amazon\\animation\\combined.timelines";

// Every test starts from a fresh temporary folder holding a valid demo package in exe and one
// existing mod named Other.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state validated here is what the workers later compare the package against, so changing
    // the package after SetUp is seen as a changed source.
    auto written = writeDemoSourcePackage(exeDir());
    ASSERT_TRUE(written) << written.error().message();
    auto state = ValidateSource(exeDir());
    ASSERT_TRUE(state) << state.error().message();
    source_ = *state;
    // This is the timeline the install merges into; its bytes are what the restore test expects
    // back.
    tmp_.put("mods\\Other\\Other.mpq\\data\\" + kAmazon, "{\"timelines\":{}}");
  }

  std::string exeDir() const { return tmp_.path("exe"); }
  std::string modsDir() const { return tmp_.path("mods"); }
  std::string otherData() const {
    return tmp_.path("mods\\Other\\Other.mpq\\data");
  }
  std::string newMod() const { return tmp_.path("mods\\Brisvel"); }

  // Fields in order: exe folder, selected target, first-install flag, pillar name, and the source
  // state from SetUp.
  InstallWork work(std::string target, bool firstInstall = false) const {
    return {exeDir(), std::move(target), firstInstall, "gold2", source_};
  }

  // Runs the install, answering the confirmation with answer after running
  // meanwhile (the user's think time).
  opResult install(const InstallWork& w, bool answer = true,
                   const std::function<void()>& meanwhile = {}) {
    // Left empty, it shows that the store callback never ran; already set, it shows a second call.
    std::optional<opResult> stored;
    question_.clear();
    // Both callbacks run before installWorker returns, which is why stored can be read right after
    // the call.
    installWorker(w, {[&](const std::string& question) {
                        question_ = question;
                        if (meanwhile) meanwhile();
                        return answer;
                      },
                      [&](opResult result) {
                        EXPECT_FALSE(stored) << "stored twice";
                        stored = std::move(result);
                        // The lock is still held while the result is stored.
                        lockedAtStore_ = isLocked(lockRoot_);
                      }});
    // Each install must end in exactly one stored result, whether it succeeded, was refused or was
    // canceled.
    EXPECT_TRUE(stored);
    return stored.value_or(opResult{});
  }

  // The probe runs on another thread because a Win32 mutex is re-entrant for its owner, so the
  // calling thread would always succeed. An empty root, as left by tests that don't set lockRoot_,
  // reads as unlocked.
  static bool isLocked(const std::string& dataRoot) {
    if (dataRoot.empty()) return false;
    bool locked = false;
    std::thread([&] { locked = !acquireTargetMutex(dataRoot); }).join();
    return locked;
  }

  // Failure logs are found by their name suffix in the exe folder; if the folder cannot be listed,
  // the result is no logs.
  std::vector<std::string> failureLogs() const {
    std::vector<std::string> logs;
    auto entries = fs::listDirectory(exeDir());
    if (!entries) return logs;
    for (const fs::DirEntry& entry : *entries) {
      if (entry.name.ends_with("_INSTALL_FAILED.log")) {
        logs.push_back(entry.name);
      }
    }
    return logs;
  }

  static std::string message(const opResult& result) {
    return result.Err ? result.Err->message() : "<no error>";
  }

  TempFolder tmp_{"bvl_operations_test"};
  SourceState source_;
  std::string question_;
  std::string lockRoot_;
  bool lockedAtStore_ = false;
};

TEST_F(OperationsTest, ANormalInstallWritesTheElevenFilesAndNothingElse) {
  lockRoot_ = otherData();
  // The target is the mod folder, and the worker resolves it to otherData(); lockRoot_ is set
  // first so the store callback probes that root.
  const opResult result = install(work(tmp_.path("mods\\Other")));
  ASSERT_FALSE(result.Err) << message(result);
  EXPECT_TRUE(lockedAtStore_);
  // The lock is held while the result is stored and freed once the worker returns.
  EXPECT_FALSE(isLocked(otherData()));
  EXPECT_EQ(question_,
            "다음 설정으로 설치합니다.\n\nVeldrin: gold2\n대상 data: " +
                otherData() + "\n수정/추가 파일: 11개\n\n계속하시겠습니까?");
  auto backups = ListValidBackups(exeDir());
  ASSERT_TRUE(backups);
  ASSERT_EQ(backups->size(), 1u);
  EXPECT_EQ(result.BackupPath, (*backups)[0]);
  EXPECT_EQ(result.Text, "설치 완료\r\n빛기둥: gold2\r\n대상: " + otherData() +
                             "\r\n백업: " + result.BackupPath);
  EXPECT_TRUE(
      tmp_.content("mods\\Other\\Other.mpq\\data\\hd\\vfx\\colorlight\\"
                   "gold2.texture"));
  // Not a first install, so the existing mod gets no modinfo.json.
  EXPECT_FALSE(tmp_.content("mods\\Other\\Other.mpq\\modinfo.json"));
  EXPECT_TRUE(failureLogs().empty());
}

TEST_F(OperationsTest, AFirstInstallCreatesTheModWithItsModinfo) {
  // With firstInstall set, the target is the mods folder itself, and the worker creates
  // mods\Brisvel.
  const opResult result = install(work(modsDir(), true));
  ASSERT_FALSE(result.Err) << message(result);
  EXPECT_EQ(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\modinfo.json"),
            tmp_.content("exe\\modinfo.json"));
  EXPECT_TRUE(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\data\\" + kAmazon));
}

TEST_F(OperationsTest, RefusalsBeforeTheLockChangeNothing) {
  struct Case {
    std::string name;
    InstallWork work;
    std::function<void()> before;
    std::string expected;
    bool sourceChanged = false;
  };
  // "*" means any error message is accepted, for targets whose exact wording isn't fixed here.
  const std::vector<Case> cases = {
      {"source changed", work(tmp_.path("mods\\Other")),
       [&] { tmp_.put("exe\\modinfo.json", "changed"); },
       "검사 후 설치 원본이 변경되었습니다. 다시 [검사]하세요", true},
      {"unresolvable target", work(tmp_.path("nowhere")), {}, "*"},
      {"target inside the exe folder",
       work(tmp_.path("exe\\mods"), true),
       {},
       "source와 target이 같은 경로 영역에 있습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs before the install, so the source differs from the state validated in SetUp.
    if (c.before) c.before();
    const opResult result = install(c.work);
    ASSERT_TRUE(result.Err);
    if (c.expected != "*") {
      EXPECT_EQ(result.Err->message(), c.expected);
    }
    EXPECT_EQ(result.SourceChanged, c.sourceChanged);
    EXPECT_TRUE(question_.empty());
    // A missing backups folder shows that the refusal came before any backup was taken.
    EXPECT_FALSE(fs::linkStatus(exeDir() + "\\backups"));
    // Rewriting the package undoes the "source changed" edit so the next case starts from a
    // package matching source_.
    auto written = writeDemoSourcePackage(exeDir());
    ASSERT_TRUE(written);
  }

  // An exe folder inside the data root: the data root holds the source.
  const std::string innerExe = otherData() + "\\tools";
  ASSERT_TRUE(writeDemoSourcePackage(innerExe));
  auto innerState = ValidateSource(innerExe);
  ASSERT_TRUE(innerState);
  const opResult result = install(
      {innerExe, tmp_.path("mods\\Other"), false, "gold2", *innerState});
  EXPECT_EQ(message(result), "source와 target이 같은 경로 영역에 있습니다");
}

TEST_F(OperationsTest, ALockHeldElsewhereRefusesInstallAndRestore) {
  auto held = acquireTargetMutex(otherData());
  ASSERT_TRUE(held);
  // Held by this thread; the worker runs on another.
  opResult installed, restored;
  std::thread([&] {
    installed = install(work(tmp_.path("mods\\Other")));
    restoreWorker({exeDir(), tmp_.path("mods\\Other"), "x"},
                  [&](opResult result) { restored = std::move(result); });
  }).join();
  EXPECT_EQ(message(installed),
            "같은 target을 다른 자동병합기가 사용 중입니다");
  EXPECT_EQ(message(restored), "같은 target을 다른 자동병합기가 사용 중입니다");
  EXPECT_TRUE(question_.empty());
}

TEST_F(OperationsTest, NoAndChangesWhileAskingWriteNothing) {
  const std::string amazon = "mods\\Other\\Other.mpq\\data\\" + kAmazon;
  lockRoot_ = otherData();
  // Answering no stores a canceled result without an error, and the lock is still held at that
  // moment.
  opResult result = install(work(tmp_.path("mods\\Other")), false);
  EXPECT_FALSE(result.Err);
  EXPECT_TRUE(result.Canceled);
  EXPECT_EQ(result.Text, "설치를 취소했습니다.");
  EXPECT_TRUE(lockedAtStore_);
  EXPECT_FALSE(isLocked(otherData()));

  result = install(work(tmp_.path("mods\\Other")), true,
                   [&] { tmp_.put(amazon, "{\"timelines\":{ }}"); });
  EXPECT_EQ(
      message(result),
      "설치 준비 중 target이 외부에서 변경되었습니다. 다시 설치를 시도하세요");
  EXPECT_EQ(tmp_.content(amazon), "{\"timelines\":{ }}");
  EXPECT_FALSE(fs::linkStatus(exeDir() + "\\backups"));
  EXPECT_FALSE(
      tmp_.content("mods\\Other\\Other.mpq\\data\\hd\\vfx\\"
                   "colorlight\\gold2.texture"));
}

TEST_F(OperationsTest, AFailedFirstInstallRollsBackLogsAndRemovesTheModFolder) {
  // The first write's placing rename fails, after the backup was taken.
  const opResult result = install(work(modsDir(), true), true, [] {
    fs::faults::failAt(Op::Rename, 1, Error("planned failure"));
  });
  // A write failure is reported as the file's path relative to the data root, then " 쓰기 실패: ",
  // then the cause.
  EXPECT_EQ(message(result), kAmazon + " 쓰기 실패: planned failure");
  EXPECT_EQ(result.Rollback, "자동 롤백 완료");
  EXPECT_FALSE(result.BackupPath.empty());
  // Because it was a first install, rollback also removes the mod folder it created.
  EXPECT_FALSE(fs::linkStatus(newMod()));
  const auto logs = failureLogs();
  ASSERT_EQ(logs.size(), 1u);
  const auto log = tmp_.content("exe\\" + logs[0]);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("\r\nPhase: write\r\n"), std::string::npos) << *log;
  EXPECT_NE(log->find("\r\nFirst install: true\r\n"), std::string::npos);
  EXPECT_NE(log->find("\r\nRollback: 자동 롤백 완료\r\n"), std::string::npos);
  EXPECT_NE(log->find("\r\nBackup folder: " + result.BackupPath + "\r\n"),
            std::string::npos);
  // Twelve lines, each ending in CR LF; this error has no line break of its own, so none is added.
  EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 12);
}

TEST_F(OperationsTest, AFirstInstallWhoseModinfoFailsIsUndone) {
  const opResult result = install(work(modsDir(), true), true, [&] {
    // Removing the package's modinfo.json during the question makes the modinfo phase fail after
    // the data files are written, so rollback has real work to undo.
    ASSERT_TRUE(fs::remove(exeDir() + "\\modinfo.json"));
  });
  ASSERT_TRUE(result.Err);
  EXPECT_TRUE(result.Err->message().starts_with("modinfo.json 설치 실패: "))
      << message(result);
  EXPECT_EQ(result.Rollback, "자동 롤백 완료");
  EXPECT_FALSE(fs::linkStatus(newMod()));
  const auto logs = failureLogs();
  ASSERT_EQ(logs.size(), 1u);
  const auto log = tmp_.content("exe\\" + logs[0]);
  EXPECT_NE(log->find("\r\nPhase: modinfo\r\nError: modinfo.json 설치 실패: "),
            std::string::npos)
      << *log;
}

TEST_F(OperationsTest, RestoreGivesTheBeforeInstallBytesBack) {
  const std::string amazon = "mods\\Other\\Other.mpq\\data\\" + kAmazon;
  const auto before = tmp_.content(amazon);
  const opResult installed = install(work(tmp_.path("mods\\Other")));
  ASSERT_FALSE(installed.Err) << message(installed);
  ASSERT_NE(tmp_.content(amazon), before);

  opResult restored;
  restoreWorker(
      {exeDir(), tmp_.path("mods\\Other\\Other.mpq"), installed.BackupPath},
      [&](opResult result) { restored = std::move(result); });
  ASSERT_FALSE(restored.Err) << message(restored);
  EXPECT_EQ(tmp_.content(amazon), before);
  auto backups = ListValidBackups(exeDir());
  ASSERT_TRUE(backups);
  // Before writing, the restore takes a _BeforeRestore backup of the current state, and it is
  // listed first.
  EXPECT_EQ(restored.Text,
            "복구 완료\r\n복구 전 현재 상태 백업: " + (*backups)[0]);
  EXPECT_TRUE((*backups)[0].ends_with("_BeforeRestore"));
  EXPECT_FALSE(isLocked(otherData()));

  // Into another mod: refused, nothing written, no safety backup.
  tmp_.put("mods\\Second\\Second.mpq\\data\\x.txt", "x");
  // A backup is bound to its data root, so restoring it into another mod is refused before a
  // safety backup is taken, and the backup count stays the same.
  restoreWorker({exeDir(), tmp_.path("mods\\Second"), installed.BackupPath},
                [&](opResult result) { restored = std::move(result); });
  EXPECT_EQ(message(restored), "선택한 target의 dataRoot가 백업과 다릅니다");
  EXPECT_EQ(ListValidBackups(exeDir())->size(), backups->size());
}

// --- Seams with other programs, crashes and exhaustion ---------------------

// Makes a sparse file of the given size: the disk holds nothing of it.
void putSparse(const std::string& path, std::int64_t size) {
  ASSERT_TRUE(fs::createDirectories(parentPath(path)));
  const HANDLE file =
      CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // Marks the file sparse so that extending it below allocates no disk space.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
  LARGE_INTEGER end;
  end.QuadPart = size;
  // Moving the end of file to size writes no data, so the file reports that size while holding
  // only zeros.
  EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
}

TEST_F(OperationsTest, AFailedFirstInstallRemovesOnlyWhatItMade) {
  // Another tool drops a file into the new mod as soon as it appears.
  const std::string foreign =
      "mods\\Brisvel\\Brisvel.mpq\\data\\hd\\theirs.txt";
  std::atomic<bool> stop{false};
  // Polls every millisecond until the new mod's hd folder appears, then writes one foreign file
  // into it and stops.
  std::thread other([&] {
    while (!stop) {
      if (fs::status(tmp_.path("mods\\Brisvel\\Brisvel.mpq\\data\\hd"))) {
        (void)fs::writeFile(tmp_.path(foreign), "another tool's file");
        return;
      }
      Sleep(1);
    }
  });
  // The install fails at its very end, when modinfo.json cannot be read.
  const opResult result = install(work(modsDir(), true), true, [&] {
    ASSERT_TRUE(fs::remove(exeDir() + "\\modinfo.json"));
  });
  stop = true;
  other.join();
  EXPECT_TRUE(message(result).starts_with("modinfo.json 설치 실패: "))
      << message(result);
  EXPECT_EQ(result.Rollback, "자동 롤백 완료");
  // Rollback removes only the files and folders the install created: the foreign file, and the hd
  // folder that holds it, stay.
  EXPECT_EQ(tmp_.content(foreign), "another tool's file");
  EXPECT_FALSE(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\data\\" + kAmazon));
  EXPECT_FALSE(fs::linkStatus(
      tmp_.path("mods\\Brisvel\\Brisvel.mpq\\data\\hd\\character")));
  EXPECT_FALSE(
      fs::linkStatus(tmp_.path("mods\\Brisvel\\Brisvel.mpq\\data\\hd\\vfx")));
}

// A first install that fails before writing (its backup here) takes its
// folders back, so that the next one is not refused.
TEST_F(OperationsTest, AFirstInstallFailingBeforeWritingLeavesNoModFolder) {
  const opResult result = install(work(modsDir(), true), true, [] {
    // The second create fails; per the comment above the test, that happens while the backup is
    // taken, before any target file is written.
    fs::faults::failAt(Op::Create, 2, Error("disk full"));
  });
  // Reset, or the planned fault would also hit the second install below.
  fs::faults::reset();
  EXPECT_EQ(message(result), "disk full");
  EXPECT_FALSE(fs::linkStatus(newMod()));
  // A second first install succeeds, which would not happen if the failed one had left
  // mods\Brisvel behind.
  const opResult again = install(work(modsDir(), true));
  EXPECT_FALSE(again.Err) << message(again);
  EXPECT_TRUE(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\modinfo.json"));
}

TEST_F(OperationsTest, AnExceptionAfterTheFirstWriteIsRolledBackAndLogged) {
  const std::string amazon = "mods\\Other\\Other.mpq\\data\\" + kAmazon;
  const auto before = tmp_.content(amazon);
  // The amazon timeline takes two renames; the third is the next file's.
  const opResult result = install(work(tmp_.path("mods\\Other")), true,
                                  [] { fs::faults::throwAt(Op::Rename, 3); });
  fs::faults::reset();
  EXPECT_EQ(message(result), "작업 중 예외가 발생했습니다: std::bad_alloc");
  EXPECT_EQ(result.Rollback, "자동 롤백 완료");
  EXPECT_EQ(tmp_.content(amazon), before);
  EXPECT_FALSE(
      tmp_.content("mods\\Other\\Other.mpq\\data\\hd\\vfx\\"
                   "colorlight\\gold2.texture"));
  const auto logs = failureLogs();
  ASSERT_EQ(logs.size(), 1u);
  const auto log = tmp_.content("exe\\" + logs[0]);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("\r\nPhase: write\r\nError: 작업 중 예외가 발생했습니다: "
                      "std::bad_alloc\r\n"),
            std::string::npos)
      << *log;
  EXPECT_FALSE(isLocked(otherData()));
}

TEST_F(OperationsTest, HugeFilesAreRefusedUnread) {
  // A class timeline the plan would have to hold whole.
  const std::string amazon =
      tmp_.path("mods\\Other\\Other.mpq\\data\\" + kAmazon);
  // 256 MiB plus one byte is 268435457 bytes, just over the limit, so the file is refused without
  // being read and before any question.
  putSparse(amazon, (std::int64_t{256} << 20) + 1);
  const opResult result = install(work(tmp_.path("mods\\Other")));
  EXPECT_EQ(message(result),
            "파일이 너무 커서 읽지 않았습니다 (256 MiB 초과): " + amazon);
  EXPECT_TRUE(question_.empty());
  EXPECT_FALSE(fs::linkStatus(exeDir() + "\\backups"));
  EXPECT_EQ(fs::status(amazon)->size, (std::int64_t{256} << 20) + 1);

  // A complete backup whose manifest is a sparse giant: never read.
  const std::string giant =
      exeDir() + "\\backups\\20240101_000000.000_BeforeInstall";
  // 1 << 40 bytes is 1 TiB, far over the 16 MiB manifest limit, so it is refused without being
  // read.
  putSparse(giant + "\\manifest.json", std::int64_t{1} << 40);
  ASSERT_TRUE(fs::writeFile(giant + "\\BACKUP_COMPLETE.txt", "complete\n"));
  auto listed = ListValidBackups(exeDir());
  ASSERT_TRUE(listed) << listed.error().message();
  // Listing skips the oversized backup rather than failing, and loading it directly gives the size
  // error.
  EXPECT_TRUE(listed->empty());
  auto loaded = LoadAndValidateBackup(giant);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "manifest.json이 너무 큽니다 (16 MiB 초과): " + giant +
                "\\manifest.json");
}

TEST_F(OperationsTest, ARestoreIntoTheExeFolderIsRefused) {
  tmp_.put("exe\\mods\\M\\M.mpq\\data\\x.txt", "x");
  opResult restored;
  // A restore target inside the exe folder is refused before any backup is taken, so the backup
  // path is never used.
  restoreWorker({exeDir(), tmp_.path("exe\\mods\\M"), "unused"},
                [&](opResult result) { restored = std::move(result); });
  EXPECT_EQ(message(restored), "source와 target이 같은 경로 영역에 있습니다");
  EXPECT_FALSE(fs::linkStatus(exeDir() + "\\backups"));
}

// The package's own data folder is a link to the target's data root: an
// install would rewrite the package itself.
TEST_F(OperationsTest, APackageFolderLinkedIntoTheTargetIsRefused) {
  const std::string linkedData = tmp_.path("mods\\Linked\\Linked.mpq\\data");
  ASSERT_TRUE(fs::createDirectories(parentPath(linkedData)));
  // The package's data is moved into the target mod, and the exe folder gets a link to it in its
  // place.
  ASSERT_TRUE(fs::rename(exeDir() + "\\data", linkedData));
  // makeSymlink returns a reason when links cannot be created here, and the test is then skipped.
  if (auto why = tmp_.makeSymlink(exeDir() + "\\data", linkedData)) {
    GTEST_SKIP() << *why;
  }
  // Waits until the link resolves, so that validation sees the linked data.
  ASSERT_TRUE(test::waitUntil(
      [&] { return fs::status(exeDir() + "\\data").has_value(); }));
  auto state = ValidateSource(exeDir());
  ASSERT_TRUE(state) << state.error().message();
  const auto before = ValidateSource(exeDir());
  const opResult result =
      install({exeDir(), tmp_.path("mods\\Linked"), false, "gold2", *state});
  EXPECT_EQ(message(result), "source와 target이 같은 경로 영역에 있습니다");
  auto after = ValidateSource(exeDir());
  ASSERT_TRUE(after);
  // The package files listed after the refusal match those before, so nothing was written through
  // the link.
  EXPECT_EQ(after->Files, before->Files);
}

}  // namespace
}  // namespace bvl
