#include "main_windows/restore_operation.h"

#include <windows.h>

#include <string>
#include <utility>

#include "core/text/unicode.h"
#include "main_windows/backup_scan_operation.h"
#include "main_windows/handoff.h"
#include "main_windows/operation.h"
#include "main_windows/restore_worker.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

constexpr OperationRoute<opResult> kRestore{Operation::Restore, msgRestoreDone,
                                            &ResultSlots::restore, opFailure};

bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decodeUtf8Char(text, i);
    if (!isWhiteSpace(c.codePoint)) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

void startRestoreFromUI() {
  ShellState& state = shell();
  const auto selected = static_cast<std::int32_t>(static_cast<std::uint32_t>(
      SendMessageW(state.controls.backupList, CB_GETCURSEL, 0, 0)));
  if (selected < 0 ||
      static_cast<std::size_t>(selected) >= state.listedBackups.size()) {
    msgBox(state.mainWindow, text::kSelectBackup, text::kWindowTitle,
           kBoxError);
    return;
  }
  RestoreWork work;
  work.exeDir = state.exeDir;
  work.targetText = getText(state.controls.targetEdit);
  if (blank(work.targetText)) {
    msgBox(state.mainWindow, text::kRestoreNeedsTarget, text::kWindowTitle,
           kBoxError);
    return;
  }
  if (msgBox(state.mainWindow, text::kRestoreConfirm,
             text::kRestoreConfirmCaption, kBoxQuestion) != IDYES) {
    return;
  }
  work.backupPath = state.listedBackups[static_cast<std::size_t>(selected)];

  const bool started = startOperation(
      kRestore, text::kRestoreProgress,
      [work = std::move(work)](const OperationStore<opResult>& store) {
        restoreWorker(work,
                      [&store](opResult result) { store(std::move(result)); });
      });
  // A reading would race the writes and show a state between them.
  if (started) holdTargetReadings();
}

void finishRestore() {
  const bool finished =
      finishOperation(kRestore, [](const opResult& result) {
        setText(shell().controls.resultBox,
                withNotes(result.Err ? std::string(text::kRestoreFailure) +
                                           result.Err->message()
                                     : result.Text,
                          result));
      }).has_value();
  if (!finished) return;
  targetMayHaveChanged();
  startBackupScan();
}

}  // namespace bvl
