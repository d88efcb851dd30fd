#include "main_windows/window_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

TEST(WindowTextTest, U16CopiesTextAndRefusesEmbeddedNul) {
  EXPECT_STREQ(u16("검사 완료\r\n93").c_str(), L"검사 완료\r\n93");
  // Empty is still a text; only a NUL inside makes it none.
  ASSERT_NE(u16("").c_str(), nullptr);
  EXPECT_STREQ(u16("").c_str(), L"");
  EXPECT_EQ(u16(std::string("a\0b", 3)).c_str(), nullptr);
  EXPECT_EQ(u16(std::string(1, '\0')).c_str(), nullptr);
}

}  // namespace
}  // namespace bvl
