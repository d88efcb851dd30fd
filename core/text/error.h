// Errors as values: every fallible operation returns Result<T>; the first
// problem ends it. Wrapping keeps the cause and renders it in place of %w.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace bvl {

class Error;

// One argument of a message template. Templates use %s (text), %d (integer),
// %v (text, integer, flag as true/false, or an error's message), %q (text in
// double quotes with backslash escapes) and %w (the wrapped cause). %% is a
// literal percent sign.
class FormatArg {
 public:
  enum class Kind { Text, Integer, Flag, Cause };

  FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::Text), text_(text) {}
  FormatArg(bool flag) : kind_(Kind::Flag), integer_(flag ? 1 : 0) {}
  FormatArg(int value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(long value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(long long value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(unsigned value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(const Error& cause) : kind_(Kind::Cause), cause_(&cause) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t integer() const { return integer_; }
  const Error& cause() const { return *cause_; }

 private:
  Kind kind_;
  std::string_view text_;
  std::int64_t integer_ = 0;
  const Error* cause_ = nullptr;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // A system error: the message in the platform's wording and its code
  // (a Win32 error code), so callers can tell "does not exist" apart.
  Error(std::string message, std::uint32_t systemCode)
      : message_(std::move(message)), systemCode_(systemCode) {}

  // The rendered text, cause included.
  const std::string& message() const { return message_; }
  // The error given to %w, or null for a plain message.
  const Error* cause() const { return cause_.get(); }
  // The system error code of this error or, failing that, of the first
  // error down its chain of causes that has one; 0 when none has.
  std::uint32_t systemCode() const;

  friend Error errorf(std::string_view format,
                      std::initializer_list<FormatArg> args);

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::uint32_t systemCode_ = 0;
};

// [[nodiscard]] so that a dropped error fails the build; a call whose error
// may be ignored says so with a cast to void.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result(const std::expected<T, Error>& other)
      : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other)
      : std::expected<T, Error>(std::move(other)) {}
};

// Renders a message template; a %w argument becomes the error's cause.
Error errorf(std::string_view format, std::initializer_list<FormatArg> args);

// The same rendering for texts that are not errors (result box, logs).
std::string formatMessage(std::string_view format,
                          std::initializer_list<FormatArg> args);

// Double-quoted text with backslash escapes, as %q renders it: printable
// characters stay as they are, others become \a \b \f \n \r \t \v, \xHH for
// bytes that are not UTF-8, \uHHHH or \UHHHHHHHH for other code points.
std::string quoteText(std::string_view text);

// The text of an exception that ended an operation, with its what().
inline constexpr std::string_view kExceptionMessage =
    "작업 중 예외가 발생했습니다: %s";

// Called inside a catch block: the exception being handled as an error, so
// that it ends its operation like any other failure.
Error currentExceptionError();

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace bvl
