#include "main_windows/main_window.h"

// After windows.h, which it needs.
#include <commctrl.h>

#include <array>
#include <cstddef>

#include "main_windows/backup_scan_operation.h"
#include "main_windows/control_layout.h"
#include "main_windows/folder_picker.h"
#include "main_windows/handoff.h"
#include "main_windows/install_operation.h"
#include "main_windows/keyboard.h"
#include "main_windows/remove_operation.h"
#include "main_windows/restore_operation.h"
#include "main_windows/shell_state.h"
#include "main_windows/source_check_operation.h"
#include "main_windows/status_bar.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"

namespace bvl {
namespace {

// Each row's control as created, for laying them out again.
std::array<HWND, kControls.size()> gControls{};

// The controls' font when the layout is drawn below the system's DPI.
struct LayoutFont {
  HFONT font = nullptr;
  LayoutFont() = default;
  LayoutFont(const LayoutFont&) = delete;
  LayoutFont& operator=(const LayoutFont&) = delete;
  ~LayoutFont() {
    if (font != nullptr) DeleteObject(font);
  }
};
LayoutFont gLayoutFont;

void placeControl(HWND control, const ControlRow& row, int dpi) {
  SetWindowPos(control, nullptr, scaleToDpi(row.x, dpi), scaleToDpi(row.y, dpi),
               scaleToDpi(row.width, dpi), scaleToDpi(row.height, dpi),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The dialog font scaled from dpi to layoutDpi, as the controls are; the
// stock font where it cannot be made.
HFONT fontFor(int layoutDpi, int dpi) {
  const auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LOGFONTW logFont{};
  if (layoutDpi == dpi || GetObjectW(stock, sizeof logFont, &logFont) == 0) {
    return stock;
  }
  logFont.lfHeight = MulDiv(logFont.lfHeight, layoutDpi, dpi);
  const HFONT scaled = CreateFontIndirectW(&logFont);
  if (scaled == nullptr) return stock;
  if (gLayoutFont.font != nullptr) DeleteObject(gLayoutFont.font);
  gLayoutFont.font = scaled;
  return scaled;
}

void runCommand(HWND window, int id) {
  switch (id) {
    case idBrowse: {
      const ModalScope modal;
      if (auto folder = pickFolder(window)) {
        setText(shell().controls.targetEdit, *folder);
      }
      break;
    }
    case idCheck:
      startSourceCheck();
      break;
    case idInstall:
      startInstallFromUI();
      break;
    case idRefreshBackups:
      startBackupScan();
      break;
    case idRestore:
      startRestoreFromUI();
      break;
    case idRemove:
      startRemoveFromUI();
      break;
    default:  // the edits, the check box (it toggles itself), the list
      break;
  }
}

}  // namespace

int systemDpi() {
  const HDC screen = GetDC(nullptr);
  if (screen == nullptr) return USER_DEFAULT_SCREEN_DPI;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

bool registerWindowClass(HINSTANCE module, HCURSOR cursor) {
  WNDCLASSEXW windowClass{};
  static_assert(sizeof windowClass == 80);
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = wndProc;
  windowClass.hInstance = module;
  windowClass.hCursor = cursor;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kWindowClassName;
  return RegisterClassExW(&windowClass) != 0;
}

SIZE outerSizeFor(SIZE client, int dpi) {
  RECT rect{0, 0, client.cx, client.cy};
  // Windows 10 and later give the frame at any DPI; before, the system's
  // DPI is the only one and the plain call answers for it.
  using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi =
      reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  const bool adjusted =
      adjustForDpi != nullptr
          ? adjustForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0,
                         static_cast<UINT>(dpi)) != FALSE
          : AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0) != FALSE;
  if (!adjusted) return client;
  return {rect.right - rect.left, rect.bottom - rect.top};
}

HWND createMainWindow(HINSTANCE module, int dpi) {
  const ClientSize client = clientSizeFor(dpi);
  const SIZE outer = outerSizeFor({client.width, client.height}, dpi);
  return CreateWindowExW(0, kWindowClassName, u16(text::kWindowTitle).c_str(),
                         WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         outer.cx, outer.cy, nullptr, nullptr, module, nullptr);
}

void createControls(HWND window, HINSTANCE module, int dpi) {
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  ShellControls& kept = shell().controls;
  for (const ControlRow& row : kControls) {
    const HWND control = CreateWindowExW(
        row.exStyle, row.className, u16(row.text).c_str(), row.style,
        scaleToDpi(row.x, dpi), scaleToDpi(row.y, dpi),
        scaleToDpi(row.width, dpi), scaleToDpi(row.height, dpi), window,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(row.id)), module, nullptr);
    if (control != nullptr) SendMessageW(control, WM_SETFONT, font, TRUE);
    gControls[static_cast<std::size_t>(&row - kControls.data())] = control;
    if (row.handle != nullptr) kept.*row.handle = control;
    // Usable only after a successful source check.
    if (row.id == idInstall && control != nullptr) {
      EnableWindow(control, FALSE);
    }
  }
}

void createStatusBar(HWND window, HINSTANCE module) {
  const HWND bar = CreateWindowExW(
      0, STATUSCLASSNAMEW, u16(text::kStatePending).c_str(),
      WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(idStatusBar)), module,
      nullptr);
  if (bar == nullptr) return;
  shell().controls.statusBar = bar;
  SendMessageW(bar, WM_SETFONT,
               reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
               TRUE);
  // Takes the height of its new font and its place at the bottom.
  SendMessageW(bar, WM_SIZE, 0, 0);
  attachStatusTip(window, bar);
  showStatus(text::kStatePending);
  RECT barRect{};
  RECT outer{};
  if (!GetWindowRect(bar, &barRect) || !GetWindowRect(window, &outer)) return;
  SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left,
               outer.bottom - outer.top + (barRect.bottom - barRect.top),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void fitToWorkArea(HWND window, int dpi) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT outer{};
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST),
                       &monitor) ||
      !GetWindowRect(window, &outer)) {
    return;
  }
  const RECT& work = monitor.rcWork;
  // The frame and the bar keep their sizes; the controls get what is left.
  RECT barRect{};
  const HWND bar = shell().controls.statusBar;
  int barHeight = bar != nullptr && GetWindowRect(bar, &barRect)
                      ? barRect.bottom - barRect.top
                      : 0;
  const SIZE frame = outerSizeFor({0, 0}, dpi);
  const int layoutDpi =
      layoutDpiFor(dpi, {work.right - work.left - frame.cx,
                         work.bottom - work.top - frame.cy - barHeight});
  if (layoutDpi != dpi) {
    const auto font = reinterpret_cast<WPARAM>(fontFor(layoutDpi, dpi));
    for (std::size_t i = 0; i < kControls.size(); ++i) {
      if (gControls[i] == nullptr) continue;
      placeControl(gControls[i], kControls[i], layoutDpi);
      SendMessageW(gControls[i], WM_SETFONT, font, TRUE);
    }
    // The bar speaks in the controls' font; smaller, it only frees room.
    if (bar != nullptr) {
      SendMessageW(bar, WM_SETFONT, font, TRUE);
      SendMessageW(bar, WM_SIZE, 0, 0);
      if (GetWindowRect(bar, &barRect)) {
        barHeight = barRect.bottom - barRect.top;
      }
    }
  }
  const ClientSize client = clientSizeFor(layoutDpi);
  const SIZE size = outerSizeFor({client.width, client.height}, dpi);
  const RECT fitted = fittedInto({outer.left, outer.top, outer.left + size.cx,
                                  outer.top + size.cy + barHeight},
                                 work);
  SetWindowPos(window, nullptr, fitted.left, fitted.top,
               fitted.right - fitted.left, fitted.bottom - fitted.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam,
                         LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE: {
      // An open box is answered first; the close box cannot be reached
      // under it anyway.
      if (modalOpen()) return 0;
      const Operation running = shell().running;
      // An install, a restore or a removal may be in the middle of writing.
      if (running == Operation::Install || running == Operation::Restore ||
          running == Operation::Remove) {
        msgBox(window, text::kBusyOnClose, text::kWindowTitle, kBoxInformation);
        return 0;
      }
      // A check or a scan only reads: left at its next chunk, its result
      // goes unread.
      if (running != Operation::None) stopReadOnlyWork();
      break;
    }
    case WM_ACTIVATE:
      // Not the default, which would give the focus to the window itself.
      windowActivated(window, wParam);
      return 0;
    case WM_COMMAND:
      // The status bar follows the inputs whatever runs: reading only looks.
      targetInputNotified(LOWORD(wParam), HIWORD(wParam));
      // Only plain commands (notification code 0), none while busy and none
      // under an open box: keyboard or posted commands reach here even for
      // disabled buttons and through a box's own message loop.
      if (HIWORD(wParam) == 0 && !shell().busy && !modalOpen()) {
        runCommand(window, LOWORD(wParam));
      }
      return 0;
    case msgSourceCheckDone:
      finishSourceCheck();
      return 0;
    case msgInstallDone:
      finishInstall();
      return 0;
    case msgBackupScanDone:
      finishBackupScan();
      return 0;
    case msgRestoreDone:
      finishRestore();
      return 0;
    case msgRemoveDone:
      finishRemove();
      return 0;
    case msgConfirm:
      handleConfirm();
      return 0;
    case msgTargetStateDone:
      finishTargetState();
      return 0;
    case WM_TIMER:
      if (wParam != kStateTimer) break;
      targetInputSettled();
      return 0;
    case WM_SIZE:
      // Only the status bar follows the window's size; the controls keep
      // their places.
      if (const HWND bar = shell().controls.statusBar) {
        SendMessageW(bar, WM_SIZE, 0, 0);
        refitStatus();
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace bvl
