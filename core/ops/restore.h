// The restore of a chosen backup as one operation without a window: the
// target resolved as an existing mod, the lock, and the shared transaction
// that first takes a BeforeRestore backup of every file the chosen one names.
#pragma once

#include <string>
#include <string_view>

#include "core/ops/locked.h"
#include "core/ops/outcome.h"
#include "core/target.h"

namespace bvl::ops {

struct RestoreRequest {
  std::string exeDir;
  std::string targetText;  // as typed, untrimmed
  std::string backupPath;  // the chosen backup's folder
};

void RunRestore(const RestoreRequest& request, const OutcomeStore& store);

// The restore itself, for a resolved target whose lock the caller holds.
// targetText goes into a failure log; location is where the data root
// really lay when the lock was taken (now, when empty).
OpOutcome RestoreBackup(std::string_view exeDir, std::string_view backupDir,
                        const TargetResolution& target,
                        std::string_view targetText = {},
                        std::string location = {});

}  // namespace bvl::ops
