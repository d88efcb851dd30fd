#include "main_windows/source_check_operation.h"

#include <string>
#include <utility>

#include "core/source_check.h"
#include "core/text/error.h"
#include "main_windows/handoff.h"
#include "main_windows/operation.h"
#include "main_windows/shell_state.h"
#include "main_windows/source_check_worker.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

constexpr OperationRoute<Result<SourceState>> kSourceCheck{
    Operation::SourceCheck, msgSourceCheckDone, &ResultSlots::sourceCheck,
    failedResult<Result<SourceState>>};

}  // namespace

void startSourceCheck() {
  // The flag and the kept state stay as they are until the check ends; the
  // install button is disabled meanwhile anyway.
  startOperation(kSourceCheck, text::kSourceCheckProgress,
                 [exeDir = shell().exeDir](const auto& store) {
                   store(sourceCheckWorker(exeDir));
                 });
}

void finishSourceCheck() {
  finishOperation(kSourceCheck, [](Result<SourceState>& result) {
    ShellState& state = shell();
    if (!result) {
      state.sourceChecked = false;
      state.keptSource.reset();
      setText(state.controls.resultBox, std::string(text::kSourceCheckFailure) +
                                            result.error().message());
      return;
    }
    const auto count = static_cast<long long>(result->Files.size());
    state.sourceChecked = true;
    state.keptSource = std::move(*result);
    setText(state.controls.resultBox,
            formatMessage(text::kSourceCheckSuccess, {count}));
  });
}

}  // namespace bvl
