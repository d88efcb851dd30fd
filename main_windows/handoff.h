// How a worker's result reaches the window. Each operation has one slot
// under the shared result lock: the worker writes its whole result there,
// releases the lock and then posts the operation's message; the finish
// routine, on the user-interface thread, copies the slot out under the lock.
// The messages carry no data, and any program can post them: a slot
// therefore also records which run stored it, and the window takes a result
// only from the run it is waiting for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/source_check.h"
#include "core/text/error.h"

namespace bvl {

inline constexpr UINT msgSourceCheckDone = WM_APP + 1;
inline constexpr UINT msgInstallDone = WM_APP + 2;
inline constexpr UINT msgBackupScanDone = WM_APP + 3;
inline constexpr UINT msgRestoreDone = WM_APP + 4;
inline constexpr UINT msgConfirm = WM_APP + 5;
// A reading of the target's state has ended; outside the operations' busy
// periods.
inline constexpr UINT msgTargetStateDone = WM_APP + 6;
inline constexpr UINT msgRemoveDone = WM_APP + 7;
static_assert(msgSourceCheckDone == 0x8001 && msgConfirm == 0x8005);

// The outcome of an install, a removal or a restore.
struct opResult {
  std::string Text;  // shown when there is no error: success or cancel text
  std::string BackupPath;
  std::string Rollback;  // after a failed write: how the rollback went
  std::string Notes;     // lines shown after the rest (kept leftovers, a
                         // removal's own notes)
  std::optional<Error> Err;
  bool SourceChanged = false;
  bool Canceled = false;
};

// The text shown for a result, with its notes after it.
inline std::string withNotes(std::string shown, const opResult& result) {
  if (!result.Notes.empty()) shown += "\r\n" + result.Notes;
  return shown;
}

// The result of a run that failed with error, every other field empty.
inline opResult opFailure(Error error) {
  opResult result;
  result.Err = std::move(error);
  return result;
}

// The install or removal worker's question to the user. The user-interface
// thread answers it once through Answer (true for yes); the worker waits on the
// matching future, so an answer never has to wait for room.
struct confirmRequest {
  std::string Text;
  std::uint64_t Run = 0;  // the operation that asks
  std::promise<bool> Answer;
};

// The valid backups' folders, newest first.
using backupsScanResult = Result<std::vector<std::string>>;

// The result of a run whose body failed with error, for the results that
// are a Result.
template <class T>
T failedResult(Error error) {
  return std::unexpected(std::move(error));
}

// One operation's latest result and the run that stored it (0: none yet).
template <class T>
struct ResultSlot {
  std::uint64_t Run = 0;
  T Result{};
};

// Overwritten whole by each run of its operation, never cleared.
struct ResultSlots {
  ResultSlot<Result<SourceState>> sourceCheck;
  ResultSlot<opResult> install;
  ResultSlot<backupsScanResult> backupScan;
  ResultSlot<opResult> restore;
  ResultSlot<opResult> remove;
  // The status bar's line of the latest reading stored.
  ResultSlot<std::string> targetState;
  // The latest reading that has ended, with a line or stopped.
  std::uint64_t targetStateEnded = 0;
  // A question whose box has not been shown yet; taken out when it is, so
  // that each is asked once.
  std::shared_ptr<confirmRequest> pendingConfirm;
  // Set once the window is gone: a question asked later has nobody to
  // answer it and counts as No at once.
  bool confirmAbandoned = false;
};

namespace detail {
std::mutex& resultLock();
ResultSlots& resultSlots();
}  // namespace detail

// Runs access on the slots under the shared result lock and returns what it
// returns. access only copies or moves values: it must not call the window
// system, post, or take another lock.
template <class Access>
decltype(auto) withResults(Access&& access) {
  std::scoped_lock lock(detail::resultLock());
  return std::forward<Access>(access)(detail::resultSlots());
}

// Posts an operation's message to the main window; called by a worker only
// after it has released the shared result lock. The post's outcome is not
// examined: a window that is gone has no one left to tell.
void postToWindow(HWND window, UINT message);

// A worker's last act: write run's result into its slot under the lock,
// then, with the lock released, post the message that makes the window read
// it. A run stores once; a later result of the same run (a failure raised
// after the first was stored) is dropped. True when stored.
template <class T>
bool storeAndPost(HWND window, UINT message, ResultSlot<T> ResultSlots::*slot,
                  std::uint64_t run, T result) {
  const bool stored = withResults([&](ResultSlots& slots) {
    ResultSlot<T>& into = slots.*slot;
    if (into.Run == run) return false;
    into.Result = std::move(result);
    into.Run = run;
    return true;
  });
  if (stored) postToWindow(window, message);
  return stored;
}

// A copy of the result that run has stored; none while it has stored none.
template <class T>
std::optional<T> storedResult(ResultSlot<T> ResultSlots::*slot,
                              std::uint64_t run) {
  return withResults([&](ResultSlots& slots) -> std::optional<T> {
    const ResultSlot<T>& from = slots.*slot;
    if (run == 0 || from.Run != run) return std::nullopt;
    return from.Result;
  });
}

// Worker side of the confirmation: records the question for run, posts
// msgConfirm and waits for the answer. A request that is dropped unanswered
// counts as no.
bool askAndWait(HWND window, std::uint64_t run, std::string question);
// User-interface side: the question run is waiting on, handed out once; none
// for a stray message.
std::shared_ptr<confirmRequest> takeConfirmRequest(std::uint64_t run);
// Answers no to a question that was never shown, so that its worker can end
// when the window has gone.
void abandonConfirmRequest();

}  // namespace bvl
