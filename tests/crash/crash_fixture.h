// What the crash and meddle tests share: crash_runner started as another
// process, the realistic target they run on (eight big class timelines
// another mod changed, an older colour texture, a file no install touches),
// the target a removal runs on, a look at the backups folder, and the
// measured stages of a full run.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ops/outcome.h"
#include "core/source_check.h"
#include "main_windows/handoff.h"
#include "main_windows/win32_raii.h"
#include "tests/support/temp_folder.h"

namespace bvl::crash {

using Clock = std::chrono::steady_clock;

constexpr DWORD kEndTimeoutMs = 60'000;

std::uint64_t envNumber(const char* name, std::uint64_t fallback);
double msSince(Clock::time_point start);
bool exists(const std::string& path);
std::optional<std::string> regularFileBytes(const std::string& path);

// One crash_runner process.
class Runner {
 public:
  // Starts crash_runner and waits, bounded, until its operation begins.
  // With stderrPath, the runner's error output goes to that file.
  static std::optional<Runner> start(const std::vector<std::string>& args,
                                     std::string& why,
                                     const std::string& stderrPath = {});

  Runner(Runner&&) noexcept = default;
  ~Runner();

  Clock::time_point startedAt() const { return startedAt_; }
  // True when the process ended within timeoutMs.
  bool waitEnd(DWORD timeoutMs) const;
  DWORD exitCode() const;
  // Whether an install has asked for its confirmation yet.
  bool asked() const;
  // Waits, bounded, until an install or a removal asks for its
  // confirmation; false when the process ended or the time ran out first.
  bool waitAsked(DWORD timeoutMs) const;
  // Waits, bounded, until a failing install's planned failure happened;
  // false when the process ended or the time ran out first.
  bool waitFailing(DWORD timeoutMs) const;
  // TerminateProcess, as when the user or the system kills the program.
  void killNow() const;

 private:
  Runner(UniqueHandle process, UniqueHandle asked, UniqueHandle failing)
      : process_(std::move(process)),
        asked_(std::move(asked)),
        failing_(std::move(failing)) {}
  UniqueHandle process_;
  UniqueHandle asked_;
  UniqueHandle failing_;
  Clock::time_point startedAt_;
};

// Relative path (backslashes) -> content, or nothing for an absent file.
using TargetState = std::map<std::string, std::optional<std::string>>;

// When, after the operation began, an install asked for its confirmation
// (a restore asks nothing: then the backup's start), its backup folder
// appeared, was marked complete, and the process ended. A run that fails
// and rolls back also has the moments of its planned failure, of its first
// file seen going back and of its failure log's appearance (otherwise all
// three are its end).
struct Stages {
  double asked = 0;
  double backupStarts = 0;
  double backupComplete = 0;
  double ended = 0;
  double failed = 0;
  double rollbackStarts = 0;
  double rollbackEnds = 0;
};

// For a run meant to fail and roll back: looked at between two polls of a
// watched run, true once the disk shows a file going back. It must be cheap
// (a status call or two), or it slows the run it watches.
using RollbackSeen = std::function<bool()>;

class CrashFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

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
  // source_ as crash_runner reads it in place of checking the source.
  std::string sourceStateFile() const { return tmp_.path("source_state.txt"); }

  // Lays the target out afresh in state, with the bystander beside it.
  void putTarget(const TargetState& state);
  // Removes every backup folder but keep.
  void clearBackups(const std::string& keep = {});
  // The names of the backup folders, sorted.
  std::vector<std::string> backupFolders() const;
  bool markedComplete(const std::string& name) const;
  // The failure logs in the exe folder.
  std::vector<std::string> failureLogs() const;
  void removeFailureLogs();

  // The target holds exactly state: every file complete, absent ones
  // absent, the bystander untouched.
  void expectTargetIs(const TargetState& state, const std::string& what) const;
  // How many of the files in state have a sibling with suffix.
  int leftoverSiblings(const TargetState& state, std::string_view suffix) const;

  // An install with pillar run in this process, the confirmation answered
  // yes.
  opResult installHere(const std::string& pillar);

  // The removal's target: another mod's timelines of every shape, gold2
  // installed over them by a real install (whose backup stays, named
  // removalKept_), then each edited outside hth_dead by another mod. Fills
  // the removal* states below and lays out removalBefore_.
  void setUpRemoval();
  // A removal run in this process, the confirmation answered yes.
  ops::OpOutcome removeHere();

  // Medians of three watched runs, scaled to the median length of three
  // unwatched ones; reset lays out the starting state before each. With
  // rollbackSeen, every run must fail and roll back.
  Stages calibrate(const std::vector<std::string>& args,
                   const std::string& ignore,
                   const std::function<void()>& reset,
                   const RollbackSeen& rollbackSeen = {});

  static constexpr const char* kBystander = "hd\\global\\other_mod_file.txt";
  static constexpr const char* kBystanderBytes = "another mod's file";

  // Takes a folder away for good. Removing a tree under Wine costs calls
  // per file, which add up to minutes over hundreds of kills: there it is
  // moved into a graveyard by one rename, and sweep() has the host remove
  // what was buried since the last sweep, meanwhile.
  void bury(const std::string& path);
  void sweep();

  test::TempFolder tmp_{"bvl_crash_test"};
  std::uint64_t seed_ = 0;
  SourceState source_;
  TargetState original_;   // the target before the install
  TargetState installed_;  // the target after it

  // Set up by setUpRemoval.
  TargetState removalOriginal_;  // before the install
  TargetState removalBefore_;    // installed, then edited by another mod
  TargetState removalAfter_;     // what the removal must leave
  std::string removalKept_;      // the install's backup folder

 private:
  std::string graveyard() const { return tmp_.path("graveyard"); }
  int graves_ = 0;
  int sweeps_ = 0;

  Stages measureStages(const std::vector<std::string>& args,
                       const std::string& ignore, bool watch,
                       const RollbackSeen& rollbackSeen);
};

}  // namespace bvl::crash
