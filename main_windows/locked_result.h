// How the install and restore workers end: with their result and the target
// lock, once they have taken it. The lock is released only after the result
// has been stored, on the thread that took it, so that no other installer
// can start on the target before this run's result is in.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "core/text/error.h"
#include "main_windows/handoff.h"
#include "main_windows/target_lock.h"

namespace bvl {

struct LockedResult {
  opResult result;
  std::optional<TargetLock> lock;
};

// Runs step while holding lock. Whichever way step ends, an exception
// included, its result comes back together with the lock.
template <class Step>
LockedResult underLock(TargetLock lock, Step&& step) {
  LockedResult end{{}, std::move(lock)};
  try {
    end.result = std::forward<Step>(step)();
  } catch (...) {
    end.result = opFailure(currentExceptionError());
  }
  return end;
}

// Hands the result of run to store, then releases the lock it took. An
// exception that escapes run comes from before the lock and becomes the
// result.
template <class Run>
void storeThenRelease(Run&& run, const std::function<void(opResult)>& store) {
  LockedResult end = [&]() -> LockedResult {
    try {
      return std::forward<Run>(run)();
    } catch (...) {
      return {opFailure(currentExceptionError()), std::nullopt};
    }
  }();
  store(std::move(end.result));
  if (end.lock) end.lock->release();
}

}  // namespace bvl
