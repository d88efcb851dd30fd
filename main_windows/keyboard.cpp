#include "main_windows/keyboard.h"

#include <utility>

#include "main_windows/shell_state.h"

namespace bvl {
namespace {

// The push button an Enter went down on. It is pressed when the key comes
// up, as Space presses it, so that a box it opens never gets the rest of
// the keystroke, and the key-up of an Enter that answered a box presses
// nothing here.
HWND gEnterOn = nullptr;

bool isPushButton(HWND window, HWND control) {
  if (control == nullptr || GetParent(control) != window) return false;
  const LRESULT code = SendMessageW(control, WM_GETDLGCODE, 0, 0);
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

bool canTakeFocus(HWND window, HWND control) {
  return control != nullptr && GetParent(control) == window &&
         IsWindowVisible(control) && IsWindowEnabled(control) &&
         (GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP) != 0;
}

}  // namespace

bool takeKey(HWND window, const MSG& message) {
  if (message.hwnd != window && !IsChild(window, message.hwnd)) return false;
  switch (message.message) {
    case WM_KEYDOWN: {
      const HWND focus = GetFocus();
      // The dialog manager would send IDOK instead: on a plain window no
      // button is the default one.
      if (message.wParam == VK_RETURN && isPushButton(window, focus)) {
        // A held key repeats; only a fresh press counts.
        const bool repeated = (message.lParam & (LPARAM{1} << 30)) != 0;
        if (!repeated) gEnterOn = focus;
        return true;
      }
      gEnterOn = nullptr;
      return false;
    }
    case WM_KEYUP: {
      if (message.wParam != VK_RETURN) return false;
      const HWND button = std::exchange(gEnterOn, nullptr);
      if (button == nullptr) return false;
      if (button == GetFocus() && IsWindowEnabled(button)) {
        SendMessageW(window, WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
      }
      return true;
    }
    case WM_SYSKEYDOWN:
      gEnterOn = nullptr;
      return false;
    default:
      return false;
  }
}

void noteFocus(HWND window) {
  const HWND focus = GetFocus();
  if (focus != nullptr && GetParent(focus) == window) shell().focus = focus;
}

void giveFocusBack(HWND window) {
  HWND target = shell().focus;
  if (!canTakeFocus(window, target) && target != nullptr) {
    target = GetNextDlgTabItem(window, target, FALSE);
  }
  SetFocus(canTakeFocus(window, target) ? target : window);
}

void windowActivated(HWND window, WPARAM wParam) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    gEnterOn = nullptr;
    return;
  }
  // Minimised, it takes no keys.
  if (HIWORD(wParam) != 0) return;
  giveFocusBack(window);
}

}  // namespace bvl
