#include "main_windows/backup_scan.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "core/backup.h"
#include "core/error.h"
#include "core/path_rules.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {

void startBackupScan() {
  ShellState& state = shell();
  if (state.busy) return;
  setBusy(true);
  setText(state.controls.resultBox, text::kBackupScanProgress);
  startWorker([exeDir = state.exeDir, window = state.mainWindow] {
    Result<std::vector<std::string>> listed = ListValidBackups(exeDir);
    backupsScanResult result;
    if (listed) {
      result.Paths = std::move(*listed);
    } else {
      result.Err = std::move(listed.error());
    }
    storeAndPost(window, msgBackupScanDone, [&](ResultSlots& slots) {
      slots.backupScan = std::move(result);
    });
  });
}

void finishBackupScan() {
  backupsScanResult result =
      withResults([](ResultSlots& slots) { return slots.backupScan; });
  ShellState& state = shell();
  state.listedBackups = std::move(result.Paths);

  const HWND list = state.controls.backupList;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::string& path : state.listedBackups) {
    SendMessageW(list, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(u16(baseName(path)).c_str()));
  }
  if (!state.listedBackups.empty()) SendMessageW(list, CB_SETCURSEL, 0, 0);

  if (result.Err) {
    setText(state.controls.resultBox,
            std::string(text::kBackupScanFailure) + result.Err->message());
  } else {
    setText(
        state.controls.resultBox,
        formatMessage(text::kBackupScanSuccess,
                      {static_cast<long long>(state.listedBackups.size())}));
  }
  setBusy(false);
}

}  // namespace bvl
