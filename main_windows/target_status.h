// The status bar's line about what is installed in the target the target
// field names. It is read on a worker of its own, outside the busy period of
// the operations and never under the target lock, whenever the inputs
// settle or an operation may have changed the target. One reading runs at a
// time: a newer request stops the running one and takes its turn after it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/target_state.h"
#include "core/text/error.h"
#include "main_windows/shell_state.h"
#include "main_windows/shown_text.h"

namespace bvl {

inline constexpr UINT_PTR kStateTimer = 1;
// How long the target field must stay unchanged before it is read.
inline constexpr UINT kStateSettleMs = 500;

// The readings' turns, kept on the user-interface thread. A reading left
// running after a newer request would hold its target's text and parse in
// memory, and at the window's close would keep the process alive until its
// end: so at most one runs, a request while it runs tells it to stop, and of
// the requests that wait only the newest is kept.
class TargetReadings {
 public:
  // Starts the reading of inputs for run, which watches stop; its end,
  // stopped or not, is reported through ended(run).
  using Start =
      std::function<void(const StateInputs& inputs, std::uint64_t run,
                         std::shared_ptr<const std::atomic<bool>> stop)>;

  explicit TargetReadings(Start start) : start_(std::move(start)) {}

  void request(StateInputs inputs, std::uint64_t run);
  // The latest reading that has ended; a run other than the running one
  // changes nothing.
  void ended(std::uint64_t run);
  // An operation that writes begins: the running reading stops (what it
  // read may be rewritten under it), and requests wait until release.
  void hold();
  // The operation has ended; the newest waiting request starts.
  void release();
  // The window is closing: the running reading stops and none starts again.
  void stop();

 private:
  struct Waiting {
    StateInputs inputs;
    std::uint64_t run = 0;
  };
  void begin(StateInputs inputs, std::uint64_t run);

  Start start_;
  std::uint64_t running_ = 0;  // 0: none
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<Waiting> waiting_;
  bool held_ = false;
  bool stopped_ = false;
};

// A reading's last act, on its worker: stores line (none for a stopped
// reading) unless a newer reading's is stored already, records that run has
// ended, then posts msgTargetStateDone to window. True when line was stored.
bool endTargetReading(HWND window, std::uint64_t run,
                      std::optional<std::string> line);

// User-interface thread. Reads the target of the current inputs as soon as
// no other reading runs.
void requestTargetState();
// A notification from the target edit or the first-install check box.
void targetInputNotified(int id, int code);
// kStateTimer has fired: the target field has settled.
void targetInputSettled();
// A reading has ended.
void finishTargetState();
// An install, a restore or a removal has started: no reading runs until it
// ends.
void holdTargetReadings();
// It has ended, and may have changed the target: the bar says so at once
// ("확인 중...") and the target is read again.
void targetMayHaveChanged();
// The window is closing: the running reading stops, and none starts again.
void stopTargetReadings();

}  // namespace bvl
