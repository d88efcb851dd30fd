// The run command's helper, run under Wine in the tool's prefix:
//   ui_tool layout <tool exe> <exe folder> <mods folder>
//     copies the tool beside the demo source package and writes the demo
//     mods folder;
//   ui_tool snap <png>
//     waits until the tool's window shows and its start-up scan has ended,
//     then saves a picture of the screen (paths may be host paths);
//   ui_tool demo <target> <png before> <png after>
//     as snap, with target typed in and its state in the status bar; then
//     checks, installs the default colour into it, answering yes, and takes
//     the second picture once the bar shows the new state;
//   ui_tool close
//     closes the tool's window and waits until it has gone.
#include <windows.h>

#include <cstdio>
#include <string>

#include "core/win_text.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui/ui_fixture.h"
#include "tools/demo_mods.h"

namespace {

using namespace bvl::ui;

std::string argument(const wchar_t* text) {
  std::string value = bvl::fromWide(text);
  if (value.starts_with('/')) return windowsPath(value);
  return value;
}

int layOut(const std::string& toolExe, const std::string& exeFolder,
           const std::string& modsFolder) {
  std::string error;
  if (!layOutExeFolder(exeFolder, toolExe, &error)) {
    std::fprintf(stderr, "ui_tool: %s\n", error.c_str());
    return 1;
  }
  if (auto written = bvl::writeDemoModsFolder(modsFolder); !written) {
    std::fprintf(stderr, "ui_tool: %s\n", written.error().message().c_str());
    return 1;
  }
  return 0;
}

int snap(const std::string& hostPng) {
  const auto window = ToolWindow::find(0, 60s);
  if (!window) {
    std::fprintf(stderr, "ui_tool: the tool's window did not show\n");
    return 1;
  }
  // The start-up scan's outcome replaces its progress text.
  window->waitResultNot("백업 목록을 검사 중입니다...", kLongWait);
  // Let the last paint reach the screen.
  Sleep(500);
  if (!screenshot(hostPng, window->handle())) {
    std::fprintf(stderr, "ui_tool: no screenshot\n");
    return 1;
  }
  return 0;
}

constexpr std::string_view kStatePrefix = "대상 상태: ";
constexpr std::string_view kStatePending = "대상 상태: 확인 중...";

// Waits until the bar speaks of the typed target, then takes the picture.
bool snapState(const ToolWindow& window, const std::string& hostPng,
               std::string_view mustHold) {
  std::string state;
  const bool settled = waitUntil(
      [&] {
        state = window.stateText();
        return state.starts_with(kStatePrefix) && state != kStatePending &&
               state.find(mustHold) != std::string::npos;
      },
      kLongWait);
  if (!settled) {
    std::fprintf(stderr, "ui_tool: the status bar shows \"%s\"\n",
                 state.c_str());
    return false;
  }
  Sleep(500);
  return screenshot(hostPng, window.handle());
}

int demo(const std::string& target, const std::string& before,
         const std::string& after) {
  const auto window = ToolWindow::find(0, 60s);
  if (!window) {
    std::fprintf(stderr, "ui_tool: the tool's window did not show\n");
    return 1;
  }
  window->waitResultNot("백업 목록을 검사 중입니다...", kLongWait);
  if (!window->setText(idTargetEdit, target) ||
      !snapState(*window, before, "")) {
    return 1;
  }
  const auto checked = window->runOperation([&] { window->click(idCheck); },
                                            "설치 원본을 검사 중입니다...");
  if (!checked || !checked->starts_with("검사 완료")) {
    std::fprintf(stderr, "ui_tool: the check did not pass\n");
    return 1;
  }
  window->click(idInstall);
  const auto box = waitForDialogWith(window->handle(), "설치 확인", kLongWait);
  if (!box || !box->press(IDYES)) {
    std::fprintf(stderr, "ui_tool: no confirmation to answer\n");
    return 1;
  }
  // The install's result gives way to the backup list's at once.
  if (!window->waitResultPrefix("백업 목록 새로고침 완료", kLongWait) ||
      !snapState(*window, after, "설치됨")) {
    std::fprintf(stderr, "ui_tool: the install did not end: %s\n",
                 window->resultText().c_str());
    return 1;
  }
  return 0;
}

int close() {
  const auto window = ToolWindow::find(0, 0ms);
  if (!window) return 0;
  window->requestClose();
  return waitUntil([&] { return !window->exists(); }, kShortWait) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"layout" && argc == 5) {
    return layOut(argument(argv[2]), argument(argv[3]), argument(argv[4]));
  }
  if (command == L"snap" && argc == 3) return snap(bvl::fromWide(argv[2]));
  if (command == L"demo" && argc == 5) {
    return demo(argument(argv[2]), bvl::fromWide(argv[3]),
                bvl::fromWide(argv[4]));
  }
  if (command == L"close" && argc == 2) return close();
  std::fprintf(stderr,
               "usage: ui_tool layout <tool exe> <exe folder> <mods folder>\n"
               "       ui_tool snap <png>\n"
               "       ui_tool demo <target> <png before> <png after>\n"
               "       ui_tool close\n");
  return 2;
}
