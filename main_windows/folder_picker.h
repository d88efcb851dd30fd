// The browse button's folder dialog.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace bvl {

// Shows the system's folder dialog, modal to owner, and returns the chosen
// folder's file-system path; none when the user cancelled or any step
// failed. Needs a single-threaded COM apartment on the calling thread.
std::optional<std::string> pickFolder(HWND owner);

}  // namespace bvl
