#include "core/text/error.h"

#include <gtest/gtest.h>

namespace bvl {
namespace {

TEST(ErrorTest, WrapRendersCauseAndKeepsIt) {
  const Error inner("JSON value가 없습니다");
  const Error outer = errorf("JSON property %s: %w", {"hth_dead", inner});
  EXPECT_EQ(outer.message(), "JSON property hth_dead: JSON value가 없습니다");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), inner.message());

  const Error twice = errorf("%s 패치 실패: %w", {"amazon", outer});
  EXPECT_EQ(twice.message(),
            "amazon 패치 실패: JSON property hth_dead: JSON value가 없습니다");
  ASSERT_NE(twice.cause(), nullptr);
  ASSERT_NE(twice.cause()->cause(), nullptr);
  EXPECT_EQ(twice.cause()->cause()->message(), "JSON value가 없습니다");
}

TEST(ErrorTest, PlainMessagesAndValueVerbsHaveNoCause) {
  const Error inner("disk full");
  const Error error = errorf("복구 실패: %v / %v", {inner, "second"});
  EXPECT_EQ(error.message(), "복구 실패: disk full / second");
  EXPECT_EQ(error.cause(), nullptr);
}

TEST(ErrorTest, FormatVerbs) {
  EXPECT_EQ(formatMessage("offset %d", {-12}), "offset -12");
  EXPECT_EQ(formatMessage("%d", {std::int64_t{1} << 40}), "1099511627776");
  EXPECT_EQ(formatMessage("First install: %v", {false}),
            "First install: false");
  EXPECT_EQ(formatMessage("100%% %s", {"text"}), "100% text");
  EXPECT_EQ(formatMessage("%s %s", {"text"}), "text %!s(MISSING)");
}

TEST(ErrorTest, QuoteEscapesLikeAProgrammerWouldRead) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"gold2", R"("gold2")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\n\r\a\b\f\v", R"("\t\n\r\a\b\f\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"빨강", "\"빨강\""},
      {"\xff\xc3", R"("\xff\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"gold\xe2\x80\x8b"
       "2",
       R"("gold\u200b2")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteText(c.input), c.expected) << c.input;
    EXPECT_EQ(formatMessage("%q", {c.input}), c.expected);
  }
}

}  // namespace
}  // namespace bvl
