#include "main_windows/handoff.h"

namespace bvl {
namespace detail {

std::mutex& resultLock() {
  static std::mutex lock;
  return lock;
}

ResultSlots& resultSlots() {
  static ResultSlots slots;
  return slots;
}

}  // namespace detail

void postToWindow(HWND window, UINT message) {
  PostMessageW(window, message, 0, 0);
}

}  // namespace bvl
