// The status bar's one line: always whole in its tooltip, and on the bar
// itself shortened in the middle to the bar's width, so that neither the
// start (what is said) nor the end (why) is cut off at the edge.
#pragma once

#include <windows.h>

#include <string_view>

namespace bvl {

// Gives the new status bar of window its tooltip; without one the bar still
// shows its line, and the whole line is then lost only past the edge.
void attachStatusTip(HWND window, HWND bar);
// Shows line on the status bar, fitted to its width, and whole in its tip.
void showStatus(std::string_view line);
// The bar's width has changed: the line is fitted again.
void refitStatus();

}  // namespace bvl
