/*
 * Keeps the result lock and slots as statics made on first use, and carries the confirmation
 * handshake between worker and window.
 */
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

bool askAndWait(HWND window, std::uint64_t run, std::string question) {
  auto request = std::make_shared<confirmRequest>();
  request->Text = std::move(question);
  request->Run = run;
  std::future<bool> answer = request->Answer.get_future();
  const bool asked = withResults([&](ResultSlots& slots) {
    // Once abandoned, nothing is parked and the question counts as no at once.
    if (slots.confirmAbandoned) return false;
    slots.pendingConfirm = request;
    return true;
  });
  if (!asked) return false;
  // The worker's reference is dropped so that only the slot, or the window that takes it, owns the
  // promise. A request destroyed unanswered breaks its promise, and get then throws future_error,
  // read as no.
  request.reset();
  postToWindow(window, msgConfirm);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

std::shared_ptr<confirmRequest> takeConfirmRequest(std::uint64_t run) {
  return withResults([&](ResultSlots& slots) {
    std::shared_ptr<confirmRequest> taken;
    // A request from another run stays parked; a stray message with a stale run gets nothing.
    if (slots.pendingConfirm && slots.pendingConfirm->Run == run) {
      taken = std::exchange(slots.pendingConfirm, nullptr);
    }
    return taken;
  });
}

void abandonConfirmRequest() {
  const std::shared_ptr<confirmRequest> dropped =
      withResults([](ResultSlots& slots) {
        slots.confirmAbandoned = true;
        return std::exchange(slots.pendingConfirm, {});
      });
  // Answered after the lock is released, since withResults must not do more than move values.
  if (dropped) dropped->Answer.set_value(false);
}

}  // namespace bvl
