#include "main_windows/install_operation.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "core/pillar_code.h"
#include "main_windows/backup_scan.h"
#include "main_windows/handoff.h"
#include "main_windows/install_worker.h"
#include "main_windows/shell_state.h"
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
  work.firstInstall =
      SendMessageW(state.controls.firstInstall, BM_GETCHECK, 0, 0) ==
      BST_CHECKED;
  auto pillar = ParsePillarCode(getText(state.controls.pillarEdit));
  if (!pillar) {
    msgBox(state.mainWindow, pillar.error().message(), text::kWindowTitle,
           kBoxError);
    return;
  }
  work.pillar = std::move(*pillar);
  work.source = *state.keptSource;

  setBusy(true);
  setText(state.controls.resultBox, text::kInstallProgress);
  startWorker([work = std::move(work), window = state.mainWindow] {
    InstallHooks hooks;
    hooks.confirm = [window](const std::string& question) {
      auto request = std::make_shared<confirmRequest>();
      request->Text = question;
      withResults([&](ResultSlots& slots) { slots.pendingConfirm = request; });
      postToWindow(window, msgConfirm);
      return request->Ch.take();
    };
    hooks.store = [window](opResult result) {
      storeAndPost(window, msgInstallDone, [&](ResultSlots& slots) {
        slots.install = std::move(result);
      });
    };
    installWorker(work, hooks);
  });
}

void handleConfirm() {
  const std::shared_ptr<confirmRequest> request =
      withResults([](ResultSlots& slots) { return slots.pendingConfirm; });
  if (!request) return;
  const bool yes = msgBox(shell().mainWindow, request->Text,
                          text::kInstallConfirmCaption, kBoxQuestion) == IDYES;
  request->Ch.put(yes);
}

void finishInstall() {
  const opResult result =
      withResults([](ResultSlots& slots) { return slots.install; });
  ShellState& state = shell();
  if (result.SourceChanged) {
    state.sourceChecked = false;
    state.keptSource.reset();
  }
  if (result.Err) {
    std::string shown = std::string(text::kInstallFailure) + result.Err->message();
    if (!result.Rollback.empty()) shown += "\r\n" + result.Rollback;
    setText(state.controls.resultBox, shown);
  } else {
    setText(state.controls.resultBox, result.Text);
  }
  setBusy(false);
  if (!result.Err && !result.Canceled) startBackupScan();
}

}  // namespace bvl
