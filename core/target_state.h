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

namespace bvl {

struct ClassPillars {
  enum class Kind {
    None,       // no pillar events (no timeline, no hth_dead, none in it)
    Installed,  // exactly the seven pillar events of Code, in order
    Other,      // pillar events, but not one code's seven
  };
  Kind kind = Kind::None;
  std::string Code;  // set only for Installed
  friend bool operator==(const ClassPillars&, const ClassPillars&) = default;
};

struct TargetState {
  // In PlayerClasses order.
  std::array<ClassPillars, PlayerClasses.size()> Classes;
  // Asset file names of the installed codes that are not in the target, in
  // plan order, each once.
  std::vector<std::string> MissingAssets;
};

// The state below a data root that may not exist yet (nothing installed
// then). A timeline that cannot be read or scanned is an error, as it would
// be for an install. When stop becomes true the reading ends early, within
// the file it is at, with the error kReadingStopped.
Result<TargetState> ReadInstalledState(std::string_view dataRoot,
                                       const std::atomic<bool>* stop = nullptr);

// The target text resolved as an install resolves it, then read.
Result<TargetState> ReadTargetState(std::string_view targetText,
                                    bool firstInstall,
                                    const std::atomic<bool>* stop = nullptr);

}  // namespace bvl
