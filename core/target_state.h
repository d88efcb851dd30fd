// What an install has left in a target: which pillar code each class's
// hth_dead carries, and whether that code's colour assets are there. Only
// reads, takes no lock, and can be asked at any time.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_plan.h"
#include "core/text/error.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_pillars.h"

namespace bvl {

struct TargetState {
  // In PlayerClasses order.
  std::array<ClassPillars, PlayerClasses.size()> Classes;
  // Asset file names of the installed codes that are not in the target, in
  // plan order, each once.
  std::vector<std::string> MissingAssets;
  // Asked in first-install mode about a folder where the Brisvel mod folder
  // a first install makes already exists: that mod folder, which was read
  // as a normal target instead. Empty otherwise.
  std::string ExistingModFolder;
};

// How many passes a reading makes over a target whose files change under
// it before it gives up with kTargetKeptChanging.
inline constexpr int kReadingAttempts = 3;
inline constexpr std::string_view kTargetKeptChanging =
    "대상 파일이 읽는 동안 계속 바뀌어 상태를 확인할 수 없습니다";

// The state below a data root that may not exist yet (nothing installed
// then). A timeline that cannot be read or scanned is an error, as it would
// be for an install. Every file looked at is looked at again after the
// pass; when one has changed, the target is read again. When stop becomes
// true the reading ends, within a MiB or so of work, with the error
// kReadingStopped.
Result<TargetState> ReadInstalledState(std::string_view dataRoot,
                                       const std::atomic<bool>* stop = nullptr);

// The target text resolved as an install resolves it, then read. In
// first-install mode a folder that already holds the Brisvel mod folder is
// read as that mod (see TargetState::ExistingModFolder).
Result<TargetState> ReadTargetState(std::string_view targetText,
                                    bool firstInstall,
                                    const std::atomic<bool>* stop = nullptr);

namespace target_state_detail {

// Tests and benchmarks only: observer hears each step of every reading from
// now on (an empty one: nothing). Set it while no reading runs.
void setStepObserver(ReadingSteps observer);

}  // namespace target_state_detail
}  // namespace bvl
