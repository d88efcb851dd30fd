#include "main_windows/install_operation.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "core/text/pillar_code.h"
#include "main_windows/backup_scan_operation.h"
#include "main_windows/handoff.h"
#include "main_windows/install_worker.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {

void startInstallFromUI() {
  ShellState& state = shell();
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
  work.source = *state.keptSource;

  const std::uint64_t run = beginOperation(Operation::Install);
  setText(state.controls.resultBox, text::kInstallProgress);
  const HWND window = state.mainWindow;
  const auto store = [window, run](opResult result) {
    storeAndPost(window, msgInstallDone, &ResultSlots::install, run,
                 std::move(result));
  };
  startWorker(
      [work = std::move(work), window, run, store] {
        InstallHooks hooks;
        hooks.confirm = [window, run](const std::string& question) {
          return askAndWait(window, run, question);
        };
        hooks.store = store;
        installWorker(work, hooks);
      },
      [store](Error error) {
        opResult failed;
        failed.Err = std::move(error);
        store(std::move(failed));
      });
}

void handleConfirm() {
  const ShellState& state = shell();
  // Only the install that runs may ask, and only once: a stray or repeated
  // message finds nothing to show.
  if (state.running != Operation::Install) return;
  const std::shared_ptr<confirmRequest> request = takeConfirmRequest(state.run);
  if (!request) return;
  const bool yes = msgBox(state.mainWindow, request->Text,
                          text::kInstallConfirmCaption, kBoxQuestion) == IDYES;
  request->Answer.set_value(yes);
}

void finishInstall() {
  const std::optional<opResult> finished =
      finishedResult(Operation::Install, &ResultSlots::install);
  if (!finished) return;
  const opResult& result = *finished;
  ShellState& state = shell();
  if (result.SourceChanged) {
    state.sourceChecked = false;
    state.keptSource.reset();
  }
  if (result.Err) {
    std::string shown =
        std::string(text::kInstallFailure) + result.Err->message();
    if (!result.Rollback.empty()) shown += "\r\n" + result.Rollback;
    setText(state.controls.resultBox, shown);
  } else {
    setText(state.controls.resultBox, result.Text);
  }
  endOperation();
  // Whatever the outcome: a failed write was rolled back meanwhile.
  requestTargetState();
  if (!result.Err && !result.Canceled) startBackupScan();
}

}  // namespace bvl
