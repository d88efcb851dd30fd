// The tool's real window on the display scripts/ui-env.sh gives it
// (BVL_UI_DPI, BVL_UI_DESKTOP, BVL_UI_TASKBAR): it lies inside the work area
// of its monitor, every control whole inside the client area, the status
// bar included, laid out as the 96-DPI table scaled to one DPI: the
// system's wherever that fits, a lower one only where it does not.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "main_windows/control_layout.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui/ui_fixture.h"

namespace bvl::ui {
namespace {

constexpr std::string_view kNoBackups = "백업 목록 새로고침 완료: 0개";

int envNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

SIZE desktopSize() {
  SIZE size{1000, 720};
  if (const char* value = std::getenv("BVL_UI_DESKTOP")) {
    std::sscanf(value, "%ldx%ld", &size.cx, &size.cy);
  }
  return size;
}

std::string describe(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " - " +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

bool inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top &&
         inner.right <= outer.right && inner.bottom <= outer.bottom;
}

bool overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

bool sameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right &&
         a.bottom == b.bottom;
}

RECT screenRectOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// The controls as created, the status bar last: the system keeps siblings
// in creation order or in its reverse.
std::vector<HWND> controlsOf(HWND main) {
  std::vector<HWND> found;
  for (HWND child = GetWindow(main, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    found.push_back(child);
  }
  if (!found.empty() && GetDlgCtrlID(found.front()) != 0) {
    std::reverse(found.begin(), found.end());
  }
  return found;
}

// The DPI every control's place is the table's scaled to, as a client
// rectangle, a drop-down list closed; none when the places follow no one
// DPI.
std::optional<int> layoutDpiOf(const std::vector<RECT>& places, int dpi) {
  for (int layout = dpi; layout >= kMinLayoutDpi; --layout) {
    bool all = true;
    for (std::size_t i = 0; i < kControls.size() && all; ++i) {
      const RECT expected = scaledRect(kControls[i], layout);
      const RECT& real = places[i];
      all = real.left == expected.left && real.top == expected.top &&
            real.right == expected.right &&
            (std::wstring_view(kControls[i].className) == L"COMBOBOX" ||
             real.bottom == expected.bottom);
    }
    if (all) return layout;
  }
  return std::nullopt;
}

TEST(LayoutTest, WindowLiesInTheWorkAreaWithEveryControlWholeAndApart) {
  // Real pixels, as the tool sees them, not ones scaled for an old program.
  SetProcessDPIAware();
  ExeFolder folder;
  ASSERT_TRUE(folder.error().empty()) << folder.error();
  RunningTool tool(folder.exePath());
  ASSERT_TRUE(tool.ok()) << tool.error();
  const ToolWindow& window = tool.window();
  ASSERT_TRUE(window.waitResultText(kNoBackups, kLongWait))
      << window.resultText();
  const HWND main = window.handle();

  // The display is the one asked for, else this proves nothing.
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(dpi, envNumber("BVL_UI_DPI", 96));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST),
                              &monitor));
  const SIZE desktop = desktopSize();
  ASSERT_TRUE(sameRect(monitor.rcMonitor, {0, 0, desktop.cx, desktop.cy}))
      << describe(monitor.rcMonitor);
  const RECT work = monitor.rcWork;
  if (envNumber("BVL_UI_TASKBAR", 0) == 1) {
    ASSERT_LT(work.bottom - work.top, desktop.cy) << describe(work);
  } else {
    ASSERT_TRUE(sameRect(work, monitor.rcMonitor)) << describe(work);
  }

  const RECT outer = screenRectOf(main);
  RECT client{};
  ASSERT_TRUE(GetClientRect(main, &client));
  std::printf(
      "window %ldx%ld, client %ldx%ld at %d DPI; work area %ldx%ld of "
      "%ldx%ld\n",
      outer.right - outer.left, outer.bottom - outer.top, client.right,
      client.bottom, dpi, work.right - work.left, work.bottom - work.top,
      desktop.cx, desktop.cy);
  EXPECT_TRUE(inside(outer, work))
      << describe(outer) << " outside the work area " << describe(work);

  std::vector<HWND> controls = controlsOf(main);
  ASSERT_EQ(controls.size(), kControls.size() + 1);
  const HWND bar = controls.back();
  controls.pop_back();
  ASSERT_EQ(GetDlgCtrlID(bar), idStatusBar);
  const auto clientRectOf = [&](HWND child) {
    RECT rect = screenRectOf(child);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  };
  const RECT barRect = clientRectOf(bar);
  EXPECT_TRUE(sameRect(barRect, {0, barRect.top, client.right, client.bottom}))
      << "status bar at " << describe(barRect) << " in a client area of "
      << client.right << "x" << client.bottom;
  EXPECT_GT(barRect.bottom - barRect.top, 0);
  EXPECT_TRUE(inside(screenRectOf(bar), work));

  std::vector<RECT> places;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE("control " + std::to_string(i + 1));
    const RECT place = clientRectOf(controls[i]);
    places.push_back(place);
    EXPECT_TRUE(inside(place, {0, 0, client.right, barRect.top}))
        << describe(place) << " above a bar at " << barRect.top;
    EXPECT_TRUE(inside(screenRectOf(controls[i]), work));
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    for (std::size_t j = i + 1; j < places.size(); ++j) {
      if (overlap(scaledRect(kControls[i], 96), scaledRect(kControls[j], 96))) {
        continue;
      }
      EXPECT_FALSE(overlap(places[i], places[j]))
          << "controls " << i + 1 << " and " << j + 1
          << " overlap: " << describe(places[i]) << " and "
          << describe(places[j]);
    }
  }

  // One DPI for the whole layout: the system's where the window fits at
  // it, otherwise the highest that fits, and the client area sized for it.
  const std::optional<int> layout = layoutDpiOf(places, dpi);
  ASSERT_TRUE(layout.has_value()) << "the controls follow no one DPI";
  std::printf("controls laid out at %d DPI\n", *layout);
  const SIZE frame{(outer.right - outer.left) - client.right,
                   (outer.bottom - outer.top) - client.bottom};
  const int barHeight = barRect.bottom - barRect.top;
  const auto fitsAt = [&](int at) {
    const ClientSize needed = clientSizeFor(at);
    return needed.width + frame.cx <= work.right - work.left &&
           needed.height + barHeight + frame.cy <= work.bottom - work.top;
  };
  if (fitsAt(dpi)) {
    EXPECT_EQ(*layout, dpi);
  } else {
    EXPECT_LT(*layout, dpi);
    EXPECT_FALSE(fitsAt(*layout + 1));
  }
  EXPECT_EQ(client.right, clientSizeFor(*layout).width);
  EXPECT_EQ(client.bottom, clientSizeFor(*layout).height + barHeight);

  const std::string shot = artifactPath(
      "layout-" + std::to_string(dpi) + "dpi-" + std::to_string(desktop.cx) +
      "x" + std::to_string(desktop.cy) + ".png");
  if (!shot.empty() && test::underWine()) {
    EXPECT_TRUE(screenshot(shot, main)) << "no screenshot " << shot;
  }
  const auto code = tool.close();
  ASSERT_TRUE(code.has_value()) << "the tool did not end on close";
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace bvl::ui
