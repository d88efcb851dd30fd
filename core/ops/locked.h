// How an install or a restore ends: with its outcome and the target lock,
// once it has taken it. The lock is released only after the outcome has been
// stored, on the thread that took it, so that no other installer can start on
// the target before this run's result is in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/ops/outcome.h"
#include "core/ops/target_lock.h"
#include "core/target.h"

namespace bvl::ops {

struct LockedOutcome {
  OpOutcome outcome;
  std::optional<TargetLock> lock;
};

using OutcomeStore = std::function<void(OpOutcome)>;

// Runs step while holding lock. Whichever way step ends, an exception
// included, its outcome comes back together with the lock.
template <class Step>
LockedOutcome underLock(TargetLock lock, Step&& step) {
  LockedOutcome end{{}, std::move(lock)};
  try {
    end.outcome = std::forward<Step>(step)();
  } catch (...) {
    end.outcome = failedWith(currentExceptionError());
  }
  return end;
}

// Takes the target's lock and runs step(location) under it, location being
// where the data root really lies as the lock is taken: no step may reach
// it through anywhere else later. The outcome names the data root.
template <class Step>
LockedOutcome underTargetLock(const TargetResolution& target, Step&& step) {
  std::string location = realLocation(target.DataRoot);
  auto acquired = acquireTargetMutex(target.DataRoot);
  if (!acquired) return {refusedWith(acquired.error()), std::nullopt};
  LockedOutcome end = underLock(std::move(*acquired), [&] {
    return std::forward<Step>(step)(std::move(location));
  });
  end.outcome.DataRoot = target.DataRoot;
  return end;
}

// Hands the outcome of run to store, then releases the lock it took. An
// exception that escapes run comes from before the lock: nothing was
// written.
template <class Run>
void storeThenRelease(Run&& run, const OutcomeStore& store) {
  LockedOutcome end = [&]() -> LockedOutcome {
    try {
      return std::forward<Run>(run)();
    } catch (...) {
      return {refusedWith(currentExceptionError()), std::nullopt};
    }
  }();
  store(std::move(end.outcome));
  if (end.lock) end.lock->release();
}

}  // namespace bvl::ops
