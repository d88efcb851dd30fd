#include "main_windows/source_check_flow.h"

#include <string>
#include <utility>

#include "core/error.h"
#include "core/source_check.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {

void startSourceCheck() {
  ShellState& state = shell();
  setBusy(true);
  setText(state.controls.resultBox, text::kSourceCheckProgress);
  // The flag and the kept state stay as they are until the check ends; the
  // install button is disabled meanwhile anyway.
  startWorker([exeDir = state.exeDir, window = state.mainWindow] {
    Result<SourceState> checked = ValidateSource(exeDir);
    sourceCheckResult result;
    if (checked) {
      result.State = std::move(*checked);
    } else {
      result.Err = std::move(checked.error());
    }
    storeAndPost(window, msgSourceCheckDone, [&](ResultSlots& slots) {
      slots.sourceCheck = std::move(result);
    });
  });
}

void finishSourceCheck() {
  sourceCheckResult result =
      withResults([](ResultSlots& slots) { return slots.sourceCheck; });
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
  setBusy(false);
}

}  // namespace bvl
