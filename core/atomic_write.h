// Every file put into a target goes through atomicWrite: a reader of the
// destination sees the old content, the complete new content, or (between
// the two renames) no file, never a partial one.
#pragma once

#include <string_view>

#include "core/error.h"
#include "core/install_plan.h"

namespace bvl {

inline constexpr std::string_view kTempSuffix = ".bvl_installer_tmp";
inline constexpr std::string_view kOldSuffix = ".bvl_installer_old";

Result<void> atomicWrite(std::string_view dest, std::string_view data);
// Writes every op in order and stops at the first failure.
Result<void> ApplyPlan(const InstallPlan& plan);

}  // namespace bvl
