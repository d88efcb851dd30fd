// Ending a long pass early: another thread sets a flag, and the pass looks
// at it every so many bytes and ends with kReadingStopped. Without a flag no
// look is ever due, so passes that are never stopped cost one comparison
// per step.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string_view>

namespace bvl {

// The message of a reading that its stop flag ended; nobody is meant to see
// it.
inline constexpr std::string_view kReadingStopped = "stopped";

// How far a pass goes between two looks at its flag. The slowest pass a
// reading makes, walking a strict reader's grammar, still covers a MiB in a
// few milliseconds.
inline constexpr std::int64_t kStopStride = std::int64_t{1} << 20;

// The looks of one forward pass over a text, by the offset it has reached.
class StopLooks {
 public:
  StopLooks(const std::atomic<bool>* flag, std::int64_t from)
      : flag_(flag),
        next_(flag != nullptr ? from + kStopStride
                              : std::numeric_limits<std::int64_t>::max()) {}

  const std::atomic<bool>* flag() const { return flag_; }
  // The offset at which the next look is due.
  std::int64_t next() const { return next_; }
  // Whether the pass, now at pos, must end: a look once pos has reached
  // next().
  bool stopAt(std::int64_t pos) {
    if (pos < next_) [[likely]] {
      return false;
    }
    next_ = pos + kStopStride;
    return flag_->load(std::memory_order_relaxed);
  }

 private:
  const std::atomic<bool>* flag_;
  std::int64_t next_;
};

}  // namespace bvl
