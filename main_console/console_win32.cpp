#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>

#include "core/text/ascii.h"
#include "core/win_text.h"
#include "main_console/console.h"

namespace bvl::cli {
namespace {

std::atomic<bool> gHolding{false};
std::atomic<bool> gToldHeld{false};

constexpr std::string_view kInterruptHeld =
    "파일을 쓰는 중이라 끝까지 마친 뒤에 끝납니다.\n";

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode) != 0;
}

// A console takes the text as UTF-16, whatever its code page; anything
// else gets the UTF-8 bytes.
void writeTo(DWORD which, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
    return;
  }
  if (isConsole(handle)) {
    const std::wstring wide = toWide(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const auto chunk =
          static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
      if (!WriteConsoleW(handle, wide.data() + done, chunk, &written,
                         nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const auto chunk =
        static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    if (!WriteFile(handle, text.data() + done, chunk, &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// One line typed at the console, without its line end; nothing when the
// input ended first.
std::optional<std::string> consoleLine(HANDLE input) {
  std::wstring line;
  for (;;) {
    wchar_t buffer[256];
    DWORD read = 0;
    if (!ReadConsoleW(input, buffer, 256, &read, nullptr) || read == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    line.append(buffer, read);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  return fromWide(line.substr(0, line.find_first_of(L"\r\n")));
}

constexpr std::size_t kLongestAnswer = 4096;

// One line from a pipe or a file, read byte by byte so that nothing after
// it is taken from whoever reads the input next.
std::optional<std::string> streamLine(HANDLE input) {
  std::string line;
  bool any = false;
  for (;;) {
    char c = 0;
    DWORD read = 0;
    if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) break;
    any = true;
    if (c == '\n') break;
    // A question is answered in a few characters; a stream that does not
    // end its line soon is not an answer, and is not read to its end.
    if (line.size() == kLongestAnswer) return std::string();
    line += c;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A program that writes its text with a byte order mark.
  if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  return line;
}

// Blanks around the answer are let pass; within it they make another word.
bool isYes(std::string_view answer) {
  while (!answer.empty() && ascii::isBlank(answer.front())) {
    answer.remove_prefix(1);
  }
  while (!answer.empty() && ascii::isBlank(answer.back())) {
    answer.remove_suffix(1);
  }
  std::string lowered;
  for (const char c : answer) {
    lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lowered == "y" || lowered == "yes";
}

BOOL WINAPI onInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!gHolding.load()) return FALSE;
  if (!gToldHeld.exchange(true)) writeTo(STD_ERROR_HANDLE, kInterruptHeld);
  return TRUE;
}

class ProcessConsole final : public Console {
 public:
  ProcessConsole() { SetConsoleCtrlHandler(onInterrupt, TRUE); }

  void out(std::string_view text) override { writeTo(STD_OUTPUT_HANDLE, text); }
  void err(std::string_view text) override { writeTo(STD_ERROR_HANDLE, text); }

  Answer ask(std::string_view question, bool onError) override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
      return Answer::NoInput;
    }
    std::optional<std::string> line;
    if (isConsole(input)) {
      // A console without a window is one the system made for a program
      // started with CREATE_NO_WINDOW: its input stands in for an input
      // handle the starter did not give, and nobody can type there. A
      // console in a terminal has a window, a pseudo one included.
      if (GetConsoleWindow() == nullptr) return Answer::NoInput;
      writeTo(onError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, question);
      line = consoleLine(input);
    } else {
      // A character device that is not a console is the null device, or
      // something as unable to answer.
      const DWORD type = GetFileType(input);
      if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) {
        return Answer::NoInput;
      }
      writeTo(onError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, question);
      line = streamLine(input);
    }
    // The answer typed ends its line on the console; one read from
    // elsewhere does not, so the next text starts on a line of its own.
    if (!isConsole(input)) {
      writeTo(onError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, "\n");
    }
    return line && isYes(*line) ? Answer::Yes : Answer::No;
  }

  void holdInterrupts(bool hold) override { gHolding.store(hold); }
};

}  // namespace

Console& processConsole() {
  static ProcessConsole console;
  return console;
}

}  // namespace bvl::cli
