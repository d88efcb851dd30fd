// A queue with room for one value: put blocks while the value is still
// there, take blocks until one arrives. The install worker waits on one for
// the user's answer to its confirmation.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace bvl {

template <class T>
class OneSlotQueue {
 public:
  void put(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !slot_.has_value(); });
    slot_.emplace(std::move(value));
    changed_.notify_all();
  }

  T take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return slot_.has_value(); });
    T value = std::move(*slot_);
    slot_.reset();
    changed_.notify_all();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
};

}  // namespace bvl
