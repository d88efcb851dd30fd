// The install itself, as it runs on the worker thread: everything between
// the button and the result, with the user's confirmation asked through a
// hook so that it can run without a window in tests.
#pragma once

#include <functional>
#include <string>

#include "core/ops/install.h"
#include "main_windows/handoff.h"

namespace bvl {

// What the install button hands the worker.
using InstallWork = ops::InstallRequest;

struct InstallHooks {
  // Asks the user; blocks until the answer is known. True means yes.
  std::function<bool(const std::string& question)> confirm;
  // Hands the result over; the target lock is released only afterwards.
  std::function<void(opResult)> store;
};

void installWorker(const InstallWork& work, const InstallHooks& hooks);

}  // namespace bvl
