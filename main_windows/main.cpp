// The process entry: one copy per logon session, one window, one message
// loop on this thread, which is the user-interface thread for the whole run.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/fs.h"
#include "core/path_rules.h"
#include "core/text/error.h"
#include "main_console/command_run.h"
#include "main_console/console.h"
#include "main_windows/backup_scan_operation.h"
#include "main_windows/handoff.h"
#include "main_windows/instance_guard.h"
#include "main_windows/keyboard.h"
#include "main_windows/main_window.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/win32_raii.h"
#include "main_windows/worker_thread.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace bvl;

  const Result<std::string> exePath = fs::executablePath();
  if (!exePath) return 0;
  // Started with arguments, by a program that waits for it: the command
  // line's run on the handles it was given, and no window at all.
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);
    if (!args.empty()) {
      return cli::runWideCommandLine(args, absolutePath(*exePath),
                                     cli::processConsole());
    }
  }

  ShellState& state = shell();
  state.exeDir = parentPath(absolutePath(*exePath));

  // Released in reverse order on every way out: the instance mutex handle
  // first, COM last.
  const ComApartment com;
  const UniqueHandle instanceMutex = acquireInstallerMutex();
  if (!instanceMutex) return 0;

  // Registers the version 6 control classes the manifest asks for, and the
  // status bar's.
  const INITCOMMONCONTROLSEX commonControls{
      sizeof commonControls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&commonControls);

  const HINSTANCE module = GetModuleHandleW(nullptr);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  if (!registerWindowClass(module, arrow)) return 0;
  const int dpi = systemDpi();
  const HWND window = createMainWindow(module, dpi);
  if (window == nullptr) return 0;
  state.mainWindow = window;
  createControls(window, module, dpi);
  createStatusBar(window, module);
  fitToWorkArea(window, dpi);
  // Where the focus starts once the window shows.
  state.focus = state.controls.targetEdit;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);

  // The tool starts busy while the backup list fills.
  startBackupScan();

  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // The dialog manager gives Tab and Shift+Tab; it translates and
    // dispatches everything else of the window's itself.
    if (!takeKey(window, message) && !IsDialogMessageW(window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    noteFocus(window);
  }
  // Whatever still runs is either read-only, or waits for an answer that
  // no one can give now, or writes and must be let finish.
  stopReadOnlyWork();
  stopTargetReadings();
  abandonConfirmRequest();
  joinWorkers();
  return 0;
}
