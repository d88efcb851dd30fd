#include "main_windows/restore_worker.h"

#include <string>
#include <utility>

#include "core/backup.h"
#include "core/target.h"
#include "main_windows/locked_result.h"
#include "main_windows/target_lock.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

LockedResult runRestore(const RestoreWork& work) {
  // A restore always puts files back into an existing mod.
  auto target = ResolveTarget(work.targetText, false);
  if (!target) return {opFailure(target.error()), std::nullopt};
  if (overlapsSource(target->DataRoot, work.exeDir)) {
    return {opFailure(Error(std::string(text::kSourceTargetOverlap))),
            std::nullopt};
  }
  auto acquired = acquireTargetMutex(target->DataRoot);
  if (!acquired) return {opFailure(acquired.error()), std::nullopt};
  // The restore's own writes roll back inside; underLock is the last net.
  return underLock(std::move(*acquired), [&] {
    auto safety = RestoreBackup(work.exeDir, work.backupPath, *target);
    if (!safety) return opFailure(safety.error());
    opResult result;
    result.Text = std::string(text::kRestoreSuccess) + *safety;
    return result;
  });
}

}  // namespace

void restoreWorker(const RestoreWork& work,
                   const std::function<void(opResult)>& store) {
  storeThenRelease([&] { return runRestore(work); }, store);
}

}  // namespace bvl
