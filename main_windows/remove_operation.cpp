#include "main_windows/remove_operation.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "main_windows/backup_scan_operation.h"
#include "main_windows/handoff.h"
#include "main_windows/operation.h"
#include "main_windows/outcome_text.h"
#include "main_windows/remove_worker.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

constexpr OperationRoute<opResult> kRemove{Operation::Remove, msgRemoveDone,
                                           &ResultSlots::remove, opFailure};

}  // namespace

void startRemoveFromUI() {
  ShellState& state = shell();
  // The removal works from the package as the check found it.
  if (!state.sourceChecked || !state.keptSource) {
    msgBox(state.mainWindow, text::kCheckFirst, text::kWindowTitle, kBoxError);
    return;
  }
  RemoveWork work;
  work.exeDir = state.exeDir;
  work.targetText = getText(state.controls.targetEdit);
  work.firstInstall = SendMessageW(state.controls.firstInstall, BM_GETCHECK, 0,
                                   0) == BST_CHECKED;
  work.source = *state.keptSource;

  const bool started = startOperation(
      kRemove, text::kRemoveProgress,
      [work = std::move(work)](const OperationStore<opResult>& store) {
        RemoveHooks hooks;
        hooks.confirm = [&store](const std::string& question) {
          return askAndWait(store.window(), store.run(), question);
        };
        hooks.store = [&store](opResult result) { store(std::move(result)); };
        removeWorker(work, hooks);
      });
  // A reading would race the writes and show a state between them.
  if (started) holdTargetReadings();
}

void finishRemove() {
  const std::optional<opResult> finished =
      finishOperation(kRemove, [](const opResult& result) {
        ShellState& state = shell();
        if (result.SourceChanged) {
          state.sourceChecked = false;
          state.keptSource.reset();
        }
        setText(state.controls.resultBox,
                shownResult(result, text::kRemoveFailure));
      });
  if (!finished) return;
  // Whatever the outcome: a failed write was rolled back meanwhile.
  targetMayHaveChanged();
  // Only a removal that took its backup has a new entry to list.
  if (!finished->Err && !finished->BackupPath.empty()) startBackupScan();
}

}  // namespace bvl
