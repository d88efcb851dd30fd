// Kills a real install and a real restore from outside at random moments,
// many times over, and checks after every kill that nothing was lost or
// half-written: each planned file holds its complete old or complete new
// content (or the complete old one lies beside it under its set-aside
// name), a backup folder is either complete and valid or not listed, the
// target lock is free, and the newest complete backup gives the exact
// earlier bytes back.
//
// The killed process is crash_runner (beside this test), which runs the
// same worker code as the window. Kill moments are drawn from the stages of
// a measured full run, so that they land before, during and after the
// backup and the writes; the stage each kill really hit is read from the
// disk afterwards, and the tally is printed.
//
//   BVL_CRASH_SEED  the random seed (default below)
//   BVL_CRASH_RUNS  kills per operation (default 50)
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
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
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/target.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "main_windows/target_lock.h"
#include "main_windows/win32_raii.h"
#include "tests/support/temp_folder.h"
#include "tests/support/timeline_generator.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempFolder;

constexpr std::uint64_t kDefaultSeed = 20240808;
constexpr int kDefaultRuns = 50;
// Eight timelines of this size keep one run near half a second under Wine.
constexpr std::size_t kTimelineBytes = 320 * 1024;
constexpr DWORD kStartTimeoutMs = 30'000;
constexpr DWORD kEndTimeoutMs = 60'000;
// A process killed under Wine is signalled as ended before its threads
// have taken the kill signal; a system call under way may still finish.
constexpr DWORD kSettleMs = 50;

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

bool exists(const std::string& path) {
  return fs::linkStatus(path).has_value();
}

std::optional<std::string> regularFileBytes(const std::string& path) {
  auto status = fs::linkStatus(path);
  if (!status || status->kind != fs::FileKind::Regular) return std::nullopt;
  auto bytes = fs::readFile(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

// --- The killed process ----------------------------------------------------

std::string runnerPath() {
  wchar_t self[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  return parentPath(fromWide(std::wstring_view(self, length))) +
         "\\crash_runner.exe";
}

class Runner {
 public:
  // Starts crash_runner and waits, bounded, until its operation begins.
  static std::optional<Runner> start(const std::vector<std::string>& args,
                                     std::string& why) {
    static int serial = 0;
    const std::string eventName = "Local\\bvl_crash_started_" +
                                  std::to_string(GetCurrentProcessId()) + "_" +
                                  std::to_string(serial++);
    const UniqueHandle started(
        CreateEventW(nullptr, TRUE, FALSE, toWide(eventName).c_str()));
    if (!started) {
      why = "CreateEventW failed";
      return std::nullopt;
    }
    std::string command =
        "\"" + runnerPath() + "\" \"" + args[0] + "\" \"" + eventName + "\"";
    for (std::size_t i = 1; i < args.size(); ++i) {
      command += " \"" + args[i] + "\"";
    }
    std::wstring wide = toWide(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
      why = "CreateProcessW failed: " + std::to_string(GetLastError());
      return std::nullopt;
    }
    CloseHandle(info.hThread);
    Runner runner{UniqueHandle(info.hProcess)};
    const HANDLE waitFor[] = {started.get(), info.hProcess};
    const DWORD woke =
        WaitForMultipleObjects(2, waitFor, FALSE, kStartTimeoutMs);
    runner.startedAt_ = Clock::now();
    if (woke != WAIT_OBJECT_0) {
      why = woke == WAIT_OBJECT_0 + 1 ? "the runner ended before starting"
                                      : "the runner did not start in time";
      return std::nullopt;
    }
    return runner;
  }

  Runner(Runner&&) noexcept = default;
  ~Runner() {
    if (process_) killNow();
  }

  Clock::time_point startedAt() const { return startedAt_; }
  // True when the process ended within timeoutMs.
  bool waitEnd(DWORD timeoutMs) const {
    return WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
  }
  DWORD exitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  // TerminateProcess, as when the user or the system kills the program.
  void killNow() const {
    if (waitEnd(0)) return;
    TerminateProcess(process_.get(), 0xDEAD);
    waitEnd(kEndTimeoutMs);
    Sleep(kSettleMs);
  }

 private:
  explicit Runner(UniqueHandle process) : process_(std::move(process)) {}
  UniqueHandle process_;
  Clock::time_point startedAt_;
};

// --- What the disk shows -----------------------------------------------------

// Relative path (backslashes) -> content, or nothing for an absent file.
using TargetState = std::map<std::string, std::optional<std::string>>;

// When, after the operation began, its backup folder appeared, was marked
// complete, and the process ended.
struct Stages {
  double backupStarts = 0;
  double backupComplete = 0;
  double ended = 0;
};

// Where a kill landed, from what the disk shows afterwards.
enum Stage {
  kBeforeBackup,
  kBackupInProgress,
  kBackupComplete,
  kWriting,
  kAllWritten,
  kFinished,
  kStageCount
};

// The planned files as found after a kill.
struct TargetLook {
  int asBefore = 0;  // files in their state before the operation
  int asAfter = 0;   // files in their state after it
  bool siblings = false;
  bool setAside = false;     // a file missing, its previous one beside it
  bool partialTemp = false;  // a temporary file not (yet) complete
  std::vector<std::string> faults;
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = envNumber("BVL_CRASH_SEED", kDefaultSeed);
    runs_ = static_cast<int>(envNumber("BVL_CRASH_RUNS", kDefaultRuns));
    auto written = writeDemoSourcePackage(exeDir());
    ASSERT_TRUE(written) << written.error().message();

    // A mod that other mods already changed: eight big class timelines, an
    // older shared colour texture, and a file the install does not touch.
    static constexpr const char* kClasses[] = {
        "amazon",      "assassin", "barbarian", "druid",
        "necromancer", "paladin",  "sorceress", "warlock"};
    for (std::uint32_t i = 0; i < 8; ++i) {
      original_[std::string("hd\\character\\player\\") + kClasses[i] +
                "\\animation\\combined.timelines"] =
          testgen::generateRealisticTimeline(
              static_cast<std::uint32_t>(seed_) + i, kTimelineBytes)
              .text;
    }
    original_["hd\\vfx\\colorlight\\color_light.texture"] =
        "an older colour texture of an earlier install";
    putTarget(original_);

    auto plan = BuildInstallPlan(exeDir(), dataRoot(), "gold2");
    ASSERT_TRUE(plan) << plan.error().message();
    for (const WriteOp& op : plan->Writes) {
      original_.try_emplace(op.Rel);  // absent before the install
      installed_[op.Rel] = op.Data;
    }
    ASSERT_EQ(original_.size(), installed_.size());
    for (const auto& [rel, bytes] : original_) {
      // Otherwise old and new could not be told apart.
      ASSERT_NE(bytes, installed_[rel]) << rel;
    }
  }

  std::string exeDir() const { return tmp_.path("exe"); }
  std::string backupsDir() const { return tmp_.path("exe\\backups"); }
  std::string modDir() const { return tmp_.path("mods\\Other"); }
  std::string dataRoot() const {
    return tmp_.path("mods\\Other\\Other.mpq\\data");
  }
  std::string bystander() const { return dataRoot() + "\\" + kBystander; }
  std::string destOf(const std::string& rel) const {
    return dataRoot() + "\\" + rel;
  }

  // Lays the target out afresh in state, with the bystander beside it.
  void putTarget(const TargetState& state) {
    auto removed = fs::removeTree(modDir());
    ASSERT_TRUE(removed) << removed.error().message();
    TargetState files = state;
    files[kBystander] = kBystanderBytes;
    for (const auto& [rel, bytes] : files) {
      if (!bytes) continue;
      auto made = fs::createDirectories(parentPath(destOf(rel)));
      ASSERT_TRUE(made) << made.error().message();
      auto written = fs::writeFile(destOf(rel), *bytes);
      ASSERT_TRUE(written) << written.error().message();
    }
  }

  // Removes every backup folder but keep.
  void clearBackups(const std::string& keep = {}) {
    for (const std::string& name : backupFolders()) {
      if (name == keep) continue;
      auto removed = fs::removeTree(backupsDir() + "\\" + name);
      ASSERT_TRUE(removed) << removed.error().message();
    }
  }

  std::vector<std::string> backupFolders() const {
    std::vector<std::string> names;
    auto listed = fs::listDirectory(backupsDir());
    if (!listed) return names;
    for (const fs::DirEntry& entry : *listed) names.push_back(entry.name);
    std::ranges::sort(names);
    return names;
  }

  bool markedComplete(const std::string& name) const {
    return exists(backupsDir() + "\\" + name + "\\" +
                  std::string(kCompleteMarker));
  }

  // Every planned file against the states before and after the operation:
  // complete old, complete new, or absent where one of them is absent or
  // where the complete old file lies beside it under its set-aside name.
  // Nothing else may appear in the data root but the bystander and the
  // write's temporary files.
  TargetLook lookAtTarget(const TargetState& before,
                          const TargetState& after) const {
    TargetLook look;
    for (const auto& [rel, old] : before) {
      const std::optional<std::string>& fresh = after.at(rel);
      const std::string dest = destOf(rel);
      const std::string aside = dest + std::string(kOldSuffix);
      const std::string temp = dest + std::string(kTempSuffix);
      look.siblings = look.siblings || exists(temp) || exists(aside);
      look.partialTemp =
          look.partialTemp || (exists(temp) && regularFileBytes(temp) != fresh);
      if (exists(dest)) {
        const auto bytes = regularFileBytes(dest);
        if (bytes && bytes == old) {
          ++look.asBefore;
        } else if (bytes && bytes == fresh) {
          ++look.asAfter;
        } else {
          look.faults.push_back(rel +
                                ": neither the complete old nor the "
                                "complete new content (" +
                                std::to_string(bytes ? bytes->size() : 0) +
                                " bytes)");
        }
      } else if (!old) {
        ++look.asBefore;
      } else if (!fresh) {
        ++look.asAfter;
      } else if (regularFileBytes(aside) == old) {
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

  // The target holds exactly state: every file complete, absent ones
  // absent, the bystander untouched.
  void expectTargetIs(const TargetState& state, const char* what) const {
    for (const auto& [rel, bytes] : state) {
      const auto found = regularFileBytes(destOf(rel));
      EXPECT_EQ(found.has_value(), bytes.has_value()) << what << ": " << rel;
      if (found && bytes) {
        EXPECT_TRUE(*found == *bytes) << what << ": " << rel;
      }
    }
    EXPECT_EQ(regularFileBytes(bystander()), kBystanderBytes) << what;
  }

  int leftoverSiblings(std::string_view suffix) const {
    int count = 0;
    for (const auto& [rel, bytes] : original_) {
      if (exists(destOf(rel) + std::string(suffix))) ++count;
    }
    return count;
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

  void expectRestores(const std::string& backupName, const TargetState& state,
                      const char* what) const {
    auto target = ResolveTarget(modDir(), false);
    ASSERT_TRUE(target) << target.error().message();
    auto restored =
        RestoreBackup(exeDir(), backupsDir() + "\\" + backupName, *target);
    ASSERT_TRUE(restored) << what << ": " << restored.error().message();
    expectTargetIs(state, what);
    EXPECT_EQ(leftoverSiblings(kOldSuffix), 0) << what;
  }

  // Times one run of the operation left alone. Watching for its backup
  // folder (any but ignore) and the folder's completion marker takes CPU
  // time from the run, so an unwatched run gives the true length.
  Stages measureStages(const std::vector<std::string>& args,
                       const std::string& ignore, bool watch) {
    Stages stages{-1, -1, -1};
    std::string why;
    auto runner = Runner::start(args, why);
    EXPECT_TRUE(runner) << why;
    if (!runner) return stages;
    for (;;) {
      const bool ended = runner->waitEnd(watch ? 1 : kEndTimeoutMs);
      const double now = msSince(runner->startedAt());
      for (const std::string& name :
           watch ? backupFolders() : std::vector<std::string>{}) {
        if (name == ignore) continue;
        if (stages.backupStarts < 0) stages.backupStarts = now;
        if (stages.backupComplete < 0 && markedComplete(name)) {
          stages.backupComplete = now;
        }
      }
      if (ended) {
        stages.ended = now;
        break;
      }
      if (now >= kEndTimeoutMs) {
        ADD_FAILURE() << "a full run did not end in time";
        return stages;
      }
    }
    EXPECT_EQ(runner->exitCode(), 0u) << "a full run failed";
    if (stages.backupStarts < 0) stages.backupStarts = stages.ended;
    if (stages.backupComplete < 0) stages.backupComplete = stages.ended;
    return stages;
  }

  // Medians of three watched runs, scaled to the median length of three
  // unwatched ones; reset lays out the starting state before each.
  Stages calibrate(const std::vector<std::string>& args,
                   const std::string& ignore,
                   const std::function<void()>& reset) {
    std::vector<Stages> watched, unwatched;
    for (int i = 0; i < 3; ++i) {
      reset();
      watched.push_back(measureStages(args, ignore, true));
      reset();
      unwatched.push_back(measureStages(args, ignore, false));
    }
    const auto median = [](const std::vector<Stages>& runs,
                           double Stages::*field) {
      std::vector<double> values;
      for (const Stages& s : runs) values.push_back(s.*field);
      std::ranges::sort(values);
      return values[1];
    };
    const double length = median(unwatched, &Stages::ended);
    const double scale =
        length / std::max(1.0, median(watched, &Stages::ended));
    return {median(watched, &Stages::backupStarts) * scale,
            median(watched, &Stages::backupComplete) * scale, length};
  }

  // A kill moment: a phase of the measured run (0 before the backup, 1
  // during it, 2 during the writes, 3 a little after the end) and a point
  // inside it, with the run's times multiplied by scale.
  struct KillMoment {
    int phase;
    double delay;
  };
  KillMoment pickKillMoment(std::mt19937_64& random, const Stages& s,
                            double scale) const {
    const double bounds[] = {0, s.backupStarts, s.backupComplete, s.ended,
                             s.ended * 1.15};
    std::discrete_distribution<int> phase({1.5, 2.0, 5.5, 1.0});
    const int picked = phase(random);
    std::uniform_real_distribution<double> within(bounds[picked] * scale,
                                                  bounds[picked + 1] * scale);
    return {picked, within(random)};
  }

  static int phaseOf(Stage stage) {
    switch (stage) {
      case kBeforeBackup:
        return 0;
      case kBackupInProgress:
        return 1;
      case kBackupComplete:
      case kWriting:
        return 2;
      default:
        return 3;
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
    std::array<const char*, kStageCount> stageNames;
    std::uint64_t seed;
  };

  struct Tally {
    std::array<int, kStageCount> stages{};
    int setAside = 0;     // runs that found a file between the two renames
    int partialTemp = 0;  // runs that found a half-written temporary file
    int strayTemp = 0;    // runs leaving a temporary file after recovery
    double scale = 1.0;   // the measured times' factor at the end
  };

  Stage stageOf(const TargetLook& look, const std::vector<std::string>& fresh,
                bool finished) const {
    const int planned = static_cast<int>(original_.size());
    if (fresh.empty()) return kBeforeBackup;
    if (!markedComplete(fresh[0])) return kBackupInProgress;
    if (look.asBefore == planned && !look.siblings) return kBackupComplete;
    if (look.asAfter == planned && !look.siblings) {
      return finished ? kFinished : kAllWritten;
    }
    return kWriting;
  }

  // Starts the operation runs_ times, kills it at a random moment of its
  // measured stages, and checks the disk after each kill.
  void killManyTimes(const Operation& op, Tally& tally) {
    const auto reset = [&] {
      putTarget(*op.before);
      clearBackups(op.kept);
    };
    const Stages stages = calibrate(op.args, op.kept, reset);
    if (HasFailure()) return;
    expectTargetIs(*op.after, "after a full run");

    std::mt19937_64 random(op.seed);
    // The machine's load changes while the test runs, and with it the
    // length of a run: a kill landing later than aimed shrinks the measured
    // times, one landing earlier stretches them.
    double scale = 1.0;
    for (int run = 0; run < runs_ && !HasFatalFailure(); ++run) {
      reset();
      const KillMoment aim = pickKillMoment(random, stages, scale);
      const double delay = aim.delay;
      SCOPED_TRACE(std::string(op.name) + " run " + std::to_string(run) +
                   ", kill at " + std::to_string(delay) + " ms, seed " +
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
      const bool finished = runner->waitEnd(static_cast<DWORD>(delay));
      runner->killNow();
      if (finished) {
        EXPECT_EQ(runner->exitCode(), 0u);
      }

      const TargetLook look = lookAtTarget(*op.before, *op.after);
      for (const std::string& fault : look.faults) ADD_FAILURE() << fault;
      std::vector<std::string> fresh = backupFolders();
      std::erase(fresh, op.kept);
      ASSERT_LE(fresh.size(), 1u);
      const Stage stage = stageOf(look, fresh, finished);
      ++tally.stages[stage];
      if (phaseOf(stage) > aim.phase) scale *= 0.92;
      if (phaseOf(stage) < aim.phase) scale *= 1.08;
      tally.scale = scale;
      tally.setAside += look.setAside;
      tally.partialTemp += look.partialTemp;

      if (!op.kept.empty()) {
        // An operation never changes an existing backup.
        EXPECT_TRUE(markedComplete(op.kept));
      }
      expectBackupsSound(op.recorded);
      expectLockFree();
      if (stage == kBeforeBackup || stage == kBackupInProgress) {
        // Nothing is written before the backup is complete.
        expectTargetIs(*op.before, "killed before a complete backup");
        EXPECT_FALSE(look.siblings);
      } else {
        expectRestores(fresh[0], *op.before, "restoring the run's own backup");
      }
      if (!op.kept.empty()) {
        expectRestores(op.kept, original_, "restoring the kept backup again");
      }
      tally.strayTemp += leftoverSiblings(kTempSuffix) > 0;
    }
    printTable(op, stages, tally);
  }

  void printTable(const Operation& op, const Stages& s,
                  const Tally& tally) const {
    std::printf(
        "\ncrash test, %s: seed %llu, %d kills; measured run %.0f ms "
        "(backup %.0f-%.0f ms), times x%.2f by the end\n",
        op.name, static_cast<unsigned long long>(seed_), runs_, s.ended,
        s.backupStarts, s.backupComplete, tally.scale);
    std::printf("  %-44s %5s\n", "stage on disk after the kill", "runs");
    for (int i = 0; i < kStageCount; ++i) {
      std::printf("  %-44s %5d\n", op.stageNames[i], tally.stages[i]);
    }
    std::printf("  %-44s %5d\n", "  of the writing: a file set aside",
                tally.setAside);
    std::printf("  %-44s %5d\n", "  of the writing: a temporary file partial",
                tally.partialTemp);
    std::printf("  %-44s %5d\n", "stray temporary file after recovery",
                tally.strayTemp);
    std::fflush(stdout);
  }

  static constexpr const char* kBystander = "hd\\global\\other_mod_file.txt";
  static constexpr const char* kBystanderBytes = "another mod's file";

  TempFolder tmp_{"bvl_crash_test"};
  std::uint64_t seed_ = kDefaultSeed;
  int runs_ = kDefaultRuns;
  TargetState original_;   // the target before the install
  TargetState installed_;  // the target after it
};

TEST_F(CrashTest, AKilledInstallLosesNothing) {
  Tally tally;
  killManyTimes(
      {"install",
       {"install", exeDir(), modDir()},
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
  auto source = ValidateSource(exeDir());
  ASSERT_TRUE(source) << source.error().message();
  std::optional<opResult> installed;
  installWorker({exeDir(), modDir(), false, "gold2", *source},
                {[](const std::string&) { return true; },
                 [&](opResult result) { installed = result; }});
  ASSERT_TRUE(installed && !installed->Err);
  expectTargetIs(installed_, "after the install");

  Tally tally;
  killManyTimes(
      {"restore",
       {"restore", exeDir(), modDir(), installed->BackupPath},
       &installed_,
       &original_,
       std::string(baseName(installed->BackupPath)),
       {{std::string(kBackupKindBeforeInstall), &original_},
        {std::string(kBackupKindBeforeRestore), &installed_}},
       {"before the safety backup", "safety backup in progress",
        "safety backup complete, nothing written", "writing",
        "all written, process still running", "finished before the kill"},
       seed_ + 1},
      tally);
  EXPECT_GT(tally.stages[kWriting], 0) << "no kill landed among the writes";
}

}  // namespace
}  // namespace bvl
