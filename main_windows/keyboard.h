// The keyboard on the main window, which is no dialog. The dialog manager
// moves the focus with Tab and Shift+Tab; the keys it gets wrong on a plain
// window are taken before it sees them. The focus comes back to where it
// was after a busy period and when the window is activated again.
#pragma once

#include <windows.h>

namespace bvl {

// Takes message, a message for window or one of its controls, before the
// dialog manager sees it, when it is a key the window handles itself; true
// when taken.
bool takeKey(HWND window, const MSG& message);

// Remembers the control of window that holds the focus now, if any does.
void noteFocus(HWND window);

// Gives the focus to the control that last held it, or, when that one
// cannot take it now, to the next that can in Tab order; to the window
// itself when none can, as while busy.
void giveFocusBack(HWND window);

// WM_ACTIVATE: a window activated again gets its focus back.
void windowActivated(HWND window, WPARAM wParam);

}  // namespace bvl
