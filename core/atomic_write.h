// Every file put into a target goes through atomicWrite: a reader of the
// destination sees the old content, the complete new content, or (between
// the two renames) no file, never a partial one. And no write or removal
// touches bytes that the operation did not account for: what stands at the
// destination must be one of the states the caller names, or it is left
// exactly as another program left it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_plan.h"
#include "core/text/error.h"

namespace bvl {

inline constexpr std::string_view kTempSuffix = ".bvl_installer_tmp";
inline constexpr std::string_view kOldSuffix = ".bvl_installer_old";

// The states an operation has accounted for at one destination: SHA-256
// digests, and kMissing when "no file" is one of them.
using Accounted = std::vector<std::string>;

// The states that an operation's own record of a file (a backup entry or a
// snapshot value) and, when it wrote the file itself, its written digest
// allow. Empty texts are left out.
Accounted accountedFor(std::string_view recorded,
                       std::string_view written = {});

// Called right before each write, rename or removal at dest (the
// destination's own path, whichever of its names the step touches): fails
// when the way to it is no longer the one planned, for example a folder on
// the way turned into a link.
using StepCheck = std::function<Result<void>(std::string_view dest)>;

// Replaces (or creates) dest with data once the file there is in one of the
// accounted states. Its siblings are never removed unless it made them
// itself in this call: a leftover one makes the write fail. digest, when
// given, is data's SHA-256 as the caller already computed it from these
// bytes; the file is verified against it.
Result<void> atomicWrite(std::string_view dest, std::string_view data,
                         const Accounted& accounted,
                         const StepCheck& check = {},
                         std::string_view digest = {});
// Removes dest once the file there is in one of the accounted states; a
// missing file is success.
Result<void> removeAccounted(std::string_view dest, const Accounted& accounted,
                             const StepCheck& check = {});

// Writes every op in order and stops at the first failure. recorded gives,
// by snapshot key, what the operation's backup found at each destination.
Result<void> ApplyPlan(const InstallPlan& plan, const TargetSnapshot& recorded);

// A write stopped between its two renames (a kill, a power cut) leaves the
// destination missing and its previous content under the set-aside name.
// Before an operation looks at its files, each such file is put back. A
// leftover temporary file stays: the operation's backup keeps a copy before
// anything removes it. A destination under a link is left alone: the
// operation refuses it later anyway.
Result<void> recoverInterruptedWrites(std::string_view dataRoot,
                                      const std::vector<std::string>& rels);

}  // namespace bvl
