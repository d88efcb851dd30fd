#include "main_windows/backup_scan_operation.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "core/backup.h"
#include "core/file_hash.h"
#include "core/path_rules.h"
#include "core/text/error.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {
namespace {

void storeScan(HWND window, std::uint64_t run, backupsScanResult result) {
  storeAndPost(window, msgBackupScanDone, &ResultSlots::backupScan, run,
               std::move(result));
}

}  // namespace

void startBackupScan() {
  ShellState& state = shell();
  if (state.busy) return;
  const std::uint64_t run = beginOperation(Operation::BackupScan);
  setText(state.controls.resultBox, text::kBackupScanProgress);
  const HWND window = state.mainWindow;
  startWorker(
      [exeDir = state.exeDir, window, run] {
        // Only reads: left at the next chunk when the window closes.
        const HashStopScope readOnly(readOnlyWorkStop());
        Result<std::vector<std::string>> listed = ListValidBackups(exeDir);
        backupsScanResult result;
        if (listed) {
          result.Paths = std::move(*listed);
        } else {
          result.Err = std::move(listed.error());
        }
        storeScan(window, run, std::move(result));
      },
      [window, run](Error error) {
        backupsScanResult failed;
        failed.Err = std::move(error);
        storeScan(window, run, std::move(failed));
      });
}

void finishBackupScan() {
  std::optional<backupsScanResult> finished =
      finishedResult(Operation::BackupScan, &ResultSlots::backupScan);
  if (!finished) return;
  backupsScanResult& result = *finished;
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
  endOperation();
  // The scan follows start-up, installs and restores, and is the refresh.
  requestTargetState();
}

}  // namespace bvl
