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

template <class Texts>
std::string joined(const Texts& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// A status bar has one line; an error may have several, or a path of any
// length. It may also quote a timeline's key, which can hold any control
// character: a NUL would blank the whole bar and a tab moves the rest across
// it.
std::string oneLine(std::string_view message) {
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c < 0x20 || c == 0x7F) {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
        ++i;
      }
      line += ' ';
    } else {
      line += message[i];
    }
  }
  return shortenedForBox(line);
}

struct CodeCount {
  std::string code;
  int classes = 0;
};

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

// What the classes and assets of a state that was read say.
std::string installedLine(const TargetState& state) {
  std::vector<CodeCount> codes;
  std::vector<std::string_view> absent;
  std::vector<std::string_view> unknown;
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    const ClassPillars& pillars = state.Classes[i];
    switch (pillars.kind) {
      case ClassPillars::Kind::None:
        absent.push_back(PlayerClasses[i]);
        break;
      case ClassPillars::Kind::Other:
        unknown.push_back(PlayerClasses[i]);
        break;
      case ClassPillars::Kind::Installed: {
        const auto it =
            std::ranges::find(codes, pillars.Code, &CodeCount::code);
        if (it != codes.end()) {
          ++it->classes;
        } else {
          codes.push_back({pillars.Code, 1});
        }
        break;
      }
    }
  }
  if (codes.empty()) {
    if (unknown.empty()) return std::string(text::kStateNone);
    return std::string(text::kStateUnknownOnly) +
           joined(unknown, text::kListSeparator);
  }

  const auto total = static_cast<int>(PlayerClasses.size());
  std::string line;
  if (codes.size() == 1 && codes.front().classes == total) {
    line =
        formatMessage(text::kStateComplete, {codes.front().code, total, total});
  } else {
    if (codes.size() == 1) {
      line = formatMessage(text::kStatePartial,
                           {codes.front().code, codes.front().classes, total});
    } else {
      // Most classes first; a tie keeps the classes' order.
      std::ranges::stable_sort(codes, std::greater<>{}, &CodeCount::classes);
      std::vector<std::string> counts;
      for (const CodeCount& count : codes) {
        counts.push_back(
            formatMessage(text::kStateMixedCode, {count.code, count.classes}));
      }
      line =
          std::string(text::kStateMixed) + joined(counts, text::kListSeparator);
    }
    std::vector<std::string> groups;
    if (!absent.empty()) {
      groups.push_back(std::string(text::kStateAbsentClasses) +
                       joined(absent, text::kListSeparator));
    }
    if (!unknown.empty()) {
      groups.push_back(std::string(text::kStateUnknownClasses) +
                       joined(unknown, text::kListSeparator));
    }
    if (!groups.empty()) {
      line += " (" + joined(groups, text::kGroupSeparator) + ")";
    }
  }
  if (!state.MissingAssets.empty()) {
    line += text::kStateMissingAssets;
    line += joined(state.MissingAssets, text::kListSeparator);
  }
  return line;
}

}  // namespace

std::string targetStateLine(const Result<TargetState>& state) {
  if (!state) {
    return std::string(text::kStateUnreadable) +
           oneLine(state.error().message());
  }
  std::string line = installedLine(*state);
  if (!state->ExistingModFolder.empty()) {
    line += text::kStateModFolderExists;
    line += oneLine(state->ExistingModFolder);
  }
  return line;
}

std::string readTargetStateLine(std::string_view targetText, bool firstInstall,
                                const std::atomic<bool>* stop) {
  return targetStateLine(ReadTargetState(targetText, firstInstall, stop));
}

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
