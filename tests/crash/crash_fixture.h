// What the crash and meddle tests share: crash_runner started as another
// process, the realistic target they run on (eight big class timelines
// another mod changed, an older colour texture, a file no install touches),
// a look at the backups folder, and the measured stages of a full run.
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
  // TerminateProcess, as when the user or the system kills the program.
  void killNow() const;

 private:
  Runner(UniqueHandle process, UniqueHandle asked)
      : process_(std::move(process)), asked_(std::move(asked)) {}
  UniqueHandle process_;
  UniqueHandle asked_;
  Clock::time_point startedAt_;
};

// Relative path (backslashes) -> content, or nothing for an absent file.
using TargetState = std::map<std::string, std::optional<std::string>>;

// When, after the operation began, an install asked for its confirmation
// (a restore asks nothing: then the backup's start), its backup folder
// appeared, was marked complete, and the process ended.
struct Stages {
  double asked = 0;
  double backupStarts = 0;
  double backupComplete = 0;
  double ended = 0;
};

class CrashFixture : public ::testing::Test {
 protected:
  void SetUp() override;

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
  void putTarget(const TargetState& state);
  // Removes every backup folder but keep.
  void clearBackups(const std::string& keep = {});
  // The names of the backup folders, sorted.
  std::vector<std::string> backupFolders() const;
  bool markedComplete(const std::string& name) const;

  // The target holds exactly state: every file complete, absent ones
  // absent, the bystander untouched.
  void expectTargetIs(const TargetState& state, const std::string& what) const;
  // How many of the files in state have a sibling with suffix.
  int leftoverSiblings(const TargetState& state, std::string_view suffix) const;

  // An install with pillar run in this process, the confirmation answered
  // yes.
  opResult installHere(const std::string& pillar);

  // Medians of three watched runs, scaled to the median length of three
  // unwatched ones; reset lays out the starting state before each.
  Stages calibrate(const std::vector<std::string>& args,
                   const std::string& ignore,
                   const std::function<void()>& reset);

  static constexpr const char* kBystander = "hd\\global\\other_mod_file.txt";
  static constexpr const char* kBystanderBytes = "another mod's file";

  test::TempFolder tmp_{"bvl_crash_test"};
  std::uint64_t seed_ = 0;
  SourceState source_;
  TargetState original_;   // the target before the install
  TargetState installed_;  // the target after it

 private:
  Stages measureStages(const std::vector<std::string>& args,
                       const std::string& ignore, bool watch);
};

}  // namespace bvl::crash
