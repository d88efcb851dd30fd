// How a worker's result reaches the window. Each operation has one slot
// under the shared result lock: the worker writes its whole result there,
// releases the lock and then posts the operation's message; the finish
// routine, on the user-interface thread, copies the slot out under the lock.
// The messages carry no data.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/source_check.h"
#include "main_windows/one_slot_queue.h"

namespace bvl {

inline constexpr UINT msgSourceCheckDone = WM_APP + 1;
inline constexpr UINT msgInstallDone = WM_APP + 2;
inline constexpr UINT msgBackupScanDone = WM_APP + 3;
inline constexpr UINT msgRestoreDone = WM_APP + 4;
inline constexpr UINT msgConfirm = WM_APP + 5;
static_assert(msgSourceCheckDone == 0x8001 && msgConfirm == 0x8005);

struct sourceCheckResult {
  std::optional<SourceState> State;  // none on failure
  std::optional<Error> Err;          // none on success
};

// The outcome of an install or a restore.
struct opResult {
  std::string Text;  // shown when there is no error: success or cancel text
  std::string BackupPath;
  std::string Rollback;  // after a failed write: how the rollback went
  std::optional<Error> Err;
  bool SourceChanged = false;
  bool Canceled = false;
};

// The install worker's question to the user; the worker blocks on Ch until
// the user-interface thread puts the answer (true for yes).
struct confirmRequest {
  std::string Text;
  OneSlotQueue<bool> Ch;
};

struct backupsScanResult {
  std::vector<std::string> Paths;  // newest first; empty on failure
  std::optional<Error> Err;
};

// Overwritten whole by each run of its operation, never cleared.
struct ResultSlots {
  sourceCheckResult sourceCheck;
  opResult install;
  backupsScanResult backupScan;
  opResult restore;
  // Stays recorded after it was answered; the next install replaces it.
  std::shared_ptr<confirmRequest> pendingConfirm;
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

// A worker's last act: write its result into its slot under the lock, then,
// with the lock released, post the message that makes the window read it.
template <class Store>
void storeAndPost(HWND window, UINT message, Store&& store) {
  withResults(std::forward<Store>(store));
  postToWindow(window, message);
}

}  // namespace bvl
