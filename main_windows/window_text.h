// Text in and out of the window system, on the user-interface thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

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
// The button code MessageBoxW returned; only IDYES counts as yes.
int msgBox(HWND owner, std::string_view text, std::string_view caption,
           UINT style);

}  // namespace bvl
