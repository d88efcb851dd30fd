#include "main_windows/shell_state.h"

#include "main_windows/keyboard.h"

namespace bvl {

ShellState& shell() {
  static ShellState state;
  return state;
}

void setBusy(bool busy) {
  ShellState& state = shell();
  state.busy = busy;
  const ShellControls& c = state.controls;
  for (HWND control :
       {c.targetEdit, c.browse, c.firstInstall, c.pillarEdit, c.check,
        c.backupList, c.refreshBackups, c.restore, c.remove}) {
    if (control != nullptr) EnableWindow(control, busy ? FALSE : TRUE);
  }
  if (c.install != nullptr) {
    EnableWindow(c.install, !busy && state.sourceChecked ? TRUE : FALSE);
  }
  // Disabling the focused control left the focus nowhere: the window keeps
  // the keys while busy, the control gets them back afterwards. An inactive
  // window gets it back when it is activated again.
  if (state.mainWindow != nullptr && GetActiveWindow() == state.mainWindow) {
    giveFocusBack(state.mainWindow);
  }
}

std::uint64_t beginOperation(Operation op) {
  static std::uint64_t lastRun = 0;
  ShellState& state = shell();
  state.running = op;
  state.run = ++lastRun;
  setBusy(true);
  return state.run;
}

void endOperation() {
  shell().running = Operation::None;
  setBusy(false);
}

}  // namespace bvl
