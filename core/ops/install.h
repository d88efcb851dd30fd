// The install as one operation without a window: the checks before the lock,
// the plan under it, the user's answer through a callback, and the shared
// transaction. The window's worker and the crash runner call it alike.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/ops/locked.h"
#include "core/ops/outcome.h"
#include "core/source_check.h"

namespace bvl::ops {

struct InstallRequest {
  std::string exeDir;
  std::string targetText;  // as typed, untrimmed
  bool firstInstall = false;
  std::string pillar;  // normalised
  SourceState source;  // the hashes of the last successful check
};

// What the user is asked to confirm.
struct InstallQuestion {
  std::string Pillar;
  std::string DataRoot;
  std::size_t Files = 0;
};

struct InstallHooks {
  // Asks the user; blocks until the answer is known. True means yes.
  std::function<bool(const InstallQuestion&)> confirm;
  // Takes the outcome; the target lock is released only afterwards.
  OutcomeStore store;
};

void RunInstall(const InstallRequest& request, const InstallHooks& hooks);

}  // namespace bvl::ops
