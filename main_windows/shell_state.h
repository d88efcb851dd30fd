// What the window shell keeps for the life of the process. Everything here
// belongs to the user-interface thread, except exeDir and mainWindow, which
// are fixed before the first worker starts and only read afterwards.
#pragma once

#include <windows.h>

#include <cstdint>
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
  HWND remove = nullptr;
  HWND statusBar = nullptr;
};

// What the status bar's reading is about.
struct StateInputs {
  std::string target;
  bool firstInstall = false;
  friend bool operator==(const StateInputs&, const StateInputs&) = default;
};

// The operation a busy period belongs to.
enum class Operation {
  None,
  SourceCheck,
  Install,
  BackupScan,
  Restore,
  Remove
};

struct ShellState {
  std::string exeDir;
  HWND mainWindow = nullptr;
  ShellControls controls;
  // Set exactly while an operation runs.
  bool busy = false;
  Operation running = Operation::None;
  // The running operation's run; each start takes a new one.
  std::uint64_t run = 0;
  // Set only together with keptSource, by a successful source check.
  bool sourceChecked = false;
  std::optional<SourceState> keptSource;
  // Item i of the backup list shows entry i.
  std::vector<std::string> listedBackups;
  // The latest reading of the target's state asked for; only its result is
  // shown. Independent of busy and run.
  std::uint64_t stateRun = 0;
  // The reading the bar shows.
  std::uint64_t stateShown = 0;
  // The inputs the status bar speaks of, shown or being read.
  std::optional<StateInputs> stateFor;
  // The target field changed and has not been read since.
  bool stateTimerSet = false;
  // The control that last held the focus, given it back after a busy
  // period (disabling it took the focus away) and on activation.
  HWND focus = nullptr;
};

ShellState& shell();

// Switches the input controls off while an operation runs. The install
// button comes back only when a source check has succeeded. The focus
// stays with the window meanwhile and comes back with the controls.
void setBusy(bool busy);

// Starts op's busy period; returns the run its worker stores under.
std::uint64_t beginOperation(Operation op);
// Ends the running operation's busy period.
void endOperation();

}  // namespace bvl
