#include "main_windows/worker_thread.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main_windows/ui_text.h"

namespace bvl {
namespace {

struct Worker {
  std::thread thread;
  std::shared_ptr<const std::atomic<bool>> ended;
};

// Touched only on the user-interface thread.
std::vector<Worker>& workers() {
  static std::vector<Worker> running;
  return running;
}

// Joins the workers that have returned already; that waits only for their
// threads to go.
void joinEnded() {
  std::erase_if(workers(), [](Worker& worker) {
    if (!worker.ended->load()) return false;
    worker.thread.join();
    return true;
  });
}

std::atomic<bool> gReadOnlyStop{false};

}  // namespace

void runWorkerBody(const std::function<void()>& body,
                   const WorkerFailure& fail) noexcept {
  // "unknown" fits in the string itself: setting it allocates nothing, so
  // even an exhausted heap cannot throw from a handler.
  std::string what;
  try {
    body();
    return;
  } catch (const std::exception& caught) {
    try {
      what = caught.what();
    } catch (...) {
      what = "unknown";
    }
  } catch (...) {
    what = "unknown";
  }
  try {
    fail(Error(formatMessage(text::kWorkerException, {what})));
  } catch (...) {
    // Not even the failure could be stored; nothing is left to report it.
  }
}

void startWorker(std::function<void()> body, WorkerFailure fail) {
  joinEnded();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    // Room first: a thread that cannot be kept must not be started.
    workers().reserve(workers().size() + 1);
    std::thread thread([body = std::move(body), fail, ended] {
      runWorkerBody(body, fail);
      ended->store(true);
    });
    workers().push_back({std::move(thread), std::move(ended)});
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    runWorkerBody([&] { std::rethrow_exception(failure); }, fail);
  }
}

void joinWorkers() {
  for (Worker& worker : workers()) worker.thread.join();
  workers().clear();
}

const std::atomic<bool>& readOnlyWorkStop() { return gReadOnlyStop; }

void stopReadOnlyWork() { gReadOnlyStop.store(true); }

}  // namespace bvl
