// Keys typed on the keyboard as a user types them: they go to the
// foreground window, wherever its program put the focus. And where another
// program's focus is.
#pragma once

#include <windows.h>

#include <initializer_list>

#include "tests/ui/ui_driver.h"

namespace bvl::ui {

// Makes window the foreground window, where typed keys go; true once it is.
bool bringToFront(HWND window, Duration timeout = kShortWait);

// Presses and releases key while the modifiers (VK_SHIFT, VK_MENU) are held,
// in one stream of input; false when the system took not all of it.
bool pressKey(WORD key, std::initializer_list<WORD> held = {});
// One half of a key press, as a key held until it repeats sends several
// downs before its up.
bool keyDown(WORD key);
bool keyUp(WORD key);

// The focus of the thread that owns window; null when none has it.
HWND focusOf(HWND window);
bool waitFocus(HWND window, HWND expected, Duration timeout = kShortWait);

// A top-level window of this process that can take the foreground away
// from the tool, as another program the user turns to. Its own messages are
// handled while it waits.
class OtherWindow {
 public:
  OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  ~OtherWindow();
  HWND handle() const { return window_; }
  // Brings it to the front and waits until it is there.
  bool activate(Duration timeout = kShortWait);

 private:
  HWND window_ = nullptr;
};

// Handles this thread's messages for about duration.
void pumpMessages(Duration duration);

}  // namespace bvl::ui
