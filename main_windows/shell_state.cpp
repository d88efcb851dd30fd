#include "main_windows/shell_state.h"

namespace bvl {

ShellState& shell() {
  static ShellState state;
  return state;
}

void setBusy(bool busy) {
  ShellState& state = shell();
  state.busy = busy;
  const ShellControls& c = state.controls;
  for (HWND control : {c.targetEdit, c.browse, c.firstInstall, c.pillarEdit,
                       c.check, c.backupList, c.refreshBackups, c.restore}) {
    if (control != nullptr) EnableWindow(control, busy ? FALSE : TRUE);
  }
  if (c.install != nullptr) {
    EnableWindow(c.install, !busy && state.sourceChecked ? TRUE : FALSE);
  }
}

}  // namespace bvl
