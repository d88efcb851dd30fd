// What the window shell keeps for the life of the process. Everything here
// belongs to the user-interface thread, except exeDir and mainWindow, which
// are fixed before the first worker starts and only read afterwards.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/source_check.h"

namespace bvl {

// The controls the program talks to after creating them; a handle stays
// null when its control could not be created, and every use of it is then
// a harmless no-op.
struct ShellControls {
  HWND targetEdit = nullptr;
  HWND browse = nullptr;
  HWND firstInstall = nullptr;
  HWND pillarEdit = nullptr;
  HWND check = nullptr;
  HWND install = nullptr;
  HWND resultBox = nullptr;
  HWND backupList = nullptr;
  HWND refreshBackups = nullptr;
  HWND restore = nullptr;
};

struct ShellState {
  std::string exeDir;
  HWND mainWindow = nullptr;
  ShellControls controls;
  bool busy = false;
  // Set only together with keptSource, by a successful source check.
  bool sourceChecked = false;
  std::optional<SourceState> keptSource;
  // Item i of the backup list shows entry i.
  std::vector<std::string> listedBackups;
};

ShellState& shell();

// Switches the input controls off while an operation runs. The install
// button comes back only when a source check has succeeded.
void setBusy(bool busy);

}  // namespace bvl
