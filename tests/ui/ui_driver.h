// Drives the tool's real window from another process in the same Wine prefix
// (or on Windows), the way a user would: find the window, type into its
// controls, press its buttons, read what it shows, answer its message boxes.
// Every wait is bounded; a wait that runs out returns false or nothing, and
// the caller decides whether that is a failure.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bvl::ui {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// The tool's fixed names and control ids.
inline constexpr std::wstring_view kWindowClass =
    L"BrisvelVeldrinInstallerWindow";
inline constexpr std::string_view kWindowTitle = "Brisvel - Veldrin 자동병합기";
inline constexpr std::wstring_view kInstanceMutex =
    L"Local\\Brisvel_Veldrin_Installer_v1";

enum ControlId : int {
  idTargetEdit = 1001,
  idBrowse = 1002,
  idFirstInstall = 1003,
  idPillarEdit = 1004,
  idCheck = 1005,
  idInstall = 1006,
  idBackupList = 1007,
  idRefreshBackups = 1008,
  idRestore = 1009,
  idStatusBar = 1010,
  idRemove = 1011,
};

// What the busy switch turns off and on, the install button aside.
inline constexpr int kInputControls[] = {
    idTargetEdit, idBrowse,         idFirstInstall, idPillarEdit, idCheck,
    idBackupList, idRefreshBackups, idRestore,      idRemove};

// The window system is slow under Wine on a loaded machine; these are
// ceilings, not expectations.
inline constexpr Duration kShortWait = 10s;
inline constexpr Duration kLongWait = 120s;

// Polls condition until it holds or timeout passes; checks once more at the
// end so that a slow poll never loses a late success.
bool waitUntil(const std::function<bool()>& condition, Duration timeout,
               Duration poll = 15ms);

// --- Text of other processes' windows ---------------------------------------

// WM_GETTEXT, which a control answers for itself (GetWindowTextW does not
// ask controls of other processes). Empty when the window does not answer.
std::string windowText(HWND window);
bool setWindowText(HWND window, std::string_view text);
std::wstring className(HWND window);
DWORD processOf(HWND window);

// --- Processes -------------------------------------------------------------

class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // CreateProcessW with the exe's own folder as working directory.
  static std::optional<Process> start(const std::string& exePath);

  DWORD id() const { return id_; }
  bool running() const;
  // Waits for the end; the exit code, or nothing when it did not end.
  std::optional<DWORD> wait(Duration timeout) const;
  void kill();

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// --- Message boxes and other dialogs ----------------------------------------

// A top-level dialog (class #32770): a message box, the folder picker.
class Dialog {
 public:
  explicit Dialog(HWND window) : window_(window) {}
  HWND handle() const { return window_; }
  bool exists() const;
  std::string title() const;
  // A message box's text: its static control with id 0xFFFF.
  std::string text() const;
  // The first visible control of the class at any depth, e.g. the folder
  // picker's name field ("Edit").
  HWND findControl(std::wstring_view className) const;
  // The ids of the visible buttons, in child order.
  std::vector<int> buttons() const;
  // Presses a button the way a click does (BN_CLICKED to the dialog), and
  // waits until the dialog has gone.
  bool press(int buttonId, Duration timeout = kShortWait) const;
  bool waitGone(Duration timeout = kShortWait) const;

 private:
  HWND window_;
};

// Top-level dialogs owned by owner, or, with owner 0, unowned ones of the
// given process.
std::vector<Dialog> findDialogs(HWND owner, DWORD processId = 0);
// The first such message box once it shows its text and a button.
std::optional<Dialog> waitForDialog(HWND owner, Duration timeout,
                                    DWORD processId = 0);
// A dialog whose text (for a message box) or title contains needle.
std::optional<Dialog> waitForDialogWith(HWND owner, std::string_view needle,
                                        Duration timeout, DWORD processId = 0);

// --- The main window ---------------------------------------------------------

// Whether a line the status bar shows is whole, or whole with its middle
// left out ("…") to fit the bar.
bool shownAs(std::string_view shown, std::string_view whole);

class ToolWindow {
 public:
  ToolWindow() = default;
  explicit ToolWindow(HWND window) : window_(window) {}

  // The visible main window of process processId (any process with 0).
  static std::optional<ToolWindow> find(DWORD processId, Duration timeout);

  HWND handle() const { return window_; }
  bool exists() const;
  std::string title() const;

  HWND control(int id) const;
  std::string text(int id) const;
  bool setText(int id, std::string_view text) const;
  bool enabled(int id) const;
  bool checked(int id) const;
  void setChecked(int id, bool checked) const;

  // Clicks a button (BM_CLICK, posted so that a modal dialog it opens does
  // not block the driver). Under Wine a disabled button still reports the
  // click to the window, unlike a user's; ask enabled() instead.
  void click(int id) const;
  // Posts WM_COMMAND for id straight to the window, as a keyboard
  // accelerator or a stray message would, bypassing the control's state.
  void command(int id, WORD notification = 0) const;
  // Posts WM_CLOSE, as the close box does.
  void requestClose() const;
  // Posts any message straight to the window, as any program on the same
  // desktop can.
  void post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  // True once the window has handled everything posted to it so far, within
  // timeout. A marker posted behind those messages must have arrived: a new
  // caret position in the pillar edit, which the tool never reads. The
  // pillar edit must hold at least two characters.
  bool drained(Duration timeout) const;

  // The result box: the one static label with a sunken edge.
  HWND resultBox() const;
  std::string resultText() const;
  bool waitResultText(std::string_view expected, Duration timeout) const;
  bool waitResultPrefix(std::string_view prefix, Duration timeout) const;
  // Waits until the result box shows anything but the given progress text,
  // and returns what it then shows.
  std::optional<std::string> waitResultNot(std::string_view progress,
                                           Duration timeout) const;

  // Runs one operation to its end: marks the result box with a text of the
  // driver's own, calls start (which presses a button), and waits until the
  // box shows neither the mark nor progress. The shown outcome, or nothing
  // when the operation did not start or end in time.
  std::optional<std::string> runOperation(const std::function<void()>& start,
                                          std::string_view progress,
                                          Duration timeout = kLongWait) const;

  // The status bar's line about what the target holds, as the bar shows it.
  std::string stateText() const;
  // Rests the mouse on control id, as a user who wants to read more does,
  // and returns the text of the tooltip that the tool then shows, and where
  // on the screen in placed if asked; nothing when none shows in time.
  std::optional<std::string> tipOver(int id, Duration timeout,
                                     RECT* placed = nullptr) const;
  // Waits until the bar shows expected, whole or, where it is wider than
  // the bar, with its middle left out.
  bool waitStateText(std::string_view expected, Duration timeout) const;

  std::vector<std::string> backupItems() const;
  // The selected item's index, -1 for none.
  int backupSelection() const;
  bool selectBackup(int index) const;

  // Every input control and the install button disabled.
  bool allInputsDisabled() const;
  // Every input control enabled; the install button as given.
  bool inputsEnabled(bool installEnabled) const;
  // Text of each control id that is not in the expected state, for messages.
  std::string describeStates() const;

  // The window's rectangle on the screen.
  RECT screenRect() const;

 private:
  HWND window_ = nullptr;
};

// --- Host side (Wine) --------------------------------------------------------

// The Windows path Wine shows for a host path; empty when not under Wine.
std::string windowsPath(const std::string& unixPath);

// Captures the shared Wine desktop into a PNG with the host's ImageMagick
// import and waits until the file is complete. unixPath is a path on the
// host. With a window, the picture is cut to that window's rectangle.
bool screenshot(const std::string& unixPath, HWND window = nullptr,
                Duration timeout = 30s);

// --- Texts shown only for an instant -----------------------------------------

// Records every text set on the windows of the thread that owns window (in
// another process): the system runs a small hook procedure, the probe DLL
// beside this exe, inside that thread. A text that the next one replaces in
// the same breath, such as an install's result that the following backup
// scan's progress text overwrites at once, is seen this way though no poll
// could catch it.
class TextRecorder {
 public:
  explicit TextRecorder(HWND window);
  TextRecorder(const TextRecorder&) = delete;
  TextRecorder& operator=(const TextRecorder&) = delete;
  ~TextRecorder();

  // Empty when recording; otherwise why not.
  const std::string& error() const { return error_; }
  // Every text that the watched thread itself set on control since
  // recording began, oldest first. Texts that other processes set, such as
  // the driver's own marks, are left out.
  std::vector<std::string> texts(HWND control) const;
  // Every text the watched thread itself set, on any window, in the order
  // it set them.
  std::vector<std::pair<HWND, std::string>> sequence() const;
  // Sets marks on control until the probe is seen to record them (the
  // watched thread notices a new hook only at its next message), then puts
  // the control's text back. False when nothing was recorded in time.
  bool waitUntilRecording(HWND control, Duration timeout = kShortWait);

 private:
  // Each record in order: the window, whether another thread set it, and
  // its text.
  void forEachRecord(
      const std::function<void(HWND, bool, std::string)>& visit) const;
  // The records of control, those set by other threads too when ownOnly is
  // false.
  std::vector<std::string> read(HWND control, bool ownOnly) const;

  HMODULE probe_ = nullptr;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  HHOOK hook_ = nullptr;
  std::string error_;
};

// --- Other processes' locks ----------------------------------------------

// Holds a named mutex for as long as it lives, as another running copy or
// another installer working on the same target would.
class HeldMutex {
 public:
  explicit HeldMutex(std::wstring_view name);
  HeldMutex(const HeldMutex&) = delete;
  HeldMutex& operator=(const HeldMutex&) = delete;
  ~HeldMutex();
  bool held() const { return held_; }

 private:
  HANDLE handle_ = nullptr;
  bool held_ = false;
};

}  // namespace bvl::ui
