#include "main_windows/target_status.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/pillar_code.h"
#include "main_windows/control_layout.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/status_bar.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {
namespace {

StateInputs currentInputs() {
  const ShellControls& c = shell().controls;
  return {getText(c.targetEdit),
          c.firstInstall != nullptr &&
              SendMessageW(c.firstInstall, BM_GETCHECK, 0, 0) == BST_CHECKED};
}

// The bar stops speaking of a target the inputs no longer name.
void markPendingUnless(const StateInputs& inputs) {
  const ShellState& state = shell();
  if (state.stateFor != inputs) {
    showStatus(text::kStatePending);
  }
}

// Not an operation: no busy period, no lock, and nothing waits for it.
void startReading(const StateInputs& inputs, std::uint64_t run,
                  std::shared_ptr<const std::atomic<bool>> stop) {
  const HWND window = shell().mainWindow;
  startWorker(
      [inputs, window, run, stop] {
        std::string line =
            readTargetStateLine(inputs.target, inputs.firstInstall, stop.get());
        // Stopped, or finished once a newer reading was asked for: either
        // way nobody waits for this line.
        if (stop->load()) {
          endTargetReading(window, run, std::nullopt);
        } else {
          endTargetReading(window, run, std::move(line));
        }
      },
      [window, run](Error error) {
        endTargetReading(window, run, targetStateLine(std::unexpected(error)));
      });
}

TargetReadings& readings() {
  static TargetReadings kept(startReading);
  return kept;
}

}  // namespace

void TargetReadings::request(StateInputs inputs, std::uint64_t run) {
  if (stopped_) return;
  if (running_ == 0 && !held_) {
    begin(std::move(inputs), run);
    return;
  }
  if (stop_) stop_->store(true);
  waiting_ = Waiting{std::move(inputs), run};
}

void TargetReadings::ended(std::uint64_t run) {
  if (running_ == 0 || run != running_) return;
  running_ = 0;
  stop_.reset();
  if (!waiting_ || held_) return;
  Waiting next = std::move(*waiting_);
  waiting_.reset();
  begin(std::move(next.inputs), next.run);
}

void TargetReadings::hold() {
  held_ = true;
  if (stop_) stop_->store(true);
}

void TargetReadings::release() {
  held_ = false;
  if (running_ != 0 || !waiting_ || stopped_) return;
  Waiting next = std::move(*waiting_);
  waiting_.reset();
  begin(std::move(next.inputs), next.run);
}

void TargetReadings::stop() {
  stopped_ = true;
  waiting_.reset();
  if (stop_) stop_->store(true);
}

void TargetReadings::begin(StateInputs inputs, std::uint64_t run) {
  running_ = run;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  start_(inputs, run, stop_);
}

bool endTargetReading(HWND window, std::uint64_t run,
                      std::optional<std::string> line) {
  const bool stored = withResults([&](ResultSlots& slots) {
    slots.targetStateEnded = std::max(slots.targetStateEnded, run);
    // Only over an older line: a late one never replaces a newer result.
    if (!line || run <= slots.targetState.Run) return false;
    slots.targetState.Result = std::move(*line);
    slots.targetState.Run = run;
    return true;
  });
  postToWindow(window, msgTargetStateDone);
  return stored;
}

void requestTargetState() {
  ShellState& state = shell();
  if (state.controls.statusBar == nullptr) return;
  StateInputs inputs = currentInputs();
  markPendingUnless(inputs);
  state.stateFor = inputs;
  readings().request(std::move(inputs), ++state.stateRun);
}

void targetInputNotified(int id, int code) {
  ShellState& state = shell();
  if (state.controls.statusBar == nullptr) return;
  if (id == idTargetEdit && code == EN_CHANGE) {
    markPendingUnless(currentInputs());
    // Each change starts the wait afresh.
    SetTimer(state.mainWindow, kStateTimer, kStateSettleMs, nullptr);
    state.stateTimerSet = true;
  } else if (id == idTargetEdit && code == EN_KILLFOCUS) {
    if (state.stateTimerSet) targetInputSettled();
  } else if (id == idFirstInstall && code == BN_CLICKED) {
    targetInputSettled();
  }
}

void targetInputSettled() {
  ShellState& state = shell();
  if (state.stateTimerSet) {
    KillTimer(state.mainWindow, kStateTimer);
    state.stateTimerSet = false;
  }
  requestTargetState();
}

void finishTargetState() {
  ShellState& state = shell();
  // The next reading starts once the running one has ended.
  readings().ended(withResults(
      [](const ResultSlots& slots) { return slots.targetStateEnded; }));
  // A stale reading's message finds the newest result, shown once.
  if (state.stateShown == state.stateRun) return;
  // The field has changed since this reading was asked for and will be read
  // once it settles: until then the bar stays pending rather than speak of
  // a target the field no longer names.
  if (state.stateTimerSet && state.stateFor != currentInputs()) return;
  const std::optional<std::string> line =
      storedResult(&ResultSlots::targetState, state.stateRun);
  if (!line) return;
  state.stateShown = state.stateRun;
  showStatus(*line);
}

void holdTargetReadings() { readings().hold(); }

void targetMayHaveChanged() {
  ShellState& state = shell();
  readings().release();
  // Whatever the bar said was read before the operation.
  state.stateFor.reset();
  requestTargetState();
}

void stopTargetReadings() { readings().stop(); }

}  // namespace bvl
