#include "main_windows/restore_worker.h"

#include <string>

#include "core/ops/restore.h"
#include "main_windows/outcome_text.h"

namespace bvl {

void restoreWorker(const RestoreWork& work,
                   const std::function<void(opResult)>& store) {
  ops::RunRestore(
      {work.exeDir, work.targetText, work.backupPath},
      [&store](ops::OpOutcome outcome) { store(restoreResult(outcome)); });
}

}  // namespace bvl
