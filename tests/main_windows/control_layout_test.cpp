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
  EXPECT_EQ(kept, 10);  // nine with ids, and the result box
}

// Each control, placed as createControls places it, lies whole inside the
// client area the window is sized for, at the usual DPI settings. (The old
// fixed 780-pixel window cut the restore button's right edge off.)
TEST(ControlLayoutTest, EveryControlFitsTheClientAreaAtEachDpi) {
  for (const int dpi : {96, 120, 144, 192}) {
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

}  // namespace
}  // namespace bvl
