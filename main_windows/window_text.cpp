#include "main_windows/window_text.h"

#include "core/win_text.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

// Touched only on the user-interface thread.
int gModalDepth = 0;

bool endsRun(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Widths in the font the system's boxes use, on the screen.
class MessageFontMeter {
 public:
  MessageFontMeter() : screen_(GetDC(nullptr)) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (screen_ != nullptr &&
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics,
                              0)) {
      font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (font_ != nullptr) previous_ = SelectObject(screen_, font_);
  }
  MessageFontMeter(const MessageFontMeter&) = delete;
  MessageFontMeter& operator=(const MessageFontMeter&) = delete;
  ~MessageFontMeter() {
    if (previous_ != nullptr) SelectObject(screen_, previous_);
    if (font_ != nullptr) DeleteObject(font_);
    if (screen_ != nullptr) ReleaseDC(nullptr, screen_);
  }

  // 0 when it cannot be measured: nothing is broken then.
  int operator()(std::wstring_view text) const {
    SIZE size{};
    if (font_ == nullptr ||
        !GetTextExtentPoint32W(screen_, text.data(),
                               static_cast<int>(text.size()), &size)) {
      return 0;
    }
    return size.cx;
  }

 private:
  HDC screen_;
  HFONT font_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace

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

std::wstring wrapWideRuns(std::wstring_view text,
                          const std::function<int(std::wstring_view)>& width,
                          int maxWidth) {
  std::wstring out;
  std::size_t run = 0;  // where the current run starts in out
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t units = IS_HIGH_SURROGATE(text[i]) &&
                                      i + 1 < text.size() &&
                                      IS_LOW_SURROGATE(text[i + 1])
                                  ? 2
                                  : 1;
    const std::wstring_view next = text.substr(i, units);
    i += units;
    if (endsRun(next.front())) {
      out += next;
      run = out.size();
      continue;
    }
    if (out.size() > run &&
        width(std::wstring(out.substr(run)) + std::wstring(next)) > maxWidth) {
      out += L'\n';
      run = out.size();
    }
    out += next;
  }
  return out;
}

std::wstring shortenedToWidth(
    std::wstring_view text, const std::function<int(std::wstring_view)>& width,
    int maxWidth) {
  if (width(text) <= maxWidth) return std::wstring(text);
  constexpr std::wstring_view kEllipsis = L"\u2026";
  // The text around the ellipsis when kept characters (UTF-16 units) stay,
  // the end getting the odd one.
  const auto around = [&](std::size_t kept) {
    std::size_t head = kept / 2;
    std::size_t tail = text.size() - (kept - head);
    if (head > 0 && IS_HIGH_SURROGATE(text[head - 1])) --head;
    if (tail < text.size() && IS_LOW_SURROGATE(text[tail])) ++tail;
    std::wstring shown(text.substr(0, head));
    shown += kEllipsis;
    shown += text.substr(tail);
    return shown;
  };
  // Wider the more is kept, so the most that fits is found by halving.
  std::size_t fits = 0;
  std::size_t tooMany = text.size();
  while (tooMany - fits > 1) {
    const std::size_t middle = fits + (tooMany - fits) / 2;
    if (width(around(middle)) <= maxWidth) {
      fits = middle;
    } else {
      tooMany = middle;
    }
  }
  return around(fits);
}

int msgBox(HWND owner, std::string_view text, std::string_view caption,
           UINT style) {
  const ModalScope modal;
  const MessageFontMeter meter;
  // Room beside the text for the icon and the margins.
  const std::wstring shown =
      wrapWideRuns(toWide(shortenedForBox(text)), std::cref(meter),
                   GetSystemMetrics(SM_CXSCREEN) * 7 / 10);
  // A text that holds a NUL is no text, as for u16.
  const bool whole = text.find('\0') == std::string_view::npos;
  return MessageBoxW(owner, whole ? shown.c_str() : nullptr,
                     u16(caption).c_str(), style);
}

ModalScope::ModalScope() { ++gModalDepth; }

ModalScope::~ModalScope() { --gModalDepth; }

bool modalOpen() { return gModalDepth > 0; }

}  // namespace bvl
