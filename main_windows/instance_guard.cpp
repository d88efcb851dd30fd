#include "main_windows/instance_guard.h"

#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"

namespace bvl {

UniqueHandle acquireInstallerMutex() {
  UniqueHandle mutex(
      CreateMutexW(nullptr, TRUE, L"Local\\Brisvel_Veldrin_Installer_v1"));
  if (!mutex) return {};
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    mutex.reset();
    msgBox(nullptr, text::kAlreadyRunning, text::kWindowTitle, kBoxError);
    return {};
  }
  // Never released explicitly: ownership ends with the process.
  return mutex;
}

}  // namespace bvl
