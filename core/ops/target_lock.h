// One installer at a time per data root, across processes: a named mutex in
// the logon session whose name comes from where the data root really is.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/handle_win32.h"
#include "core/text/error.h"

namespace bvl {

// "Local\Brisvel_D2R_DataTarget_" and the first 16 hexadecimal digits of the
// SHA-256 of the cleaned, lower-cased real location of the data root
// (fs::finalPath; the data root need not exist yet). When that cannot be
// found, the path as written stands in.
std::string targetMutexName(std::string_view dataRoot);

// Ownership of the target mutex. Win32 ties ownership to the thread that
// took it, so the lock must be released (or destroyed) on that thread.
class TargetLock {
 public:
  TargetLock(TargetLock&& other) noexcept = default;
  TargetLock& operator=(TargetLock&&) = delete;

  // Gives the mutex back; later calls do nothing.
  void release() { mutex_.reset(); }

 private:
  friend Result<TargetLock> acquireTargetMutex(std::string_view dataRoot);
  explicit TargetLock(OwnedMutex mutex) : mutex_(std::move(mutex)) {}
  OwnedMutex mutex_;
};

// Takes the data root's mutex without waiting; a mutex whose owner ended
// without releasing it counts as free.
Result<TargetLock> acquireTargetMutex(std::string_view dataRoot);

}  // namespace bvl
