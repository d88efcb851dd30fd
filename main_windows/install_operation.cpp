/*
 * Reads the install inputs on the user-interface thread and refuses to start until a source check
 * has kept a source and the pillar code parses. A copy of the inputs goes to a worker whose hooks
 * send questions through askAndWait and results into the install slot. handleConfirm shows the
 * running install's or removal's pending question. finishInstall shows the result, forgets a
 * source that changed, rescans the backups after a success, and holds target readings for the
 * length of the run.
 */
#include "main_windows/install_operation.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/text/pillar_code.h"
#include "main_windows/backup_scan_operation.h"
#include "main_windows/handoff.h"
#include "main_windows/install_worker.h"
#include "main_windows/operation.h"
#include "main_windows/outcome_text.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

constexpr OperationRoute<opResult> kInstall{Operation::Install, msgInstallDone,
                                            &ResultSlots::install, opFailure};

}  // namespace

void startInstallFromUI() {
  ShellState& state = shell();
  // Both are needed: a checked source that was not kept cannot be installed.
  if (!state.sourceChecked || !state.keptSource) {
    msgBox(state.mainWindow, text::kCheckFirst, text::kWindowTitle, kBoxError);
    return;
  }
  InstallWork work;
  work.exeDir = state.exeDir;
  work.targetText = getText(state.controls.targetEdit);
  work.firstInstall = SendMessageW(state.controls.firstInstall, BM_GETCHECK, 0,
                                   0) == BST_CHECKED;
  auto pillar = ParsePillarCode(getText(state.controls.pillarEdit));
  if (!pillar) {
    msgBox(state.mainWindow, pillar.error().message(), text::kWindowTitle,
           kBoxError);
    return;
  }
  work.pillar = std::move(*pillar);
  // Copied, so the kept source can be reset later without touching the running worker.
  work.source = *state.keptSource;

  const bool started = startOperation(
      kInstall, text::kInstallProgress,
      [work = std::move(work)](const OperationStore<opResult>& store) {
        InstallHooks hooks;
        hooks.confirm = [&store](const std::string& question) {
          return askAndWait(store.window(), store.run(), question);
        };
        hooks.store = [&store](opResult result) { store(std::move(result)); };
        installWorker(work, hooks);
      });
  // A reading would race the writes and show a state between them.
  if (started) holdTargetReadings();
}

void handleConfirm() {
  const ShellState& state = shell();
  // Only the install or removal that runs may ask, and only once: a stray or
  // repeated message finds nothing to show.
  std::string_view caption;
  if (state.running == Operation::Install) {
    caption = text::kInstallConfirmCaption;
  } else if (state.running == Operation::Remove) {
    caption = text::kRemoveConfirmCaption;
  } else {
    return;
  }
  const std::shared_ptr<confirmRequest> request = takeConfirmRequest(state.run);
  if (!request) return;
  const bool yes =
      msgBox(state.mainWindow, request->Text, caption, kBoxQuestion) == IDYES;
  // Set once only: takeConfirmRequest hands each request out a single time, so a repeated message
  // cannot answer twice.
  request->Answer.set_value(yes);
}

void finishInstall() {
  const std::optional<opResult> finished =
      finishOperation(kInstall, [](const opResult& result) {
        ShellState& state = shell();
        if (result.SourceChanged) {
          // With sourceChecked false, startInstallFromUI refuses the next install until a new
          // check.
          state.sourceChecked = false;
          state.keptSource.reset();
        }
        setText(state.controls.resultBox,
                shownResult(result, text::kInstallFailure));
      });
  if (!finished) return;
  // Whatever the outcome: a failed write was rolled back meanwhile.
  targetMayHaveChanged();
  // A failed or cancelled install made no new backup, so the list is left as it is.
  if (!finished->Err && !finished->Canceled) startBackupScan();
}

}  // namespace bvl
