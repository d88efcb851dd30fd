// The one way an operation runs from the window: its busy period, its body
// on a worker, its result stored under the lock and announced by its
// message, and a finish that takes that result only from the run the window
// waits for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/text/error.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {

// What ties an operation to its result: the busy period it runs in, its
// slot, its message, and the result that stands for a failure escaping its
// worker's body.
template <class T>
struct OperationRoute {
  Operation op;
  UINT message;
  ResultSlot<T> ResultSlots::*slot;
  T (*failed)(Error error);
};

// The worker side of one run: stores the run's result under the lock, then
// posts the message. A run stores once; a later store is dropped.
template <class T>
class OperationStore {
 public:
  OperationStore(const OperationRoute<T>& route, HWND window, std::uint64_t run)
      : route_(route), window_(window), run_(run) {}

  // True when stored.
  bool operator()(T result) const {
    return storeAndPost(window_, route_.message, route_.slot, run_,
                        std::move(result));
  }
  HWND window() const { return window_; }
  std::uint64_t run() const { return run_; }

 private:
  OperationRoute<T> route_;
  HWND window_;
  std::uint64_t run_;
};

// User-interface thread. Starts route's operation unless one runs already (a
// start asked for then is dropped, not queued): the busy period, progress in
// the result box, then body(store) on a worker.
template <class T, class Body>
bool startOperation(const OperationRoute<T>& route, std::string_view progress,
                    Body body) {
  ShellState& state = shell();
  if (state.busy) return false;
  const std::uint64_t run = beginOperation(route.op);
  setText(state.controls.resultBox, progress);
  const OperationStore<T> store(route, state.mainWindow, run);
  startWorker([body = std::move(body), store] { body(store); },
              [store, failed = route.failed](Error error) {
                store(failed(std::move(error)));
              });
  return true;
}

// The result of op's current run once its worker has stored it; none when
// op is not what runs or has stored nothing yet, so that a message posted
// by anyone else finds nothing to finish.
template <class T>
std::optional<T> finishedResult(Operation op,
                                ResultSlot<T> ResultSlots::*slot) {
  const ShellState& state = shell();
  if (state.running != op) return std::nullopt;
  return storedResult(slot, state.run);
}

// User-interface thread, for route's message. Hands the awaited run's result
// to show, then ends the busy period; returns the result for what follows
// it. A stray or stale message finds none and changes nothing.
template <class T, class Show>
std::optional<T> finishOperation(const OperationRoute<T>& route, Show&& show) {
  std::optional<T> finished = finishedResult(route.op, route.slot);
  if (!finished) return std::nullopt;
  std::forward<Show>(show)(*finished);
  endOperation();
  return finished;
}

}  // namespace bvl
