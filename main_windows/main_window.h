// The main window: its class, the window itself, its controls and the
// window procedure that turns commands and private messages into the
// operations' start and finish routines.
#pragma once

#include <windows.h>

namespace bvl {

inline constexpr wchar_t kWindowClassName[] = L"BrisvelVeldrinInstallerWindow";

// The DPI the whole desktop is drawn at; the program is system-DPI aware.
int systemDpi();

bool registerWindowClass(HINSTANCE module, HCURSOR cursor);
// The outer size of a main window whose client area is client at dpi.
SIZE outerSizeFor(SIZE client, int dpi);
// The main window at the system's default position, not yet shown, its
// client area just big enough for the controls; null on failure.
HWND createMainWindow(HINSTANCE module, int dpi);
// Creates the controls and keeps the handles the program needs in
// shell().controls. A control that cannot be created is left out silently.
void createControls(HWND window, HINSTANCE module, int dpi);
// Creates the status bar below the controls and makes the window taller by
// its height; without it the window stays as it is.
void createStatusBar(HWND window, HINSTANCE module);
// Makes the whole window, status bar included, lie inside the work area of
// its monitor: where it would not fit at dpi, the controls and their font
// are laid out at the highest lower DPI that does.
void fitToWorkArea(HWND window, int dpi);

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam,
                         LPARAM lParam);

}  // namespace bvl
