/*
 * Starts the backup scan on a worker through the shared operation machinery and, once its message
 * arrives, shows the outcome. kBackupScan ties the operation to its done message, its result slot
 * and the failure wrapper. showScan refills the list control from the scan and puts a count or the
 * error in the result box. A finished scan then asks for a fresh reading of the target's state.
 */
#include "main_windows/backup_scan_operation.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "core/path_rules.h"
#include "core/text/error.h"
#include "main_windows/backup_scan_worker.h"
#include "main_windows/handoff.h"
#include "main_windows/operation.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

constexpr OperationRoute<backupsScanResult> kBackupScan{
    Operation::BackupScan, msgBackupScanDone, &ResultSlots::backupScan,
    failedResult<backupsScanResult>};

void showScan(backupsScanResult& result) {
  ShellState& state = shell();
  // A failed scan empties the list rather than keeping the previous entries, so listedBackups and
  // the control's items stay index for index.
  state.listedBackups =
      result ? std::move(*result) : std::vector<std::string>{};

  const HWND list = state.controls.backupList;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (const std::string& path : state.listedBackups) {
    // Only the base name is shown; the full path stays at the same index in listedBackups. The
    // wide temporary lives to the end of the full expression, past the synchronous send.
    SendMessageW(list, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(u16(baseName(path)).c_str()));
  }
  if (!state.listedBackups.empty()) SendMessageW(list, CB_SETCURSEL, 0, 0);

  if (!result) {
    setText(state.controls.resultBox,
            std::string(text::kBackupScanFailure) + result.error().message());
  } else {
    // With three backups found, kBackupScanSuccess is formatted with 3.
    setText(
        state.controls.resultBox,
        formatMessage(text::kBackupScanSuccess,
                      {static_cast<long long>(state.listedBackups.size())}));
  }
}

}  // namespace

void startBackupScan() {
  startOperation(kBackupScan, text::kBackupScanProgress,
                 [exeDir = shell().exeDir](const auto& store) {
                   store(backupScanWorker(exeDir));
                 });
}

void finishBackupScan() {
  if (!finishOperation(kBackupScan, showScan)) return;
  // The scan follows start-up, installs and restores, and is the refresh.
  requestTargetState();
}

}  // namespace bvl
