#include "main_windows/window_text.h"

#include "core/win_text.h"

namespace bvl {

U16::U16(std::string_view text)
    : wide_(toWide(text)), valid_(text.find('\0') == std::string_view::npos) {}

void setText(HWND window, std::string_view text) {
  SetWindowTextW(window, u16(text).c_str());
}

std::string getText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring buffer(static_cast<std::size_t>(length < 0 ? 0 : length) + 1,
                      L'\0');
  GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  // The length is an upper bound; the text ends at its first NUL.
  return fromWide(std::wstring_view(buffer.c_str()));
}

int msgBox(HWND owner, std::string_view text, std::string_view caption,
           UINT style) {
  return MessageBoxW(owner, u16(text).c_str(), u16(caption).c_str(), style);
}

}  // namespace bvl
