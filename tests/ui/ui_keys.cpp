/*
 * Types keys through SendInput, so they reach whichever window holds the foreground. It reads
 * another thread's focus through GetGUIThreadInfo. The waits poll through waitUntil. bringToFront
 * and OtherWindow pump this thread's messages while they wait, so a window created here keeps
 * handling its messages.
 */
#include "tests/ui/ui_keys.h"

#include <chrono>
#include <thread>
#include <vector>

namespace bvl::ui {
namespace {

INPUT keyInput(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  // A scan code is sent with the virtual key for receivers that read the scan code.
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  DWORD flags = up ? KEYEVENTF_KEYUP : 0;
  // The arrows are keys of their own, not those of the number pad.
  switch (key) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
      flags |= KEYEVENTF_EXTENDEDKEY;
      break;
    default:
      break;
  }
  input.ki.dwFlags = flags;
  return input;
}

bool send(std::vector<INPUT>& inputs) {
  // SendInput returns how many events it inserted; anything fewer than all counts as failure.
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(),
                   sizeof(INPUT)) == inputs.size();
}

}  // namespace

bool bringToFront(HWND window, Duration timeout) {
  return waitUntil(
      [&] {
        if (GetForegroundWindow() == window) return true;
        // Pumping between attempts lets a window of this thread handle its activation messages
        // before the foreground is checked again.
        SetForegroundWindow(window);
        pumpMessages(20ms);
        return GetForegroundWindow() == window;
      },
      timeout, 50ms);
}

bool pressKey(WORD key, std::initializer_list<WORD> held) {
  std::vector<INPUT> inputs;
  for (const WORD modifier : held) inputs.push_back(keyInput(modifier, false));
  inputs.push_back(keyInput(key, false));
  inputs.push_back(keyInput(key, true));
  // Modifiers go up in reverse order; Shift+Tab sends Shift down, Tab down, Tab up, Shift up.
  for (auto it = held.end(); it != held.begin();) {
    inputs.push_back(keyInput(*--it, true));
  }
  return send(inputs);
}

bool keyDown(WORD key) {
  std::vector<INPUT> inputs{keyInput(key, false)};
  return send(inputs);
}

bool keyUp(WORD key) {
  std::vector<INPUT> inputs{keyInput(key, true)};
  return send(inputs);
}

HWND focusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  // A window without a thread, or a thread without GUI info, gives null.
  if (thread == 0 || !GetGUIThreadInfo(thread, &info)) return nullptr;
  return info.hwndFocus;
}

bool waitFocus(HWND window, HWND expected, Duration timeout) {
  return waitUntil([&] { return focusOf(window) == expected; }, timeout);
}

void pumpMessages(Duration duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  // The loop runs at least once, so a zero duration still empties the queue once.
  do {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < end);
}

OtherWindow::OtherWindow() {
  // If creation fails, window_ stays null and activate returns false.
  window_ = CreateWindowExW(
      0, L"STATIC", L"ui driver", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300,
      200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

OtherWindow::~OtherWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
  // Pumping after the destroy lets this thread handle the destroy messages.
  pumpMessages(20ms);
}

bool OtherWindow::activate(Duration timeout) {
  return window_ != nullptr && bringToFront(window_, timeout);
}

}  // namespace bvl::ui
