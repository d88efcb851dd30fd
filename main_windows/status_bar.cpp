#include "main_windows/status_bar.h"

// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <optional>

#include "core/win_text.h"
#include "main_windows/shell_state.h"
#include "main_windows/window_text.h"

namespace bvl {
namespace {

// User-interface thread only.
struct StatusLine {
  std::wstring wide;
  std::wstring tipText;
  HWND tip = nullptr;
};

StatusLine& status() {
  static StatusLine kept;
  return kept;
}

TTTOOLINFOW toolFor(HWND bar) {
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = GetParent(bar);
  tool.uId = reinterpret_cast<UINT_PTR>(bar);
  return tool;
}

// The width the bar's only part gives its text: the part less its borders
// and the margin the bar draws inside them, and the size grip's corner,
// which the part runs under. None when the bar does not tell its part.
std::optional<int> textWidth(HWND bar) {
  RECT part{};
  if (!SendMessageW(bar, SB_GETRECT, 0, reinterpret_cast<LPARAM>(&part))) {
    return std::nullopt;
  }
  int borders[3]{};
  SendMessageW(bar, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
  RECT client{};
  GetClientRect(bar, &client);
  const int grip = GetSystemMetrics(SM_CXVSCROLL);
  const long right = std::min(part.right, client.right - grip);
  const long margin = 2L * borders[0] + 2L * GetSystemMetrics(SM_CXEDGE) + 6;
  return static_cast<int>(std::max(0L, right - part.left - margin));
}

// Measures with the font window draws in.
class FontMeter {
 public:
  explicit FontMeter(HWND window) : window_(window), dc_(GetDC(window)) {
    const auto font =
        reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    if (dc_ != nullptr && font != nullptr) old_ = SelectObject(dc_, font);
  }
  FontMeter(const FontMeter&) = delete;
  FontMeter& operator=(const FontMeter&) = delete;
  ~FontMeter() {
    if (dc_ == nullptr) return;
    if (old_ != nullptr) SelectObject(dc_, old_);
    ReleaseDC(window_, dc_);
  }
  int operator()(std::wstring_view text) const {
    SIZE size{};
    if (dc_ == nullptr ||
        !GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()),
                               &size)) {
      return 0;
    }
    return size.cx;
  }

 private:
  HWND window_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

void fitTo(HWND bar) {
  const StatusLine& line = status();
  const std::optional<int> width = textWidth(bar);
  const FontMeter meter(bar);
  const std::wstring shown =
      width ? shortenedToWidth(line.wide, std::cref(meter), *width) : line.wide;
  // A status bar takes its window text as its first part's.
  SetWindowTextW(bar, shown.c_str());
}

// The tip's lines break at spaces only where they would grow wider than
// this; a longer run without one, as a path, is broken here too, or the tip
// would run off the screen with the rest of the line unread.
int tipWidth() { return GetSystemMetrics(SM_CXSCREEN) * 8 / 10; }

// Hands the tip the current line, with message: adding the tool or
// updating its text.
LRESULT sendTipText(HWND tip, HWND bar, UINT message) {
  StatusLine& line = status();
  const FontMeter meter(tip);
  line.tipText = wrapWideRuns(line.wide, std::cref(meter), tipWidth());
  TTTOOLINFOW tool = toolFor(bar);
  tool.lpszText = line.tipText.data();
  return SendMessageW(tip, message, 0, reinterpret_cast<LPARAM>(&tool));
}

}  // namespace

void attachStatusTip(HWND window, HWND bar) {
  const HWND tip = CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
      WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
      CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)),
      nullptr);
  if (tip == nullptr) return;
  if (!sendTipText(tip, bar, TTM_ADDTOOLW)) {
    DestroyWindow(tip);
    return;
  }
  SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, tipWidth());
  // A long line takes a while to read.
  SendMessageW(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
  status().tip = tip;
}

void showStatus(std::string_view line) {
  StatusLine& kept = status();
  kept.wide = toWide(line);
  const HWND bar = shell().controls.statusBar;
  if (bar == nullptr) return;
  fitTo(bar);
  if (kept.tip != nullptr) sendTipText(kept.tip, bar, TTM_UPDATETIPTEXTW);
}

void refitStatus() {
  if (const HWND bar = shell().controls.statusBar) fitTo(bar);
}

}  // namespace bvl
