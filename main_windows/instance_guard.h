// Only one copy of the tool runs in a logon session.
#pragma once

#include "main_windows/win32_raii.h"

namespace bvl {

// The single-instance mutex, owned by this process from now on; an empty
// handle when another copy runs (after telling the user so, with no owner
// window) or when the mutex could not be created (silently).
UniqueHandle acquireInstallerMutex();

}  // namespace bvl
