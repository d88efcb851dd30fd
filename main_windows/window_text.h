// Text in and out of the window system, on the user-interface thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "main_windows/shown_text.h"

namespace bvl {

// A NUL-terminated UTF-16 copy of a UTF-8 text, for one call into the
// window system. A text that holds a NUL cannot be passed whole, so it
// becomes a null pointer, which the system takes as no text.
class U16 {
 public:
  explicit U16(std::string_view text);
  const wchar_t* c_str() const { return valid_ ? wide_.c_str() : nullptr; }

 private:
  std::wstring wide_;
  bool valid_;
};

inline U16 u16(std::string_view text) { return U16(text); }

// The three message-box styles the tool uses.
inline constexpr UINT kBoxError = MB_OK | MB_ICONERROR;
inline constexpr UINT kBoxQuestion = MB_YESNO | MB_ICONQUESTION;
inline constexpr UINT kBoxInformation = MB_OK | MB_ICONINFORMATION;
static_assert(kBoxError == 16 && kBoxQuestion == 36 && kBoxInformation == 64);

void setText(HWND window, std::string_view text);
// The control's text as typed, not trimmed.
std::string getText(HWND window);

// Puts a line break into every run of text without white space where the
// run would grow wider than maxWidth, as width measures it. Wine's box grows
// as wide as its widest unbroken run, past the screen if need be.
std::wstring wrapWideRuns(std::wstring_view text,
                          const std::function<int(std::wstring_view)>& width,
                          int maxWidth);

// text whole when width gives it at most maxWidth; otherwise as much of its
// start and its end as fit around "…" between them, the end kept at least
// as long as the start, a surrogate pair never split; only "…" when
// nothing more fits.
std::wstring shortenedToWidth(
    std::wstring_view text, const std::function<int(std::wstring_view)>& width,
    int maxWidth);

// The button code MessageBoxW returned; only IDYES counts as yes. The text
// is shortened and its long runs broken so that the box fits the screen.
int msgBox(HWND owner, std::string_view text, std::string_view caption,
           UINT style);

// Marks a modal loop of the window's own (a message box, the folder picker)
// for as long as it lives. Messages still reach the window meanwhile, and
// no command may start anything under an open box.
class ModalScope {
 public:
  ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;
  ~ModalScope();
};
bool modalOpen();

}  // namespace bvl
