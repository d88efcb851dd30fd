#include "main_windows/control_layout.h"

#include <gtest/gtest.h>

#include <string_view>

namespace bvl {
namespace {

TEST(ControlLayoutTest, ScalesLikeMulDiv) {
  struct Case {
    int pixels, dpi, expected;
  };
  const Case cases[] = {
      {780, 96, 780},   {620, 96, 620}, {0, 144, 0},
      {780, 144, 1170}, {25, 144, 38},  {95, 144, 143},  // halves go up
      {22, 120, 28},    {20, 120, 25},  {620, 192, 1240},
      {1, 72, 1},       {-3, 144, -5},  // halves away from zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixels << " at " << c.dpi);
    EXPECT_EQ(scaleToDpi(c.pixels, c.dpi), c.expected);
    EXPECT_EQ(scaleToDpi(c.pixels, c.dpi), MulDiv(c.pixels, c.dpi, 96));
  }
}

// Every control the program drives later must have its handle kept, and
// only those have ids.
TEST(ControlLayoutTest, KeepsTheHandleOfEveryControlWithAnId) {
  int kept = 0;
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.id);
    if (row.id != 0) {
      EXPECT_NE(row.handle, nullptr);
    }
    if (row.handle != nullptr) ++kept;
  }
  EXPECT_EQ(kept, 11);  // ten with ids, and the result box
}

// Each control, placed as createControls places it, lies whole inside the
// client area the window is sized for, at the usual DPI settings. (The old
// fixed 780-pixel window cut the restore button's right edge off.)
TEST(ControlLayoutTest, EveryControlFitsTheClientAreaAtEachDpi) {
  // Every DPI a layout may be drawn at, shrunk or not.
  for (int dpi = kMinLayoutDpi; dpi <= 240; ++dpi) {
    const ClientSize client = clientSizeFor(dpi);
    for (std::size_t i = 0; i < kControls.size(); ++i) {
      const ControlRow& row = kControls[i];
      SCOPED_TRACE(testing::Message() << "control " << i + 1 << " at " << dpi);
      const bool dropDown = std::wstring_view(row.className) == L"COMBOBOX";
      // Closed, a drop-down list is no taller than the buttons beside it;
      // its open list may leave the window.
      const int height = dropDown ? 30 : row.height;
      const int left = MulDiv(row.x, dpi, 96);
      const int top = MulDiv(row.y, dpi, 96);
      EXPECT_GE(left, 0);
      EXPECT_GE(top, 0);
      EXPECT_LE(left + MulDiv(row.width, dpi, 96), client.width);
      EXPECT_LE(top + MulDiv(height, dpi, 96), client.height);
    }
  }
  // The margin right of the restore button and below the last note.
  EXPECT_EQ(clientSizeFor(96).width, 665 + 110 + 20);
  EXPECT_EQ(clientSizeFor(96).height, 514 + 22 + 20);
}

bool overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom &&
         b.top < a.bottom;
}

// Rounding each edge on its own could make neighbours touch or cross at
// some DPI; the shrunk layouts must keep apart what 96 DPI keeps apart.
TEST(ControlLayoutTest, NoTwoControlsComeToOverlapAtAnyDpi) {
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    for (std::size_t j = i + 1; j < kControls.size(); ++j) {
      if (overlap(scaledRect(kControls[i], 96), scaledRect(kControls[j], 96))) {
        continue;
      }
      for (int dpi = kMinLayoutDpi; dpi <= 240; ++dpi) {
        SCOPED_TRACE(testing::Message() << "controls " << i + 1 << " and "
                                        << j + 1 << " at " << dpi);
        EXPECT_FALSE(overlap(scaledRect(kControls[i], dpi),
                             scaledRect(kControls[j], dpi)));
      }
    }
  }
}

bool fits(ClientSize needed, ClientSize room) {
  return needed.width <= room.width && needed.height <= room.height;
}

// The layout keeps the system's DPI wherever it fits, and otherwise takes
// the highest DPI that fits: never one that leaves a control cut, never one
// lower than needed.
TEST(ControlLayoutTest, LayoutDpiIsTheHighestThatFitsTheRoom) {
  struct Case {
    int dpi;
    ClientSize room;
  };
  const Case cases[] = {
      {96, clientSizeFor(96)},  // exactly enough
      {96, {4000, 3000}},
      {144, clientSizeFor(144)},
      {192, {4000, 3000}},
      {96, {clientSizeFor(96).width - 1, clientSizeFor(96).height}},
      {96, {clientSizeFor(96).width, clientSizeFor(96).height - 1}},
      // 1000x720 and 1920x1048 less a frame and a status bar
      {144, {984, 640}},
      {192, {980, 610}},
      {168, {1904, 980}},
      {168, {1000, 8000}},  // only the width is short
      {120, {500, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dpi << " in " << c.room.width << "x" << c.room.height);
    const int layout = layoutDpiFor(c.dpi, c.room);
    EXPECT_LE(layout, c.dpi);
    EXPECT_TRUE(fits(clientSizeFor(layout), c.room));
    if (layout < c.dpi) {
      EXPECT_FALSE(fits(clientSizeFor(layout + 1), c.room));
    }
  }
  EXPECT_EQ(layoutDpiFor(96, clientSizeFor(96)), 96);
  EXPECT_EQ(layoutDpiFor(192, clientSizeFor(192)), 192);
  EXPECT_EQ(layoutDpiFor(96, {clientSizeFor(96).width - 1, 8000}), 95);
  // Too small for any readable layout: the lowest, cut by the window.
  EXPECT_EQ(layoutDpiFor(144, {100, 80}), kMinLayoutDpi);
  EXPECT_EQ(layoutDpiFor(144, {0, 0}), kMinLayoutDpi);
}

TEST(ControlLayoutTest, WindowIsMovedAndCutIntoTheWorkArea) {
  struct Case {
    std::string_view name;
    RECT window, area, expected;
  };
  // A work area that starts right of and below the origin, as beside a
  // taskbar on the left or top, or on a second monitor.
  const RECT area{100, 40, 1100, 760};
  const Case cases[] = {
      {"inside", {200, 100, 900, 600}, area, {200, 100, 900, 600}},
      {"exactly the area", area, area, area},
      {"past the right and bottom",
       {600, 400, 1300, 900},
       area,
       {400, 260, 1100, 760}},
      {"past the left and top", {0, 0, 700, 500}, area, {100, 40, 800, 540}},
      {"wider and taller", {300, 300, 1500, 1100}, area, area},
      {"wider only", {0, 100, 1200, 300}, area, {100, 100, 1100, 300}},
      {"negative area",
       {-1800, 900, -1000, 1500},
       {-1920, 0, 0, 1040},
       {-1800, 440, -1000, 1040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RECT fitted = fittedInto(c.window, c.area);
    EXPECT_EQ(fitted.left, c.expected.left);
    EXPECT_EQ(fitted.top, c.expected.top);
    EXPECT_EQ(fitted.right, c.expected.right);
    EXPECT_EQ(fitted.bottom, c.expected.bottom);
  }
}

}  // namespace
}  // namespace bvl
