// The removal as it runs on the worker thread, with the user's confirmation
// asked through a hook as the install's is, so that it runs without a
// window in tests.
#pragma once

#include "core/ops/remove.h"
#include "main_windows/install_worker.h"

namespace bvl {

// What the removal button hands the worker.
using RemoveWork = ops::RemoveRequest;

// The same two as the install's: the question as text, the result.
using RemoveHooks = InstallHooks;

void removeWorker(const RemoveWork& work, const RemoveHooks& hooks);

}  // namespace bvl
