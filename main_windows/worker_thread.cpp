#include "main_windows/worker_thread.h"

#include <thread>
#include <utility>

namespace bvl {
namespace {

// Touched only on the user-interface thread.
std::thread& currentWorker() {
  static std::thread worker;
  return worker;
}

}  // namespace

void startWorker(std::function<void()> work) {
  joinWorker();
  currentWorker() = std::thread(std::move(work));
}

void joinWorker() {
  std::thread& worker = currentWorker();
  if (worker.joinable()) worker.join();
}

}  // namespace bvl
