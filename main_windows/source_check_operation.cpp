#include "main_windows/source_check_operation.h"

#include <string>
#include <utility>

#include "core/file_hash.h"
#include "core/source_check.h"
#include "core/text/error.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {
namespace {

void storeCheck(HWND window, std::uint64_t run, sourceCheckResult result) {
  storeAndPost(window, msgSourceCheckDone, &ResultSlots::sourceCheck, run,
               std::move(result));
}

}  // namespace

void startSourceCheck() {
  ShellState& state = shell();
  // The flag and the kept state stay as they are until the check ends; the
  // install button is disabled meanwhile anyway.
  const std::uint64_t run = beginOperation(Operation::SourceCheck);
  setText(state.controls.resultBox, text::kSourceCheckProgress);
  const HWND window = state.mainWindow;
  startWorker(
      [exeDir = state.exeDir, window, run] {
        // Only reads: left at the next chunk when the window closes.
        const HashStopScope readOnly(readOnlyWorkStop());
        Result<SourceState> checked = ValidateSource(exeDir);
        sourceCheckResult result;
        if (checked) {
          result.State = std::move(*checked);
        } else {
          result.Err = std::move(checked.error());
        }
        storeCheck(window, run, std::move(result));
      },
      [window, run](Error error) {
        sourceCheckResult failed;
        failed.Err = std::move(error);
        storeCheck(window, run, std::move(failed));
      });
}

void finishSourceCheck() {
  std::optional<sourceCheckResult> finished =
      finishedResult(Operation::SourceCheck, &ResultSlots::sourceCheck);
  if (!finished) return;
  sourceCheckResult& result = *finished;
  ShellState& state = shell();
  if (result.Err) {
    state.sourceChecked = false;
    state.keptSource.reset();
    setText(state.controls.resultBox,
            std::string(text::kSourceCheckFailure) + result.Err->message());
  } else {
    const auto count =
        static_cast<long long>(result.State ? result.State->Files.size() : 0);
    state.sourceChecked = true;
    state.keptSource = std::move(result.State);
    setText(state.controls.resultBox,
            formatMessage(text::kSourceCheckSuccess, {count}));
  }
  endOperation();
}

}  // namespace bvl
