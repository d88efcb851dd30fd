// The main window's controls, in creation order, in pixels at 96 DPI,
// and the client area they need; scaled by the system DPI when created, or
// by a lower one where the work area is too small for that. The status bar
// comes after them and below that area.
#pragma once

#include <windows.h>

#include <array>
#include <string_view>
#include <utility>

#include "main_windows/shell_state.h"
#include "main_windows/ui_text.h"

namespace bvl {

inline constexpr int idTargetEdit = 1001;
inline constexpr int idBrowse = 1002;
inline constexpr int idFirstInstall = 1003;
inline constexpr int idPillarEdit = 1004;
inline constexpr int idCheck = 1005;
inline constexpr int idInstall = 1006;
inline constexpr int idBackupList = 1007;
inline constexpr int idRefreshBackups = 1008;
inline constexpr int idRestore = 1009;
inline constexpr int idStatusBar = 1010;
inline constexpr int idRemove = 1011;

inline constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE;
// An ampersand in the text shows as itself.
inline constexpr DWORD kPlainLabelStyle = kLabelStyle | SS_NOPREFIX;
inline constexpr DWORD kEditStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
inline constexpr DWORD kButtonStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
inline constexpr DWORD kCheckBoxStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
// Unsorted, so item i is listed backup i.
inline constexpr DWORD kBackupListStyle =
    WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
static_assert(kLabelStyle == 0x50000000 && kPlainLabelStyle == 0x50000080 &&
              kEditStyle == 0x50010080 && kButtonStyle == 0x50010000 &&
              kCheckBoxStyle == 0x50010003 && kBackupListStyle == 0x50210003);

struct ControlRow {
  const wchar_t* className;
  std::string_view text;
  DWORD style;
  DWORD exStyle;
  int x, y, width, height;
  int id;  // 0 for labels and the result box
  // Where the program keeps the handle, or null when it never needs it.
  HWND ShellControls::*handle;
};

inline constexpr std::array<ControlRow, 21> kControls{{
    {L"STATIC", text::kSourceLabel, kPlainLabelStyle, 0, 20, 18, 720, 22, 0,
     nullptr},
    {L"STATIC", text::kTargetLabel, kLabelStyle, 0, 20, 53, 80, 22, 0, nullptr},
    {L"EDIT", "", kEditStyle, WS_EX_CLIENTEDGE, 105, 48, 530, 25, idTargetEdit,
     &ShellControls::targetEdit},
    {L"BUTTON", text::kBrowseButton, kButtonStyle, 0, 645, 47, 95, 28, idBrowse,
     &ShellControls::browse},
    {L"BUTTON", text::kFirstInstallCheckBox, kCheckBoxStyle, 0, 105, 82, 170,
     25, idFirstInstall, &ShellControls::firstInstall},
    {L"STATIC", text::kPillarLabel, kLabelStyle, 0, 20, 124, 130, 22, 0,
     nullptr},
    {L"EDIT", text::kDefaultPillarCode, kEditStyle, WS_EX_CLIENTEDGE, 155, 119,
     140, 25, idPillarEdit, &ShellControls::pillarEdit},
    {L"STATIC", text::kColoursLabel, kPlainLabelStyle, 0, 20, 156, 720, 20, 0,
     nullptr},
    {L"STATIC", text::kVariantsLabel, kPlainLabelStyle, 0, 20, 178, 720, 20, 0,
     nullptr},
    {L"BUTTON", text::kCheckButton, kButtonStyle, 0, 105, 218, 100, 30, idCheck,
     &ShellControls::check},
    {L"BUTTON", text::kInstallButton, kButtonStyle, 0, 215, 218, 100, 30,
     idInstall, &ShellControls::install},
    {L"STATIC", text::kCheckHint, kPlainLabelStyle, 0, 330, 224, 410, 20, 0,
     nullptr},
    {L"STATIC", text::kResultLabel, kLabelStyle, 0, 20, 272, 100, 22, 0,
     nullptr},
    {L"STATIC", text::kResultInitial, kPlainLabelStyle, WS_EX_CLIENTEDGE, 20,
     298, 720, 96, 0, &ShellControls::resultBox},
    {L"STATIC", text::kBackupListLabel, kLabelStyle, 0, 20, 420, 100, 22, 0,
     nullptr},
    {L"COMBOBOX", "", kBackupListStyle, 0, 20, 446, 510, 180, idBackupList,
     &ShellControls::backupList},
    {L"BUTTON", text::kRefreshBackupsButton, kButtonStyle, 0, 540, 444, 120, 30,
     idRefreshBackups, &ShellControls::refreshBackups},
    {L"BUTTON", text::kRestoreButton, kButtonStyle, 0, 665, 444, 110, 30,
     idRestore, &ShellControls::restore},
    {L"STATIC", text::kRestoreNote, kPlainLabelStyle, 0, 20, 490, 720, 22, 0,
     nullptr},
    {L"STATIC", text::kBackupKeepNote, kPlainLabelStyle, 0, 20, 514, 720, 22, 0,
     nullptr},
    // Added after the others so that their order and ids stay; it sits on
    // the first-install row, under the browse button, as it works on the
    // target alone and takes no pillar.
    {L"BUTTON", text::kRemoveButton, kButtonStyle, 0, 645, 81, 95, 28, idRemove,
     &ShellControls::remove},
}};

// A length at 96 DPI in pixels at dpi, rounded to the nearest pixel (halves
// away from zero, as MulDiv does).
constexpr int scaleToDpi(int pixels, int dpi) {
  const long long scaled = static_cast<long long>(pixels) * dpi;
  return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96
                                      : -((-scaled + 48) / 96));
}

// Kept right of and below the controls as left of them.
inline constexpr int kClientMargin = 20;
// A drop-down list's row gives the height of its open list, which may reach
// past the window; closed, it is no taller than the buttons beside it.
inline constexpr int kClosedListHeight = 30;

struct ClientSize {
  int width = 0;
  int height = 0;
};

// A control's place in client pixels at dpi, as it is created; a drop-down
// list as it stands closed.
constexpr RECT scaledRect(const ControlRow& row, int dpi) {
  const bool dropDown = std::wstring_view(row.className) == L"COMBOBOX";
  const int height = dropDown && row.height > kClosedListHeight
                         ? kClosedListHeight
                         : row.height;
  const int left = scaleToDpi(row.x, dpi);
  const int top = scaleToDpi(row.y, dpi);
  return {left, top, left + scaleToDpi(row.width, dpi),
          top + scaleToDpi(height, dpi)};
}

// The client area the controls need at dpi, the status bar's aside: the
// furthest scaled edges plus the margin. Taken from the scaled places, so
// that rounding can never cut a control off by a pixel.
constexpr ClientSize clientSizeFor(int dpi) {
  long right = 0;
  long bottom = 0;
  for (const ControlRow& row : kControls) {
    const RECT rect = scaledRect(row, dpi);
    right = rect.right > right ? rect.right : right;
    bottom = rect.bottom > bottom ? rect.bottom : bottom;
  }
  const int margin = scaleToDpi(kClientMargin, dpi);
  return {static_cast<int>(right) + margin, static_cast<int>(bottom) + margin};
}

// Below this the dialog font is too small to read; a work area too small
// even for it gets a window cut to its size.
inline constexpr int kMinLayoutDpi = 48;

// The DPI the controls are laid out at when the client area can be at most
// room: dpi itself where its layout fits, otherwise the highest lower DPI
// whose layout does, so that every control stays whole, but not below
// kMinLayoutDpi. The layout only grows with the DPI, so the first that fits
// going down is the highest.
constexpr int layoutDpiFor(int dpi, ClientSize room) {
  int layout = dpi;
  while (layout > kMinLayoutDpi) {
    const ClientSize needed = clientSizeFor(layout);
    if (needed.width <= room.width && needed.height <= room.height) break;
    --layout;
  }
  return layout;
}

// rect moved as little as possible to lie within area, and cut to area's
// size where it is bigger.
constexpr RECT fittedInto(RECT rect, RECT area) {
  const auto fit = [](long start, long length, long low, long high) {
    const long room = high - low;
    if (length > room) length = room;
    if (start + length > high) start = high - length;
    if (start < low) start = low;
    return std::pair{start, start + length};
  };
  const auto [left, right] =
      fit(rect.left, rect.right - rect.left, area.left, area.right);
  const auto [top, bottom] =
      fit(rect.top, rect.bottom - rect.top, area.top, area.bottom);
  return {left, top, right, bottom};
}

}  // namespace bvl
