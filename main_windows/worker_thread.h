// The worker threads operations run on, and the boundary around each.
#pragma once

#include <atomic>
#include <functional>

#include "core/text/error.h"

namespace bvl {

// Stores an operation's failure and posts its message, like any other end
// of that operation.
using WorkerFailure = std::function<void(Error)>;

// Runs body; an exception that escapes it becomes the error
// "작업 중 예외가 발생했습니다: <what>" handed to fail. Nothing escapes.
void runWorkerBody(const std::function<void()>& body,
                   const WorkerFailure& fail) noexcept;

// Starts body on a new thread inside runWorkerBody. Never waits for a
// worker that still runs: one that may be waiting for the window's answer
// would wait for ever on the window that waits for it. When no thread can
// be made, the operation fails through fail on this thread.
void startWorker(std::function<void()> body, WorkerFailure fail);
// Waits for every worker; called once the message loop has ended, so the
// process never ends under a running thread.
void joinWorkers();

// Set once the window has closed; the read-only workers (source check,
// backup scan) let hashFile watch it, so that they end at the next chunk.
const std::atomic<bool>& readOnlyWorkStop();
void stopReadOnlyWork();

}  // namespace bvl
