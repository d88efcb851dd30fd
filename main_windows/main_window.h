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
// The main window at the system's default position, not yet shown; null on
// failure.
HWND createMainWindow(HINSTANCE module, int dpi);
// Creates the twenty controls and keeps the handles the program needs in
// shell().controls. A control that cannot be created is left out silently.
void createControls(HWND window, HINSTANCE module, int dpi);

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam,
                         LPARAM lParam);

}  // namespace bvl
