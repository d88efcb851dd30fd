// The one worker thread an operation runs on.
#pragma once

#include <functional>

namespace bvl {

// Starts work on a new thread. Called only while no operation runs (the busy
// flag sees to that), so the previous worker has already posted its last
// message; joining it first waits at most for its final return.
void startWorker(std::function<void()> work);
// Waits for the last worker; called once the message loop has ended, so the
// process never ends under a running thread.
void joinWorker();

}  // namespace bvl
