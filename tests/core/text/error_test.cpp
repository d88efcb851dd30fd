/*
 * Tests the Error type and its printf-like formatter. errorf builds an Error whose message is the
 * rendered format, and when a %w verb is given an Error, that error is also kept as the cause. The
 * causes form a chain that message(), cause() and systemCode() read. formatMessage renders the
 * same verbs to plain text and keeps nothing. Further tests cover turning the exception being
 * handled into an Error and the escaping done by quoteText and %q.
 */
#include "core/text/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace bvl {
namespace {

TEST(ErrorTest, WrapRendersCauseAndKeepsIt) {
  const Error inner("JSON value가 없습니다");
  // The rendered message embeds the cause's text, while cause() separately points to an Error
  // holding it; wrapping again gives a chain two levels deep.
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
  // %v renders an Error by its message only and does not make it the cause, even when it is the
  // first Error argument.
  const Error error = errorf("복구 실패: %v / %v", {inner, "second"});
  EXPECT_EQ(error.message(), "복구 실패: disk full / second");
  EXPECT_EQ(error.cause(), nullptr);
}

TEST(ErrorTest, FormatVerbs) {
  EXPECT_EQ(formatMessage("offset %d", {-12}), "offset -12");
  // %d takes 64-bit values: 1 << 40 prints in full as 1099511627776.
  EXPECT_EQ(formatMessage("%d", {std::int64_t{1} << 40}), "1099511627776");
  EXPECT_EQ(formatMessage("First install: %v", {false}),
            "First install: false");
  EXPECT_EQ(formatMessage("100%% %s", {"text"}), "100% text");
  // A verb with no argument left renders as "%!s(MISSING)" instead of failing, so a short argument
  // list still yields a message.
  EXPECT_EQ(formatMessage("%s %s", {"text"}), "text %!s(MISSING)");
  EXPECT_EQ(formatMessage("%v %v", {true, 7}), "true 7");
  // A lone % at the end is text, not a verb reading past the end.
  EXPECT_EQ(formatMessage("100%", {"unused"}), "100%");
  // %q also takes an Error and quotes its message, escaping the embedded quote.
  EXPECT_EQ(formatMessage("%q", {Error("a\"b")}), R"("a\"b")");
}

// Only the first %w given an error wraps it; a %w given text renders it and
// wraps nothing, and formatMessage renders %w without keeping anything.
TEST(ErrorTest, OnlyTheFirstErrorGivenToWIsTheCause) {
  const Error first("first");
  const Error second("second");
  // Both errors are rendered into the text, but only the first becomes cause(); the second is kept
  // as text alone.
  const Error both = errorf("%w, %w", {first, second});
  EXPECT_EQ(both.message(), "first, second");
  ASSERT_NE(both.cause(), nullptr);
  EXPECT_EQ(both.cause()->message(), "first");

  const Error text = errorf("%w", {"plain"});
  EXPECT_EQ(text.message(), "plain");
  EXPECT_EQ(text.cause(), nullptr);
  // A %w given text does not use up the wrapping, so a later %w with an Error still becomes the
  // cause.
  const Error afterText = errorf("%w %w", {"plain", second});
  ASSERT_NE(afterText.cause(), nullptr);
  EXPECT_EQ(afterText.cause()->message(), "second");

  EXPECT_EQ(formatMessage("x: %w", {first}), "x: first");
}

// The code of the nearest error down the chain that has one.
TEST(ErrorTest, SystemCodeComesFromTheNearestCauseWithOne) {
  const Error plain("plain");
  const Error denied("denied", 5);
  // systemCode is 0 when no error in the chain carries a code; the 5 on the innermost error is
  // passed up through two wraps.
  EXPECT_EQ(plain.systemCode(), 0u);
  EXPECT_EQ(denied.systemCode(), 5u);
  const Error wrapped = errorf("open: %w", {denied});
  EXPECT_EQ(wrapped.systemCode(), 5u);
  EXPECT_EQ(errorf("again: %w", {wrapped}).systemCode(), 5u);
  // Wrapping an error that has no code still yields 0.
  EXPECT_EQ(errorf("plain: %w", {plain}).systemCode(), 0u);
}

TEST(ErrorTest, CurrentExceptionKeepsWhatItSays) {
  // The lambda throws whatever it is given so that currentExceptionError runs inside a live catch
  // block, which is where it reads the exception being handled.
  const auto caught = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return currentExceptionError().message();
    }
  };
  EXPECT_EQ(caught(std::runtime_error("disk gone")),
            "작업 중 예외가 발생했습니다: disk gone");
  // A thrown value that is not a std::exception, here an int, is reported with the text "unknown".
  EXPECT_EQ(caught(42), "작업 중 예외가 발생했습니다: unknown");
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
      // Past the basic plane: a language tag and a private use character.
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases) {
    // quoteText and the %q verb must give the same result for every input.
    EXPECT_EQ(quoteText(c.input), c.expected) << c.input;
    EXPECT_EQ(formatMessage("%q", {c.input}), c.expected);
  }
}

}  // namespace
}  // namespace bvl
