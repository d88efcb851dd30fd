// Kills a real install, a real restore and a real removal from outside at
// random moments,
// many times over, and checks after every kill that nothing was lost or
// half-written: each planned file holds its complete old or complete new
// content (or the complete old one lies beside it under its set-aside
// name), a backup folder is either complete and valid or not listed, the
// target lock is free, and the newest complete backup gives the exact
// earlier bytes back.
//
// After every kill the next install, with another colour, must find each
// file as the kill left it (one set aside counting as the file): the other
// mod's changes survive in every class timeline. Its own backup must then
// lead back to exactly that state, and the killed run's backup from there
// to the state before the kill.
//
// The killed process is crash_runner (beside this test), which runs the
// same worker code as the window. Kill moments are drawn from the stages of
// a measured full run, so that they land before, during and after the
// backup and the writes; the stage each kill really hit is read from the
// disk afterwards, and the tally is printed.
//
// A third case kills an install made to fail at its last write, at random
// moments of the rollback that follows: a file on its way back must lose
// nothing either.
//
// The removal runs on timelines of every shape that another mod edited
// after gold2 was installed over them. After each kill the next removal
// must end with exactly the bytes an uninterrupted one leaves: each
// timeline as before the install with the other mod's edits, the colour
// assets as before the install. Its own backup, and the killed run's,
// lead back as the install's do.
//
//   BVL_CRASH_SEED  the random seed (default below)
//   BVL_CRASH_RUNS  kills per operation (default 50); for the failing
//                   install, kills that land inside its rollback
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/ops/remove.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "main_windows/restore_worker.h"
#include "main_windows/win32_raii.h"
#include "tests/crash/crash_fixture.h"

namespace bvl {
namespace {

using crash::exists;
using crash::regularFileBytes;
using crash::Runner;
using crash::Stages;
using crash::TargetState;

constexpr int kDefaultRuns = 50;
// The colour of the install that follows every kill.
constexpr const char* kNextPillar = "red1";

// Where a kill landed, from what the disk shows afterwards.
enum Stage {
  kBeforeBackup,
  kBackupInProgress,
  kBackupComplete,
  kWriting,
  kAllWritten,
  kFinished,
  // Only an operation that fails at its last write:
  kRollingBack,
  kRolledBack,  // its failure log written
  kStageCount
};
// The order of a run, for the printed tally.
constexpr std::array<Stage, kStageCount> kStagesInOrder = {
    kBeforeBackup, kBackupInProgress, kBackupComplete, kWriting,
    kAllWritten,   kRollingBack,      kRolledBack,     kFinished};

// One planned file after a kill: in its state before the operation, in
// its state after it, or with a temporary or set-aside file beside it.
enum class FileLook { kOld, kNew, kMoving };

// The planned files as found after a kill.
struct TargetLook {
  int asBefore = 0;  // files in their state before the operation
  int asAfter = 0;   // files in their state after it
  bool siblings = false;
  bool setAside = false;     // a file missing, its previous one beside it
  bool partialTemp = false;  // a temporary file holding neither state
  std::map<std::string, FileLook> files;
  std::vector<std::string> faults;
};

class CrashTest : public crash::CrashFixture {
 protected:
  void SetUp() override {
    CrashFixture::SetUp();
    if (HasFatalFailure()) return;
    runs_ = static_cast<int>(crash::envNumber("BVL_CRASH_RUNS", kDefaultRuns));
    planOrder_ = PlannedRels("gold2");
    for (const std::string& rel : planOrder_) {
      ASSERT_TRUE(original_.contains(rel)) << rel;
    }

    // What the next install writes onto the target before the first one.
    auto plan = BuildInstallPlan(exeDir(), dataRoot(), kNextPillar);
    ASSERT_TRUE(plan) << plan.error().message();
    for (const WriteOp& op : plan->Writes) next_[op.Rel] = op.Data;
    // It writes the same onto the target after the first one: so a kill may
    // leave each file old or new, and the next install's result is the same.
    for (const std::string_view className : PlayerClasses) {
      const std::string rel = classTimelineRel(className);
      auto again =
          PatchCombinedTimelines(*installed_.at(rel), className, kNextPillar);
      ASSERT_TRUE(again) << again.error().message();
      ASSERT_TRUE(*again == *next_.at(rel)) << rel;
    }
  }

  // Every planned file against the states before and after the operation:
  // complete old, complete new, or absent where one of them is absent or
  // where the complete old file lies beside it under its set-aside name (or,
  // when the operation rolls back, the complete new one on its way back).
  // Nothing else may appear in the data root but the bystander and the
  // write's temporary files.
  TargetLook lookAtTarget(const TargetState& before, const TargetState& after,
                          bool rollsBack) const {
    TargetLook look;
    for (const auto& [rel, old] : before) {
      const std::optional<std::string>& fresh = after.at(rel);
      const std::string dest = destOf(rel);
      const std::string aside = dest + std::string(kOldSuffix);
      const std::string temp = dest + std::string(kTempSuffix);
      const bool besides = exists(temp) || exists(aside);
      look.siblings = look.siblings || besides;
      if (exists(temp)) {
        const auto held = regularFileBytes(temp);
        look.partialTemp = look.partialTemp || (held != fresh && held != old);
      }
      FileLook& state = look.files[rel];
      state = FileLook::kMoving;
      if (exists(dest)) {
        const auto bytes = regularFileBytes(dest);
        if (bytes && bytes == old) {
          ++look.asBefore;
          if (!besides) state = FileLook::kOld;
        } else if (bytes && bytes == fresh) {
          ++look.asAfter;
          if (!besides) state = FileLook::kNew;
        } else {
          look.faults.push_back(rel +
                                ": neither the complete old nor the "
                                "complete new content (" +
                                std::to_string(bytes ? bytes->size() : 0) +
                                " bytes)");
        }
      } else if (!old) {
        ++look.asBefore;
        if (!besides) state = FileLook::kOld;
      } else if (!fresh) {
        ++look.asAfter;
        if (!besides) state = FileLook::kNew;
      } else if (const auto held = regularFileBytes(aside);
                 held == old || (rollsBack && held == fresh)) {
        look.setAside = true;
      } else {
        look.faults.push_back(rel +
                              ": missing, and no complete previous file "
                              "beside it");
      }
    }
    for (const std::string& stray : unexpectedFiles(before)) {
      look.faults.push_back("unexpected file in the data root: " + stray);
    }
    return look;
  }

  std::vector<std::string> unexpectedFiles(const TargetState& planned) const {
    std::set<std::string> allowed = {std::string(kBystander)};
    for (const auto& [rel, bytes] : planned) {
      allowed.insert(rel);
      allowed.insert(rel + std::string(kTempSuffix));
      allowed.insert(rel + std::string(kOldSuffix));
    }
    std::vector<std::string> found;
    std::vector<std::string> folders = {""};
    while (!folders.empty()) {
      const std::string folder = folders.back();
      folders.pop_back();
      auto listed = fs::listDirectory(
          folder.empty() ? dataRoot() : dataRoot() + "\\" + folder);
      if (!listed) continue;
      for (const fs::DirEntry& entry : *listed) {
        const std::string rel =
            folder.empty() ? entry.name : folder + "\\" + entry.name;
        if (entry.kind == fs::FileKind::Directory) {
          folders.push_back(rel);
        } else if (!allowed.contains(rel)) {
          found.push_back(rel);
        }
      }
    }
    return found;
  }

  // What the next operation must take each file of state to be: the file,
  // or when it is missing, its complete previous version set aside beside
  // it.
  TargetState recoveredState(const TargetState& state) const {
    TargetState found;
    for (const auto& [rel, bytes] : state) {
      const std::string dest = destOf(rel);
      found[rel] = exists(dest)
                       ? regularFileBytes(dest)
                       : regularFileBytes(dest + std::string(kOldSuffix));
    }
    return found;
  }

  // A complete backup folder must validate, record exactly state and be
  // listed; an incomplete one must not be listed.
  void expectBackupsSound(
      const std::map<std::string, const TargetState*>& recorded) const {
    auto listed = ListValidBackups(exeDir());
    ASSERT_TRUE(listed) << listed.error().message();
    for (const std::string& name : backupFolders()) {
      const std::string folder = backupsDir() + "\\" + name;
      const bool isListed = std::ranges::find(*listed, folder) != listed->end();
      if (!markedComplete(name)) {
        EXPECT_FALSE(isListed) << name << " is listed without its marker";
        continue;
      }
      auto manifest = LoadAndValidateBackup(folder);
      ASSERT_TRUE(manifest)
          << name
          << " is marked complete but invalid: " << manifest.error().message();
      EXPECT_TRUE(isListed) << name;
      const auto kind = recorded.find(name.substr(name.rfind('_') + 1));
      ASSERT_NE(kind, recorded.end()) << name;
      const TargetState& state = *kind->second;
      ASSERT_EQ(manifest->Entries.size(), state.size()) << name;
      for (const BackupEntry& entry : manifest->Entries) {
        std::string rel = entry.RelativePath;
        std::ranges::replace(rel, '/', '\\');
        ASSERT_TRUE(state.contains(rel)) << name << ": " << rel;
        const std::optional<std::string>& bytes = state.at(rel);
        EXPECT_EQ(entry.Existed, bytes.has_value()) << name << ": " << rel;
        if (bytes) {
          EXPECT_EQ(entry.SHA256, sha256Hex(*bytes)) << name << ": " << rel;
        }
      }
    }
  }

  void expectLockFree() const {
    auto lock = acquireTargetMutex(dataRoot());
    EXPECT_TRUE(lock) << "target lock after the kill: "
                      << lock.error().message();
  }

  // Restores the backup as the window does and expects exactly state, with
  // no set-aside or temporary file left beside it.
  void expectRestores(const std::string& backupName, const TargetState& state,
                      const std::string& what) const {
    std::optional<opResult> restored;
    restoreWorker({exeDir(), modDir(), backupsDir() + "\\" + backupName},
                  [&](opResult result) { restored = std::move(result); });
    ASSERT_TRUE(restored) << what;
    ASSERT_FALSE(restored->Err) << what << ": " << restored->Err->message();
    expectTargetIs(state, what);
    EXPECT_EQ(leftoverSiblings(state, kOldSuffix), 0) << what;
    EXPECT_EQ(leftoverSiblings(state, kTempSuffix), 0) << what;
  }

  // The next install after a kill, and the way back from it through the
  // newest backups: its own gives the state it found, the killed run's own
  // (ownBackup, when complete) the state before the kill.
  void expectNextInstallAndWayBack(const TargetState& before,
                                   const std::string& ownBackup) {
    const TargetState found = recoveredState(next_);
    const opResult result = installHere(kNextPillar);
    ASSERT_FALSE(result.Err)
        << "the next install failed: " << result.Err->message();
    // Each class timeline carries the other mod's changes and exactly the
    // next colour's pillar events, whichever state the kill left it in.
    expectTargetIs(next_, "after the next install");
    EXPECT_EQ(leftoverSiblings(next_, kOldSuffix), 0);
    EXPECT_EQ(leftoverSiblings(next_, kTempSuffix), 0);
    expectRestores(std::string(baseName(result.BackupPath)), found,
                   "restoring the next install's backup");
    if (!ownBackup.empty()) {
      expectRestores(ownBackup, before, "restoring the run's own backup");
    }
  }

  // A kill moment: a phase of the measured run (0 before the backup, 1
  // during it, 2 during the writes, 3 a little after the end, or for a run
  // that rolls back, its rollback) and a point inside it, after the start
  // or the planned failure, with the run's times multiplied by scale.
  struct KillMoment {
    int phase;
    double delay;
  };
  KillMoment pickKillMoment(std::mt19937_64& random, const Stages& s,
                            double scale, bool rollsBack) const {
    if (rollsBack) {
      // Counted from the planned failure, which the runner signals: the
      // rollback is short beside the whole run, whose length varies more.
      // The stages before it are an install's, which the first case kills.
      std::uniform_real_distribution<double> within(
          (s.rollbackStarts - s.failed) * scale,
          (s.rollbackEnds - s.failed) * scale);
      return {3, within(random)};
    }
    const double bounds[] = {0, s.backupStarts, s.backupComplete, s.ended,
                             s.ended * 1.15};
    std::discrete_distribution<int> phase({1.5, 2.0, 5.5, 1.0});
    const int picked = phase(random);
    std::uniform_real_distribution<double> within(bounds[picked] * scale,
                                                  bounds[picked + 1] * scale);
    return {picked, within(random)};
  }

  static int phaseOf(Stage stage, bool rollsBack) {
    switch (stage) {
      case kBeforeBackup:
        return 0;
      case kBackupInProgress:
        return 1;
      case kBackupComplete:
      case kWriting:
        return 2;
      case kAllWritten:
        return rollsBack ? 2 : 3;
      case kRollingBack:
        return 3;
      default:
        return rollsBack ? 4 : 3;
    }
  }

  // One operation to kill, and what the disk holds before and after it.
  struct Operation {
    const char* name;
    std::vector<std::string> args;
    const TargetState* before;
    const TargetState* after;
    std::string kept;  // a backup folder there from the start, or empty
    // Backup kind -> the target state a complete backup of it must record.
    std::map<std::string, const TargetState*> recorded;
    std::array<const char*, kStageCount> stageNames;  // null: not its stage
    std::uint64_t seed;
    // Set for an install made to fail at its last write; its kills go on
    // until runs_ of them landed inside the rollback.
    crash::RollbackSeen rollbackSeen = {};
    // A removal: the next operation after a kill is a removal too, and the
    // kept backup is the install's that the removal undoes.
    bool removal = false;
  };

  struct Tally {
    int kills = 0;
    std::array<int, kStageCount> stages{};
    int setAside = 0;     // runs that found a file between the two renames
    int partialTemp = 0;  // runs that found a half-written temporary file
    int strayTemp = 0;    // runs leaving a temporary file after recovery
    double scale = 1.0;   // the measured times' factor at the end
    // A removal killed with its colour assets done and a timeline still to
    // go, which the next removal must finish.
    int assetsDone = 0;
  };

  Stage stageOf(const TargetLook& look, const std::vector<std::string>& fresh,
                int planned, bool finished, bool rollsBack) const {
    if (fresh.empty()) return kBeforeBackup;
    if (!markedComplete(fresh[0])) return kBackupInProgress;
    if (rollsBack) {
      if (!failureLogs().empty()) return finished ? kFinished : kRolledBack;
      if (rollbackUnderWay(look)) return kRollingBack;
    }
    if (look.asBefore == planned && !look.siblings) return kBackupComplete;
    if (look.asAfter == planned && !look.siblings) {
      return finished ? kFinished : kAllWritten;
    }
    if (rollsBack && allButLastWritten(look)) return kAllWritten;
    return kWriting;
  }

  // The install writes its files in plan order and the rollback puts them
  // back in the same order, leaving the last one, never written, alone. So
  // the writes show new files, at most one file moving, then old ones;
  // any other order among the files before the last (an old or moving file
  // before a new one, an old one before a moving one) is the rollback's.
  bool rollbackUnderWay(const TargetLook& look) const {
    bool notNewBefore = false;
    bool oldBefore = false;
    for (std::size_t i = 0; i + 1 < planOrder_.size(); ++i) {
      const FileLook state = look.files.at(planOrder_[i]);
      if (state == FileLook::kNew && notNewBefore) return true;
      if (state == FileLook::kMoving && oldBefore) return true;
      notNewBefore = notNewBefore || state != FileLook::kNew;
      oldBefore = oldBefore || state == FileLook::kOld;
    }
    return false;
  }

  // Every file written but the last, which is still old: the moment before
  // the last write, or the rollback's start before it puts any file back.
  bool allButLastWritten(const TargetLook& look) const {
    for (std::size_t i = 0; i < planOrder_.size(); ++i) {
      const FileLook want =
          i + 1 < planOrder_.size() ? FileLook::kNew : FileLook::kOld;
      if (look.files.at(planOrder_[i]) != want) return false;
    }
    return true;
  }

  // Starts the operation runs_ times, kills it at a random moment of its
  // measured stages, and checks the disk after each kill.
  void killManyTimes(const Operation& op, Tally& tally) {
    const bool rollsBack = static_cast<bool>(op.rollbackSeen);
    const auto reset = [&] {
      putTarget(*op.before);
      clearBackups(op.kept);
      removeFailureLogs();
    };
    const Stages stages = calibrate(op.args, op.kept, reset, op.rollbackSeen);
    if (HasFailure()) return;
    expectTargetIs(rollsBack ? *op.before : *op.after, "after a full run");

    std::mt19937_64 random(op.seed);
    // The machine's load changes while the test runs, and with it the
    // length of a run: a kill landing later than aimed shrinks the measured
    // times, one landing earlier stretches them.
    double scale = 1.0;
    // Aimed at a short window, some kills miss it: a bounded number more.
    const int most = rollsBack ? 2 * runs_ : runs_;
    for (int run = 0; run < most && !HasFatalFailure(); ++run) {
      if (rollsBack && tally.stages[kRollingBack] >= runs_) break;
      reset();
      const KillMoment aim = pickKillMoment(random, stages, scale, rollsBack);
      const double delay = aim.delay;
      SCOPED_TRACE(std::string(op.name) + " run " + std::to_string(run) +
                   ", kill at " + std::to_string(delay) + " ms" +
                   (rollsBack ? " after the planned failure" : "") + ", seed " +
                   std::to_string(seed_));
      std::string why;
      // An open handle, as another installer that looked at the same
      // target would have, keeps the mutex alive through the kill: the next
      // acquisition then meets it abandoned rather than created anew.
      const UniqueHandle onlooker(CreateMutexW(
          nullptr, FALSE, toWide(targetMutexName(dataRoot())).c_str()));
      ASSERT_TRUE(onlooker);
      auto runner = Runner::start(op.args, why);
      ASSERT_TRUE(runner) << why;
      if (rollsBack) {
        ASSERT_TRUE(runner->waitFailing(crash::kEndTimeoutMs))
            << "the planned failure did not happen";
      }
      const bool finished = runner->waitEnd(static_cast<DWORD>(delay));
      runner->killNow();
      ++tally.kills;
      if (finished) {
        EXPECT_EQ(runner->exitCode(), rollsBack ? 1u : 0u);
      }

      const TargetLook look = lookAtTarget(*op.before, *op.after, rollsBack);
      for (const std::string& fault : look.faults) ADD_FAILURE() << fault;
      std::vector<std::string> fresh = backupFolders();
      std::erase(fresh, op.kept);
      ASSERT_LE(fresh.size(), 1u);
      const Stage stage =
          stageOf(look, fresh, static_cast<int>(op.before->size()), finished,
                  rollsBack);
      ++tally.stages[stage];
      if (phaseOf(stage, rollsBack) > aim.phase) scale *= 0.92;
      if (phaseOf(stage, rollsBack) < aim.phase) scale *= 1.08;
      tally.scale = scale;
      tally.setAside += look.setAside;
      tally.partialTemp += look.partialTemp;

      if (!op.kept.empty()) {
        // An operation never changes an existing backup.
        EXPECT_TRUE(markedComplete(op.kept));
      }
      expectBackupsSound(op.recorded);
      expectLockFree();
      const bool backupTaken =
          stage != kBeforeBackup && stage != kBackupInProgress;
      if (!backupTaken) {
        // Nothing is written before the backup is complete.
        expectTargetIs(*op.before, "killed before a complete backup");
        EXPECT_FALSE(look.siblings);
      }
      if (stage == kRolledBack || (rollsBack && stage == kFinished)) {
        // The failure log comes after the rollback, and only a complete
        // one: every file back as it was.
        expectTargetIs(*op.before, "rolled back");
        EXPECT_FALSE(look.siblings);
      }
      const std::string ownBackup = backupTaken ? fresh[0] : "";
      if (op.removal) {
        tally.assetsDone += expectNextRemovalAndWayBack(*op.before, ownBackup);
      } else {
        expectNextInstallAndWayBack(*op.before, ownBackup);
      }
      if (!op.kept.empty()) {
        expectRestores(op.kept, op.removal ? removalOriginal_ : original_,
                       "restoring the kept backup again");
      }
      tally.strayTemp += leftoverSiblings(*op.before, kTempSuffix) > 0;
    }
    printTable(op, stages, tally);
  }

  void printTable(const Operation& op, const Stages& s,
                  const Tally& tally) const {
    std::printf(
        "\ncrash test, %s: seed %llu, %d kills; measured run %.0f ms "
        "(backup %.0f-%.0f ms",
        op.name, static_cast<unsigned long long>(seed_), tally.kills, s.ended,
        s.backupStarts, s.backupComplete);
    if (op.rollbackSeen) {
      std::printf(", failing write %.0f ms, rollback seen %.0f-%.0f ms",
                  s.failed, s.rollbackStarts, s.rollbackEnds);
    }
    std::printf("), times x%.2f by the end\n", tally.scale);
    std::printf("  %-44s %5s\n", "stage on disk after the kill", "runs");
    for (const Stage stage : kStagesInOrder) {
      if (op.stageNames[stage] == nullptr) continue;
      std::printf("  %-44s %5d\n", op.stageNames[stage], tally.stages[stage]);
    }
    std::printf("  %-44s %5d\n", "  a file found set aside", tally.setAside);
    std::printf("  %-44s %5d\n", "  a temporary file found partial",
                tally.partialTemp);
    std::printf("  %-44s %5d\n", "stray temporary file after recovery",
                tally.strayTemp);
    if (op.removal) {
      std::printf("  %-44s %5d\n", "assets all done, a timeline still to go",
                  tally.assetsDone);
    }
    std::fflush(stdout);
  }

  // Every colour asset as the removal leaves it and a class timeline not
  // yet: the removal takes the assets first, so that a kill there leaves
  // pillar events for the next removal to find.
  bool assetsDone(const TargetState& found) const {
    bool pending = false;
    for (const auto& [rel, bytes] : found) {
      const bool done = bytes == removalAfter_.at(rel);
      if (!rel.contains("\\character\\") && !done) return false;
      pending = pending || !done;
    }
    return pending;
  }

  // The next removal after a kill must finish the job: exactly the state an
  // uninterrupted removal leaves, with no sibling of the kill's left beside
  // any file. Its own backup, when it took one, leads back to what the kill
  // left, the killed run's own (ownBackup, when complete) to the state
  // before the kill. True when the kill had left only timelines to do.
  bool expectNextRemovalAndWayBack(const TargetState& before,
                                   const std::string& ownBackup) {
    const TargetState found = recoveredState(before);
    const bool onlyTimelinesLeft = assetsDone(found);
    const ops::OpOutcome outcome = removeHere();
    EXPECT_EQ(outcome.Kind, ops::OutcomeKind::Done)
        << "the next removal: "
        << (outcome.Err ? outcome.Err->message() : "no error given");
    expectTargetIs(removalAfter_, "after the next removal");
    EXPECT_EQ(leftoverSiblings(before, kOldSuffix), 0);
    EXPECT_EQ(leftoverSiblings(before, kTempSuffix), 0);
    if (!outcome.BackupPath.empty()) {
      expectRestores(std::string(baseName(outcome.BackupPath)), found,
                     "restoring the next removal's backup");
    }
    if (!ownBackup.empty()) {
      expectRestores(ownBackup, before,
                     "restoring the killed removal's backup");
    }
    return onlyTimelinesLeft;
  }

  // How many renames an install makes after its confirmation, counted in
  // this process on the starting target: the last of them puts the last
  // planned file into place. Failing that one, as crash_runner's
  // install-failing does, must find every other file written and end with
  // all of them back.
  int renamesOfAnInstall() {
    putTarget(original_);
    clearBackups();
    std::optional<opResult> stored;
    const auto store = [&](opResult result) { stored = std::move(result); };
    installWorker({exeDir(), modDir(), false, "gold2", source_},
                  {[](const std::string&) {
                     fs::faults::reset();
                     return true;
                   },
                   store});
    const int renames = fs::faults::calls(fs::faults::Op::Rename);
    EXPECT_TRUE(stored && !stored->Err) << "the counted install failed";
    expectTargetIs(installed_, "after the counted install");

    putTarget(original_);
    clearBackups();
    stored.reset();
    TargetLook atFailure;
    installWorker({exeDir(), modDir(), false, "gold2", source_},
                  {[&](const std::string&) {
                     fs::faults::reset();
                     fs::faults::runAt(fs::faults::Op::Rename, renames, [&] {
                       atFailure = lookAtTarget(original_, installed_, false);
                     });
                     fs::faults::failAt(fs::faults::Op::Rename, renames,
                                        Error("the planned failure"));
                     return true;
                   },
                   store});
    fs::faults::reset();
    EXPECT_TRUE(stored && stored->Err) << "the planned failure did not fail";
    // Every other file written, the last one's temporary file beside it.
    for (const std::string& rel : planOrder_) {
      const FileLook want =
          rel == planOrder_.back() ? FileLook::kMoving : FileLook::kNew;
      EXPECT_TRUE(atFailure.files[rel] == want)
          << "at the failing rename: " << rel;
    }
    EXPECT_TRUE(atFailure.faults.empty());
    expectTargetIs(original_, "after the rollback of the failed install");
    EXPECT_EQ(failureLogs().size(), 1u);
    return renames;
  }

  // Cheap enough to poll: the last file the rollback puts back still holds
  // its new size while the first no longer does.
  crash::RollbackSeen firstFileGoingBack() const {
    const std::string first = planOrder_.front();
    const std::string last = planOrder_[planOrder_.size() - 2];
    const auto newSize = [&](const std::string& rel) {
      return static_cast<std::int64_t>(installed_.at(rel)->size());
    };
    EXPECT_NE(original_.at(first)->size(), installed_.at(first)->size());
    EXPECT_NE(original_.at(last)->size(), installed_.at(last)->size());
    return [firstDest = destOf(first), lastDest = destOf(last),
            firstSize = newSize(first), lastSize = newSize(last)] {
      const auto firstNow = fs::linkStatus(firstDest);
      const auto lastNow = fs::linkStatus(lastDest);
      return lastNow && lastNow->size == lastSize &&
             !(firstNow && firstNow->size == firstSize);
    };
  }

  int runs_ = kDefaultRuns;
  TargetState next_;  // what the next install writes
  // The install's files in the order it writes them; a rollback puts them
  // back in the same order.
  std::vector<std::string> planOrder_;
};

TEST_F(CrashTest, AKilledInstallLosesNothing) {
  Tally tally;
  killManyTimes(
      {"install",
       {"install", exeDir(), modDir(), sourceStateFile()},
       &original_,
       &installed_,
       {},
       {{std::string(kBackupKindBeforeInstall), &original_}},
       {"before the backup", "backup in progress",
        "backup complete, nothing written", "writing",
        "all written, process still running", "finished before the kill"},
       seed_},
      tally);
  EXPECT_GT(tally.stages[kWriting], 0) << "no kill landed among the writes";
}

TEST_F(CrashTest, AKilledRestoreLosesNothing) {
  // The backup to restore is a real install's.
  const opResult installed = installHere("gold2");
  ASSERT_FALSE(installed.Err) << installed.Err->message();
  expectTargetIs(installed_, "after the install");

  Tally tally;
  killManyTimes(
      {"restore",
       {"restore", exeDir(), modDir(), installed.BackupPath},
       &installed_,
       &original_,
       std::string(baseName(installed.BackupPath)),
       {{std::string(kBackupKindBeforeInstall), &original_},
        {std::string(kBackupKindBeforeRestore), &installed_}},
       {"before the safety backup", "safety backup in progress",
        "safety backup complete, nothing written", "writing",
        "all written, process still running", "finished before the kill"},
       seed_ + 1},
      tally);
  EXPECT_GT(tally.stages[kWriting], 0) << "no kill landed among the writes";
}

TEST_F(CrashTest, AKilledRemovalLosesNothing) {
  setUpRemoval();
  if (HasFatalFailure()) return;
  Tally tally;
  killManyTimes(
      {"removal",
       {"remove", exeDir(), modDir(), sourceStateFile()},
       &removalBefore_,
       &removalAfter_,
       removalKept_,
       {{std::string(kBackupKindBeforeInstall), &removalOriginal_},
        {std::string(kBackupKindBeforeRemove), &removalBefore_}},
       {"before the backup", "backup in progress",
        "backup complete, nothing written", "writing",
        "all written, process still running", "finished before the kill"},
       seed_ + 3,
       {},
       true},
      tally);
  EXPECT_GT(tally.stages[kWriting], 0) << "no kill landed among the writes";
}

// A removal killed after its colour assets and before its timelines
// leaves every pillar event in place: the next removal finds them and ends
// where an uninterrupted one does, the assets left as they are.
TEST_F(CrashTest, ARemovalKilledAfterItsAssetsIsFinishedByTheNext) {
  setUpRemoval();
  if (HasFatalFailure()) return;
  TargetState killed = removalBefore_;
  for (const auto& [rel, bytes] : removalAfter_) {
    if (!rel.contains("\\character\\")) killed[rel] = bytes;
  }
  putTarget(killed);
  const ops::OpOutcome outcome = removeHere();
  ASSERT_EQ(outcome.Kind, ops::OutcomeKind::Done);
  expectTargetIs(removalAfter_, "after the removal");
}

// A removal killed between its write's last rename and the removal of the
// set-aside copy leaves that copy beside a file that is already done. The
// next removal no longer plans that file, but its backup takes the copy in
// before it goes.
TEST_F(CrashTest, ASetAsideCopyGoesWithTheNextRemoval) {
  setUpRemoval();
  if (HasFatalFailure()) return;
  // One timeline done and its previous bytes still set aside, the rest
  // not yet written.
  const std::string done = classTimelineRel("amazon");
  TargetState killed = removalBefore_;
  killed[done] = removalAfter_.at(done);
  putTarget(killed);
  auto aside = fs::writeFile(destOf(done) + std::string(kOldSuffix),
                             *removalBefore_.at(done));
  ASSERT_TRUE(aside) << aside.error().message();

  const ops::OpOutcome outcome = removeHere();
  ASSERT_EQ(outcome.Kind, ops::OutcomeKind::Done);
  expectTargetIs(removalAfter_, "after the removal");
  EXPECT_FALSE(exists(destOf(done) + std::string(kOldSuffix)));
  ASSERT_EQ(outcome.Leftovers.size(), 1u);
  EXPECT_EQ(fs::readFile(outcome.Leftovers[0].Copy).value_or(""),
            *removalBefore_.at(done));
}

TEST_F(CrashTest, AnInstallKilledWhileRollingBackLosesNothing) {
  const int renames = renamesOfAnInstall();
  if (HasFailure()) return;

  Tally tally;
  killManyTimes({"install failing at its last write",
                 {"install-failing", exeDir(), modDir(),
                  std::to_string(renames), sourceStateFile()},
                 &original_,
                 &installed_,
                 {},
                 {{std::string(kBackupKindBeforeInstall), &original_}},
                 {"before the backup", "backup in progress",
                  "all old: nothing written or all back", "writing",
                  "all written but the last, none back yet",
                  "failed and ended before the kill", "rolling back",
                  "all back, failure log written, still running"},
                 seed_ + 2,
                 firstFileGoingBack()},
                tally);
  EXPECT_GE(tally.stages[kRollingBack], runs_)
      << "too few kills landed inside the rollback";
}

}  // namespace
}  // namespace bvl
