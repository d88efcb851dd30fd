#include "main_windows/control_layout.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bvl
