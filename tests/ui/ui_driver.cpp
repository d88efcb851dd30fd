/*
 * Lets a test work the tool's window from outside its process. The window and its controls are
 * found by class and id and read or changed only through messages. Sends go through
 * sendWithTimeout, so a hung window ends a call instead of stalling it. Process owns the tool's
 * process handle, Dialog wraps one dialog-class box, and ToolWindow wraps the main window, with
 * most of its waits built on waitUntil polling. Screenshots run a command on the Wine host.
 * TextRecorder makes the named mapping and then hooks the window's thread so the probe can append
 * to it, and HeldMutex takes a named mutex.
 */
#include "tests/ui/ui_driver.h"

// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "core/win_text.h"
#include "tests/support/temp_folder.h"
#include "tests/ui/text_probe.h"

namespace bvl::ui {
namespace {

// Long enough for a busy Wine, short enough that a hung window does not
// stall a whole test run.
constexpr UINT kSendTimeoutMs = 5000;

// SendMessageTimeoutW gives 0 both for no answer and for a real result of 0, so answered is the
// only way to tell them apart; without it a timeout reads as 0.
LRESULT sendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        bool* answered = nullptr) {
  DWORD_PTR result = 0;
  const LRESULT ok = SendMessageTimeoutW(window, message, wParam, lParam,
                                         SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                         kSendTimeoutMs, &result);
  if (answered != nullptr) *answered = ok != 0;
  return ok != 0 ? static_cast<LRESULT>(result) : 0;
}

// EnumWindows carries the vector's address in the LPARAM, and returning TRUE keeps the enumeration
// going over every top-level window.
std::vector<HWND> topLevelWindows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// Direct children only, in the order the system keeps them.
std::vector<HWND> childWindows(HWND parent) {
  std::vector<HWND> children;
  // GW_CHILD and then GW_HWNDNEXT walk one level only, unlike EnumChildWindows, which would also
  // return grandchildren.
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

bool sameClass(HWND window, std::wstring_view name) {
  // The final TRUE ignores case. The class name is null-terminated (-1), while name is passed with
  // its size so that it need not be.
  return CompareStringOrdinal(className(window).c_str(), -1, name.data(),
                              static_cast<int>(name.size()),
                              TRUE) == CSTR_EQUAL;
}

// The X window of the shared desktop, named after the desktop that
// scripts/ui-env.sh sets up; capturing it rather than the whole screen works
// on a user's display as on Xvfb.
constexpr std::string_view kWineDesktopWindow = "Default - Wine desktop";

}  // namespace

// The loop runs only while the deadline lies ahead, so the check after it still gives a zero
// timeout one try. With timeout 0 the loop is skipped and condition() runs exactly once.
bool waitUntil(const std::function<bool()>& condition, Duration timeout,
               Duration poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

namespace {

// A send the window left unanswered (timed out, or its thread taken for
// hung while the machine is loaded) is asked again for a while: no answer
// is not an empty text.
LRESULT sendAnswered(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Stops as soon as the window answers or is gone. Otherwise it retries for up to kShortWait and
  // then returns the last result, which is 0.
  waitUntil(
      [&] {
        bool answered = false;
        result = sendWithTimeout(window, message, wParam, lParam, &answered);
        return answered || !IsWindow(window);
      },
      kShortWait);
  return result;
}

}  // namespace

// A null window gives an empty string without any send.
std::string windowText(HWND window) {
  if (window == nullptr) return {};
  // The text may change between asking its length and reading it; a read
  // that leaves room to spare is known to be whole.
  auto room =
      static_cast<std::size_t>(sendAnswered(window, WM_GETTEXTLENGTH, 0, 0)) +
      256;
  // WM_GETTEXT copies at most buffer.size() - 1 = room characters. For a length of 10, room is
  // 266, and a copy of fewer than 266 cannot have been cut. A copy of 266 may have been, so room
  // doubles to 532 and the read is repeated.
  for (;;) {
    std::wstring buffer(room + 1, L'\0');
    const auto copied = static_cast<std::size_t>(
        sendAnswered(window, WM_GETTEXT, buffer.size(),
                     reinterpret_cast<LPARAM>(buffer.data())));
    if (copied < room) {
      buffer.resize(copied);
      return fromWide(buffer);
    }
    room *= 2;
  }
}

bool setWindowText(HWND window, std::string_view text) {
  const std::wstring wide = toWide(text);
  bool answered = false;
  // The pointer is to this thread's buffer, which stays alive for the whole timed send. WM_SETTEXT
  // answers nonzero when the text was taken.
  const LRESULT result = sendWithTimeout(
      window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), &answered);
  return answered && result != 0;
}

std::wstring className(HWND window) {
  wchar_t name[256] = {};
  // A failed call returns 0, and the name is then empty rather than undefined.
  const int length = GetClassNameW(window, name, 256);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

DWORD processOf(HWND window) {
  DWORD id = 0;
  // id stays 0 when the window no longer exists.
  GetWindowThreadProcessId(window, &id);
  return id;
}

// --- Process -----------------------------------------------------------------

Process::Process(Process&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      id_(std::exchange(other.id_, 0)) {}

// The handle already held is closed before another is taken; self-assignment changes nothing.
Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Process::~Process() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

std::optional<Process> Process::start(const std::string& exePath) {
  const std::wstring exe = toWide(exePath);
  // The exe path is quoted so that blanks in it stay one argument.
  std::wstring commandLine = L"\"" + exe + L"\"";
  std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      0, nullptr, folder.empty() ? nullptr : folder.c_str(),
                      &startup, &info)) {
    return std::nullopt;
  }
  // Only the process handle is kept, so the thread handle is closed at once.
  CloseHandle(info.hThread);
  Process process;
  process.handle_ = info.hProcess;
  process.id_ = info.dwProcessId;
  return process;
}

bool Process::running() const {
  // A zero-time wait returns WAIT_TIMEOUT only while the process has not yet ended.
  return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Process::wait(Duration timeout) const {
  if (handle_ == nullptr) return std::nullopt;
  // A timeout, a failed wait or a missing handle all give nullopt; an exit code comes back only
  // from a process that has ended.
  if (WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code)) return std::nullopt;
  return code;
}

void Process::kill() {
  if (handle_ == nullptr || !running()) return;
  // The result of the bounded wait is not checked, so the process may still be ending when kill
  // returns.
  TerminateProcess(handle_, 255);
  WaitForSingleObject(handle_, 10000);
}

// --- Dialog ------------------------------------------------------------------

bool Dialog::exists() const {
  return IsWindow(window_) && IsWindowVisible(window_);
}

std::string Dialog::title() const { return windowText(window_); }

std::string Dialog::text() const {
  // GetDlgItem gives null when no child has that id, and windowText then returns an empty string.
  return windowText(GetDlgItem(window_, 0xFFFF));
}

HWND Dialog::findControl(std::wstring_view name) const {
  struct Search {
    std::wstring_view name;
    HWND found = nullptr;
  } search{name};
  // Searches all descendants. The first visible child of the class wins, and returning FALSE stops
  // the search there.
  EnumChildWindows(
      window_,
      [](HWND child, LPARAM data) -> BOOL {
        auto* state = reinterpret_cast<Search*>(data);
        if (!IsWindowVisible(child) || !sameClass(child, state->name)) {
          return TRUE;
        }
        state->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<int> Dialog::buttons() const {
  std::vector<int> ids;
  for (HWND child : childWindows(window_)) {
    // Only direct, visible Button children count, and their ids come in the system's order.
    if (sameClass(child, L"Button") && IsWindowVisible(child)) {
      ids.push_back(GetDlgCtrlID(child));
    }
  }
  return ids;
}

bool Dialog::press(int buttonId, Duration timeout) const {
  if (!IsWindow(window_)) return false;
  // The click is posted, not sent, so this thread is never blocked by the box's own loop. Success
  // means only that the box was destroyed within timeout.
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window_, buttonId)));
  return waitGone(timeout);
}

bool Dialog::waitGone(Duration timeout) const {
  return waitUntil([&] { return !IsWindow(window_); }, timeout);
}

std::vector<Dialog> findDialogs(HWND owner, DWORD processId) {
  std::vector<Dialog> dialogs;
  for (HWND window : topLevelWindows()) {
    // "#32770" is the dialog class. Invisible windows are skipped so that a box being torn down is
    // not matched.
    if (!IsWindowVisible(window) || !sameClass(window, L"#32770")) continue;
    const HWND windowOwner = GetWindow(window, GW_OWNER);
    // With an owner, only boxes owned by it match. Without one, unowned boxes match, limited to
    // processId unless that is 0.
    if (owner != nullptr
            ? windowOwner == owner
            : windowOwner == nullptr &&
                  (processId == 0 || processOf(window) == processId)) {
      dialogs.emplace_back(window);
    }
  }
  return dialogs;
}

std::optional<Dialog> waitForDialog(HWND owner, Duration timeout,
                                    DWORD processId) {
  std::optional<Dialog> found;
  waitUntil(
      [&] {
        // A box can be visible a moment before its text is set; only a
        // whole one is handed on.
        for (const Dialog& dialog : findDialogs(owner, processId)) {
          if (!dialog.text().empty() && !dialog.buttons().empty()) {
            found = dialog;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

std::optional<Dialog> waitForDialogWith(HWND owner, std::string_view needle,
                                        Duration timeout, DWORD processId) {
  std::optional<Dialog> found;
  waitUntil(
      [&] {
        for (const Dialog& dialog : findDialogs(owner, processId)) {
          // A needle found in either the title or the body is enough.
          if (dialog.text().find(needle) != std::string::npos ||
              dialog.title().find(needle) != std::string::npos) {
            found = dialog;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// --- ToolWindow -------------------------------------------------------------

std::optional<ToolWindow> ToolWindow::find(DWORD processId, Duration timeout) {
  HWND found = nullptr;
  waitUntil(
      [&] {
        for (HWND window : topLevelWindows()) {
          // The first visible window of the tool's class wins; processId 0 accepts any process.
          if (IsWindowVisible(window) && sameClass(window, kWindowClass) &&
              (processId == 0 || processOf(window) == processId)) {
            found = window;
            return true;
          }
        }
        return false;
      },
      timeout);
  if (found == nullptr) return std::nullopt;
  return ToolWindow(found);
}

bool ToolWindow::exists() const { return IsWindow(window_) != FALSE; }

std::string ToolWindow::title() const { return windowText(window_); }

// A missing id gives null. The reads then return empty or false, and the sends go unanswered.
HWND ToolWindow::control(int id) const { return GetDlgItem(window_, id); }

std::string ToolWindow::text(int id) const { return windowText(control(id)); }

bool ToolWindow::setText(int id, std::string_view text) const {
  return setWindowText(control(id), text);
}

bool ToolWindow::enabled(int id) const {
  const HWND window = control(id);
  return window != nullptr && IsWindowEnabled(window);
}

bool ToolWindow::checked(int id) const {
  // An unanswered send returns 0, which equals BST_UNCHECKED, so a hung box reads as unchecked.
  return sendWithTimeout(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ToolWindow::setChecked(int id, bool checked) const {
  // This only changes the check mark. The button is not clicked, so the tool is told of the change
  // only as far as BM_SETCHECK itself tells it.
  sendWithTimeout(control(id), BM_SETCHECK,
                  checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void ToolWindow::click(int id) const {
  // Posted, so this returns before the tool acts; callers wait on its visible outcome.
  PostMessageW(control(id), BM_CLICK, 0, 0);
}

void ToolWindow::command(int id, WORD notification) const {
  PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, notification),
               reinterpret_cast<LPARAM>(control(id)));
}

void ToolWindow::requestClose() const { PostMessageW(window_, WM_CLOSE, 0, 0); }

void ToolWindow::post(UINT message, WPARAM wParam, LPARAM lParam) const {
  PostMessageW(window_, message, wParam, lParam);
}

bool ToolWindow::drained(Duration timeout) const {
  const HWND edit = control(idPillarEdit);
  // EM_GETSEL packs start and end into one value. Only a collapsed selection yields a caret, so a
  // range or no answer reads as unknown.
  const auto caret = [&]() -> std::optional<DWORD> {
    bool answered = false;
    // The positions come back packed, with no pointer to carry across.
    const auto both =
        static_cast<DWORD>(sendWithTimeout(edit, EM_GETSEL, 0, 0, &answered));
    if (!answered || LOWORD(both) != HIWORD(both)) return std::nullopt;
    return DWORD{LOWORD(both)};
  };
  // Posted messages are handled in order, so once the marker is seen, all
  // that were posted before it have been handled too.
  const DWORD marker = caret() == DWORD{1} ? 2 : 1;
  const auto started = std::chrono::steady_clock::now();
  if (!PostMessageW(edit, EM_SETSEL, marker, marker)) return false;
  // The time spent posting comes off the budget, so the whole call stays within timeout.
  const Duration left = std::chrono::duration_cast<Duration>(
      timeout - (std::chrono::steady_clock::now() - started));
  return waitUntil([&] { return caret() == marker; }, left, 5ms);
}

HWND ToolWindow::resultBox() const {
  const auto children = childWindows(window_);
  std::vector<HWND> sunkenLabels;
  for (HWND child : children) {
    // The result box is picked by look: a Static with id 0 and a sunken edge.
    if (sameClass(child, L"Static") && GetDlgCtrlID(child) == 0 &&
        (GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) {
      sunkenLabels.push_back(child);
    }
  }
  // Exactly one such label is needed; none, or several, fall back to position.
  if (sunkenLabels.size() == 1) return sunkenLabels.front();
  // Otherwise the fourteenth control, by creation order.
  return children.size() >= 14 ? children[13] : nullptr;
}

std::string ToolWindow::resultText() const { return windowText(resultBox()); }

bool ToolWindow::waitResultText(std::string_view expected,
                                Duration timeout) const {
  return waitUntil([&] { return resultText() == expected; }, timeout);
}

bool ToolWindow::waitResultPrefix(std::string_view prefix,
                                  Duration timeout) const {
  return waitUntil([&] { return resultText().starts_with(prefix); }, timeout);
}

std::optional<std::string> ToolWindow::waitResultNot(std::string_view progress,
                                                     Duration timeout) const {
  // An empty box counts as not yet settled, just as the progress text does.
  std::string shown;
  if (!waitUntil(
          [&] {
            shown = resultText();
            return !shown.empty() && shown != progress;
          },
          timeout)) {
    return std::nullopt;
  }
  return shown;
}

std::optional<std::string> ToolWindow::runOperation(
    const std::function<void()>& start, std::string_view progress,
    Duration timeout) const {
  // The tool never reads its result box, so the mark changes nothing but
  // tells an old outcome from the new one.
  constexpr std::string_view mark = "[ui driver: waiting for the outcome]";
  // If the mark cannot be set, nothing is started at all.
  if (!setWindowText(resultBox(), mark)) return std::nullopt;
  start();
  std::string shown;
  if (!waitUntil(
          [&] {
            shown = resultText();
            // Because the mark comes between them, an outcome equal to the previous one is still
            // seen as new.
            return shown != mark && shown != progress;
          },
          timeout)) {
    return std::nullopt;
  }
  return shown;
}

std::string ToolWindow::stateText() const {
  return windowText(control(idStatusBar));
}

bool ToolWindow::waitStateText(std::string_view expected,
                               Duration timeout) const {
  return waitUntil([&] { return shownAs(stateText(), expected); }, timeout);
}

// Tells whether shown is whole with its middle replaced by the ellipsis. For whole "abcdef" and
// shown "ab…ef", head "ab" and tail "ef" total 4 < 6, and the ends match, so the answer is true.
// The strict < needs at least one character left out.
bool shownAs(std::string_view shown, std::string_view whole) {
  if (shown == whole) return true;
  constexpr std::string_view kLeftOut = "…";
  const std::size_t cut = shown.find(kLeftOut);
  if (cut == std::string_view::npos) return false;
  const std::string_view head = shown.substr(0, cut);
  const std::string_view tail = shown.substr(cut + kLeftOut.size());
  return head.size() + tail.size() < whole.size() && whole.starts_with(head) &&
         whole.ends_with(tail);
}

std::optional<std::string> ToolWindow::tipOver(int id, Duration timeout,
                                               RECT* placed) const {
  RECT rect{};
  if (!GetWindowRect(control(id), &rect)) return std::nullopt;
  const DWORD tool = processOf(window_);
  // Tooltips are top-level windows, so they are searched across the desktop and kept only when
  // visible and in the tool's process.
  const auto shownTip = [tool]() -> HWND {
    HWND tip = nullptr;
    while ((tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr)) !=
           nullptr) {
      if (processOf(tip) == tool && IsWindowVisible(tip)) return tip;
    }
    return nullptr;
  };
  // Away first, then onto the control's left third; a tip shows once the
  // mouse has rested there a moment, so it is nudged only now and then, in
  // case the first move went unseen.
  SetCursorPos(rect.left - 40, rect.top - 40);
  std::this_thread::sleep_for(100ms);
  const int x = rect.left + (rect.right - rect.left) / 3;
  const int y = (rect.top + rect.bottom) / 2;
  SetCursorPos(x, y);
  int polls = 0;
  HWND tip = nullptr;
  waitUntil(
      [&] {
        if ((tip = shownTip()) != nullptr) return true;
        // Every 20 polls, about two seconds at 100 ms, the cursor moves by one pixel. At poll 20,
        // 20/20 % 2 = 1 gives x+1; at poll 40 the result 0 puts it back on x.
        if (++polls % 20 == 0) SetCursorPos(x + (polls / 20) % 2, y);
        return false;
      },
      timeout, 100ms);
  if (tip == nullptr) return std::nullopt;
  // The tip's place is taken only after it was found visible.
  if (placed != nullptr) GetWindowRect(tip, placed);
  return windowText(tip);
}

std::vector<std::string> ToolWindow::backupItems() const {
  const HWND list = control(idBackupList);
  // An unanswered count reads 0 and gives an empty list.
  const auto count = sendWithTimeout(list, CB_GETCOUNT, 0, 0);
  std::vector<std::string> items;
  for (LRESULT i = 0; i < count; ++i) {
    const auto length = sendWithTimeout(list, CB_GETLBTEXTLEN, i, 0);
    // CB_ERR is negative; the read stops there and keeps the items it already has.
    if (length < 0) break;
    // One more unit for the terminator that CB_GETLBTEXT writes; it is cut off afterwards.
    std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
    sendWithTimeout(list, CB_GETLBTEXT, i,
                    reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length));
    items.push_back(fromWide(item));
  }
  return items;
}

int ToolWindow::backupSelection() const {
  // Gives CB_ERR when nothing is selected, and 0 when the box does not answer.
  return static_cast<int>(
      sendWithTimeout(control(idBackupList), CB_GETCURSEL, 0, 0));
}

bool ToolWindow::selectBackup(int index) const {
  // CB_SETCURSEL answers with the index it selected, so the call succeeds only when that is the
  // one asked for.
  return sendWithTimeout(control(idBackupList), CB_SETCURSEL, index, 0) ==
         index;
}

bool ToolWindow::allInputsDisabled() const {
  // Disabled means every input control and the install button too.
  return std::ranges::none_of(kInputControls,
                              [&](int id) { return enabled(id); }) &&
         !enabled(idInstall);
}

bool ToolWindow::inputsEnabled(bool installEnabled) const {
  // Every input must be enabled, while the install button must match installEnabled exactly.
  return std::ranges::all_of(kInputControls,
                             [&](int id) { return enabled(id); }) &&
         enabled(idInstall) == installEnabled;
}

std::string ToolWindow::describeStates() const {
  std::string states;
  for (const int id : kInputControls) {
    states += std::to_string(id) + (enabled(id) ? "=on " : "=off ");
  }
  states += "install=" + std::string(enabled(idInstall) ? "on" : "off");
  return states;
}

RECT ToolWindow::screenRect() const {
  RECT rect{};
  GetWindowRect(window_, &rect);
  return rect;
}

// --- Host side ---------------------------------------------------------------

std::string windowsPath(const std::string& unixPath) {
  using Convert = wchar_t*(CDECL*)(const char*);
  // wine_get_dos_file_name is looked up in kernel32 at run time. Where it is absent, no path is
  // given, and screenshot then does nothing.
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
  if (convert == nullptr) return {};
  wchar_t* converted = convert(unixPath.c_str());
  if (converted == nullptr) return {};
  std::string result = fromWide(converted);
  // The converted name is allocated on the process heap, so it is freed here after being copied.
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

bool screenshot(const std::string& unixPath, HWND window, Duration timeout) {
  if (!test::underWine() || unixPath.empty()) return false;
  const std::string finalPath = windowsPath(unixPath);
  if (finalPath.empty()) return false;
  // The old file is deleted first, so that the wait below can only see the new picture.
  DeleteFileW(toWide(finalPath).c_str());
  std::string crop;
  if (window != nullptr) {
    // Screen coordinates are those of the shared desktop's own X window.
    RECT rect{};
    if (GetWindowRect(window, &rect) && rect.right > rect.left) {
      // Left and top are clamped at 0 for a window partly off the desktop; +repage drops the
      // offset that the crop leaves on the picture.
      crop = " -crop " + std::to_string(rect.right - rect.left) + "x" +
             std::to_string(rect.bottom - rect.top) + "+" +
             std::to_string(std::max<LONG>(rect.left, 0)) + "+" +
             std::to_string(std::max<LONG>(rect.top, 0)) + " +repage";
    }
  }
  // Written under another name and renamed, so that a file that exists is
  // complete.
  const std::string partial = unixPath + ".partial.png";
  const std::string command = "/bin/sh -c \"import -window '" +
                              std::string(kWineDesktopWindow) + "'" + crop +
                              " '" + partial + "' && mv -f '" + partial +
                              "' '" + unixPath + "'\"";
  // The command only has to start. Success is known when the final file appears, because mv
  // creates it only after the write is whole.
  if (!test::startHostProgram(command)) return false;
  return waitUntil(
      [&] {
        return GetFileAttributesW(toWide(finalPath).c_str()) !=
               INVALID_FILE_ATTRIBUTES;
      },
      timeout, 50ms);
}

// --- TextRecorder ------------------------------------------------------------

TextRecorder::TextRecorder(HWND window) {
  // Each failure sets error_ and stops, and the destructor releases whatever was made before it.
  // The mapping is made before the hook because the probe looks for it once and keeps the answer;
  // a lookup that finds nothing leaves it without a place to record.
  DWORD processId = 0;
  const DWORD threadId = GetWindowThreadProcessId(window, &processId);
  if (threadId == 0) {
    error_ = "no such window";
    return;
  }
  // The name comes from the window's process id, the same one the probe builds from its own id. A
  // new mapping backed by the paging file starts zeroed, so used and dropped start at 0.
  mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                0, probe::kMappingBytes,
                                probe::mappingName(processId).c_str());
  if (mapping_ == nullptr) {
    error_ = "no mapping (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  view_ = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, probe::kMappingBytes);
  if (view_ == nullptr) {
    error_ = "no view (error " + std::to_string(GetLastError()) + ")";
    return;
  }
  // The system loads the probe into the other process by the full path it
  // has here, so it is loaded from beside this exe.
  wchar_t exe[MAX_PATH] = {};
  // A path longer than MAX_PATH is cut off, and the load below then fails.
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring dll(exe, length);
  dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + probe::kDllName;
  probe_ = LoadLibraryW(dll.c_str());
  if (probe_ == nullptr) {
    error_ = "cannot load " + fromWide(dll);
    return;
  }
  const auto procedure = reinterpret_cast<HOOKPROC>(
      reinterpret_cast<void*>(GetProcAddress(probe_, probe::kHookProcedure)));
  if (procedure == nullptr) {
    error_ = "the probe has no hook procedure";
    return;
  }
  // The hook is limited to the window's own thread, which is where the probe expects to run.
  hook_ = SetWindowsHookExW(WH_CALLWNDPROC, procedure, probe_, threadId);
  if (hook_ == nullptr) {
    error_ = "no hook (error " + std::to_string(GetLastError()) + ")";
  }
}

TextRecorder::~TextRecorder() {
  // Unhooking comes before FreeLibrary, so no hook is left whose procedure belongs to a freed
  // module.
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (mapping_ != nullptr) CloseHandle(mapping_);
  if (probe_ != nullptr) FreeLibrary(probe_);
}

void TextRecorder::forEachRecord(
    const std::function<void(HWND, bool, std::string)>& visit) const {
  if (view_ == nullptr) return;
  const auto* header = static_cast<const probe::Header*>(view_);
  // An interlocked read gives a value that does not move during the walk. Only records below it
  // are complete, because the probe raises used after writing each one.
  const auto used = static_cast<std::uint32_t>(
      InterlockedCompareExchange(const_cast<LONG*>(&header->used), 0, 0));
  const auto* records = reinterpret_cast<const char*>(header + 1);
  for (std::uint32_t at = 0; at < used;) {
    const auto* head = reinterpret_cast<const probe::RecordHead*>(records + at);
    visit(reinterpret_cast<HWND>(head->window), head->fromOtherThread != 0,
          fromWide(std::wstring_view(reinterpret_cast<const wchar_t*>(head + 1),
                                     head->chars)));
    // Each step skips the padded size: 5 characters take 16 + 10 = 26 bytes, which round up to 32.
    at += probe::recordBytes(head->chars);
  }
}

std::vector<std::string> TextRecorder::read(HWND control, bool ownOnly) const {
  std::vector<std::string> found;
  forEachRecord([&](HWND window, bool fromOtherThread, std::string text) {
    // With ownOnly set, texts sent from other threads, such as the driver's own marks, are
    // dropped.
    if (window == control && !(ownOnly && fromOtherThread)) {
      found.push_back(std::move(text));
    }
  });
  return found;
}

std::vector<std::pair<HWND, std::string>> TextRecorder::sequence() const {
  std::vector<std::pair<HWND, std::string>> found;
  forEachRecord([&](HWND window, bool fromOtherThread, std::string text) {
    // Keeps every window's texts in the order they were set, leaving out texts sent from other
    // threads.
    if (!fromOtherThread) found.emplace_back(window, std::move(text));
  });
  return found;
}

std::vector<std::string> TextRecorder::texts(HWND control) const {
  return read(control, true);
}

bool TextRecorder::waitUntilRecording(HWND control, Duration timeout) {
  if (!error_.empty()) return false;
  const std::string original = windowText(control);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool seen = false;
  // A failed send loops straight back without pausing. Each try waits up to 500 ms for a new
  // record.
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    const std::size_t before = read(control, false).size();
    if (!setWindowText(control, "[ui driver: is the probe there?]")) continue;
    // The driver sends from another thread, so the probe keeps these as texts from another thread;
    // only read(control, false) counts them.
    seen =
        waitUntil([&] { return read(control, false).size() > before; }, 500ms);
  }
  // The original text goes back whether or not the probe answered, and that send is recorded as
  // well.
  setWindowText(control, original);
  if (!seen) error_ = "the probe recorded nothing";
  return seen;
}

// --- HeldMutex ---------------------------------------------------------------

HeldMutex::HeldMutex(std::wstring_view name) {
  // The copy supplies the terminator that a string_view may lack.
  const std::wstring terminated(name);
  handle_ = CreateMutexW(nullptr, TRUE, terminated.c_str());
  if (handle_ == nullptr) return;
  // A new mutex made with TRUE is owned at once. An existing one is opened without being owned, so
  // a zero wait tries to take it.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    held_ = true;
    return;
  }
  // An owner that ended without releasing it leaves it abandoned, and then
  // it is ours too.
  const DWORD waited = WaitForSingleObject(handle_, 0);
  // A zero wait returns at once: the mutex is held only if it was free or abandoned, and never
  // after waiting for another owner.
  held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

HeldMutex::~HeldMutex() {
  // Releases only what this object took, but closes the handle either way.
  if (held_) ReleaseMutex(handle_);
  if (handle_ != nullptr) CloseHandle(handle_);
}

}  // namespace bvl::ui
