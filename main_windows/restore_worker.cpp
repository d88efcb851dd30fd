#include "main_windows/restore_worker.h"

#include <optional>

#include "core/backup.h"
#include "core/target.h"
#include "main_windows/target_lock.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

opResult runRestore(const RestoreWork& work, std::optional<TargetLock>& lock) {
  opResult result;
  // A restore always puts files back into an existing mod.
  auto target = ResolveTarget(work.targetText, false);
  if (!target) {
    result.Err = target.error();
    return result;
  }
  if (overlapsSource(target->DataRoot, work.exeDir)) {
    result.Err = Error("source와 target이 같은 경로 영역에 있습니다");
    return result;
  }
  auto acquired = acquireTargetMutex(target->DataRoot);
  if (!acquired) {
    result.Err = acquired.error();
    return result;
  }
  lock.emplace(std::move(*acquired));
  auto safety = RestoreBackup(work.exeDir, work.backupPath, *target);
  if (!safety) {
    result.Err = safety.error();
    return result;
  }
  result.Text = std::string(text::kRestoreSuccess) + *safety;
  return result;
}

}  // namespace

void restoreWorker(const RestoreWork& work,
                   const std::function<void(opResult)>& store) {
  std::optional<TargetLock> lock;
  opResult result;
  try {
    result = runRestore(work, lock);
  } catch (...) {
    // The restore's own writes roll back inside; this is the last net.
    result.Err = currentExceptionError();
  }
  store(std::move(result));
  if (lock) lock->release();
}

}  // namespace bvl
