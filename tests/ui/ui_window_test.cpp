// The tool's real window, started from a temporary exe folder and driven from
// this process: start-up, the source check, the busy state, the single
// instance and the folder picker.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui/ui_fixture.h"

namespace bvl::ui {
namespace {

constexpr std::string_view kFirstResult = "아직 검사하지 않았습니다.";
constexpr std::string_view kScanProgress = "백업 목록을 검사 중입니다...";
constexpr std::string_view kNoBackups = "백업 목록 새로고침 완료: 0개";
constexpr std::string_view kCheckProgress = "설치 원본을 검사 중입니다...";
constexpr std::string_view kCheckPassed =
    "검사 완료\r\n필수 source 93개와 모든 색상 variant를 확인했습니다.";
constexpr std::string_view kBusyBoxText =
    "현재 작업이 진행 중입니다. 작업 완료 후 종료하세요.";
constexpr std::string_view kSecondCopyText =
    "이미 같은 자동병합기가 실행 중입니다.";
constexpr std::string_view kPickerTitle = "대상 모드 폴더 선택";
constexpr std::string_view kScanOutOfMemory =
    "백업 검사 실패\r\n작업 중 예외가 발생했습니다: std::bad_alloc";

// Long enough to act on the window while the tool works.
constexpr double kBusySeconds = 5;
// Work that would keep the tool busy for hours.
constexpr std::uint64_t kTebibyte = std::uint64_t{1} << 40;

class ToolWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.error().empty()) << folder_.error();
  }

  void TearDown() override { shotIfFailed(); }

  // What the screen showed when a scenario failed, to see why; taken once,
  // before the tool is closed.
  void shotIfFailed() {
    if (failureShot_ || !HasFailure() || !tool_ ||
        !tool_->process().running()) {
      return;
    }
    failureShot_ = true;
    shot("failed-" +
         std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         ".png");
  }

  // Starts the tool and waits for the start-up scan to end.
  void startTool() {
    tool_.emplace(folder_.exePath());
    ASSERT_TRUE(tool_->ok()) << tool_->error();
    ASSERT_TRUE(window().waitResultText(kNoBackups, kLongWait))
        << window().resultText();
    ASSERT_TRUE(
        waitUntil([&] { return window().inputsEnabled(false); }, kShortWait))
        << window().describeStates();
  }

  const ToolWindow& window() const { return tool_->window(); }

  void shot(std::string_view name, HWND window = nullptr) {
    const std::string path = artifactPath(name);
    if (path.empty() || !test::underWine()) return;
    EXPECT_TRUE(screenshot(path, window)) << "no screenshot " << path;
  }

  void expectClosesCleanly() {
    shotIfFailed();
    const auto code = tool_->close();
    ASSERT_TRUE(code.has_value()) << "the tool did not end on close";
    EXPECT_EQ(*code, 0u);
  }

  bool idleWithInstall(bool installEnabled) const {
    return waitUntil([&] { return window().inputsEnabled(installEnabled); },
                     kShortWait);
  }

  ExeFolder folder_;
  std::optional<RunningTool> tool_;
  bool failureShot_ = false;
};

// --- Layout ------------------------------------------------------------------

struct ControlRow {
  std::wstring_view className;
  std::string_view text;
  LONG style;
  LONG exStyle;
  int x, y, width, height;
  int id;
};

// Every control in creation order, positions in 96-DPI client pixels.
const ControlRow kControls[] = {
    {L"Static", "설치 원본: EXE 옆 data / installer_sources 자동 인식",
     0x50000080, 0, 20, 18, 720, 22, 0},
    {L"Static", "대상 폴더", 0x50000000, 0, 20, 53, 80, 22, 0},
    {L"Edit", "", 0x50010080, 0x200, 105, 48, 530, 25, idTargetEdit},
    {L"Button", "찾기", 0x50010000, 0, 645, 47, 95, 28, idBrowse},
    {L"Button", "모드폴더 없음", 0x50010003, 0, 105, 82, 170, 25,
     idFirstInstall},
    {L"Static", "Veldrin 지정", 0x50000000, 0, 20, 124, 130, 22, 0},
    {L"Edit", "gold2", 0x50010080, 0x200, 155, 119, 140, 25, idPillarEdit},
    {L"Static",
     "사용 가능한 색상: red, orange, gold, peach, white, yellow, green, cyan, "
     "blue, navy, pink, magenta",
     0x50000080, 0, 20, 156, 720, 20, 0},
    {L"Static",
     "뒤 숫자는 1=기본, 2=노이즈, 3=실크입니다. 예: gold2, red1, magenta3",
     0x50000080, 0, 20, 178, 720, 20, 0},
    {L"Button", "검사", 0x50010000, 0, 105, 218, 100, 30, idCheck},
    {L"Button", "설치", 0x50010000, 0, 215, 218, 100, 30, idInstall},
    {L"Static", "※ [검사]는 설치 원본만 확인하고 대상은 [설치] 시 검사합니다.",
     0x50000080, 0, 330, 224, 410, 20, 0},
    {L"Static", "검사 결과", 0x50000000, 0, 20, 272, 100, 22, 0},
    {L"Static", "", 0x50000080, 0x200, 20, 298, 720, 96, 0},  // result box
    {L"Static", "백업 목록", 0x50000000, 0, 20, 420, 100, 22, 0},
    {L"ComboBox", "", 0x50210003, 0, 20, 446, 510, 180, idBackupList},
    {L"Button", "백업 새로고침", 0x50010000, 0, 540, 444, 120, 30,
     idRefreshBackups},
    {L"Button", "선택 백업 복구", 0x50010000, 0, 665, 444, 110, 30, idRestore},
    {L"Static",
     "복구 시 해당 백업 이후 같은 파일에 적용한 다른 모드 수정도 함께 "
     "되돌아갑니다.",
     0x50000080, 0, 20, 490, 720, 22, 0},
    {L"Static", "백업은 EXE 옆 backups 폴더에 보존되며 자동 삭제하지 않습니다.",
     0x50000080, 0, 20, 514, 720, 22, 0},
    {L"Button", "빛기둥 제거", 0x50010000, 0, 645, 81, 95, 28, idRemove},
};

std::vector<HWND> children(HWND parent) {
  std::vector<HWND> found;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    found.push_back(child);
  }
  return found;
}

TEST_F(ToolWindowTest, WindowAndControlsAreLaidOutAsDesigned) {
  startTool();
  const HWND main = window().handle();
  EXPECT_EQ(window().title(), kWindowTitle);
  EXPECT_EQ(GetWindowLongPtrW(main, GWL_STYLE) & 0x00CF0000, 0x00CF0000);

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const auto scaled = [&](int pixels) { return MulDiv(pixels, dpi, 96); };
  // The system keeps siblings in creation order or in its reverse; the
  // status bar comes last.
  std::vector<HWND> controls = children(main);
  ASSERT_EQ(controls.size(), std::size(kControls) + 1);
  if (GetDlgCtrlID(controls.front()) != 0) {
    std::reverse(controls.begin(), controls.end());
  }
  const HWND bar = controls.back();
  controls.pop_back();
  EXPECT_EQ(className(bar), L"msctls_statusbar32");
  EXPECT_EQ(GetDlgCtrlID(bar), idStatusBar);

  // Every control whole in the client area, above the bar at its bottom.
  const auto clientRect = [&](HWND child) {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  };
  const auto expectInside = [&] {
    RECT client{};
    GetClientRect(main, &client);
    const RECT barRect = clientRect(bar);
    EXPECT_EQ(barRect.left, 0);
    EXPECT_EQ(barRect.right, client.right);
    EXPECT_EQ(barRect.bottom, client.bottom);
    for (std::size_t i = 0; i < controls.size(); ++i) {
      SCOPED_TRACE("control " + std::to_string(i + 1) + " inside");
      const RECT rect = clientRect(controls[i]);
      EXPECT_GE(rect.left, 0);
      EXPECT_GE(rect.top, 0);
      EXPECT_LE(rect.right, client.right);
      EXPECT_LE(rect.bottom, barRect.top);
    }
    return barRect.bottom - barRect.top;
  };
  const int barHeight = expectInside();
  EXPECT_GT(barHeight, 0);

  // Sized from the client area the controls need: the restore button's
  // right edge and the last note's bottom, with the left margin beyond;
  // the bar adds its height to that.
  const SIZE needed{scaled(665) + scaled(110) + scaled(20),
                    scaled(514) + scaled(22) + scaled(20)};
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, needed.cx);
  EXPECT_EQ(client.bottom, needed.cy + barHeight);
  RECT frame{0, 0, needed.cx, needed.cy};
  ASSERT_TRUE(AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0));
  const RECT outer = window().screenRect();
  EXPECT_EQ(outer.right - outer.left, frame.right - frame.left);
  EXPECT_EQ(outer.bottom - outer.top, frame.bottom - frame.top + barHeight);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ControlRow& row = kControls[i];
    const HWND control = controls[i];
    SCOPED_TRACE("control " + std::to_string(i + 1));
    EXPECT_EQ(className(control), row.className);
    EXPECT_EQ(GetDlgCtrlID(control), row.id);
    // The result box already shows the start-up scan's outcome.
    if (i != 13) {
      EXPECT_EQ(windowText(control), row.text);
    }
    // A combo box hands its scroll bar style on to its list.
    const LONG ignored =
        WS_DISABLED | (row.className == L"ComboBox" ? WS_VSCROLL : 0);
    EXPECT_EQ(
        static_cast<LONG>(GetWindowLongPtrW(control, GWL_STYLE)) & ~ignored,
        row.style & ~ignored);
    EXPECT_EQ(static_cast<LONG>(GetWindowLongPtrW(control, GWL_EXSTYLE)) &
                  WS_EX_CLIENTEDGE,
              row.exStyle);
  }

  // Where each control sits, before and after maximising: the layout is
  // fixed and does not follow the window's size.
  const auto expectPlaces = [&] {
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const ControlRow& row = kControls[i];
      SCOPED_TRACE("control " + std::to_string(i + 1));
      RECT rect{};
      GetWindowRect(controls[i], &rect);
      MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&rect), 2);
      EXPECT_EQ(rect.left, scaled(row.x));
      EXPECT_EQ(rect.top, scaled(row.y));
      EXPECT_EQ(rect.right - rect.left, scaled(row.width));
      // A drop-down list sizes its closed box itself.
      if (row.className != L"ComboBox") {
        EXPECT_EQ(rect.bottom - rect.top, scaled(row.height));
      }
    }
  };
  expectPlaces();
  PostMessageW(main, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(waitUntil([&] { return IsZoomed(main) != FALSE; }, kShortWait));
  expectPlaces();
  // The bar alone follows the window's bottom edge.
  ASSERT_TRUE(waitUntil(
      [&] {
        RECT grown{};
        GetClientRect(main, &grown);
        return clientRect(bar).bottom == grown.bottom;
      },
      kShortWait));
  expectInside();

  EXPECT_EQ(window().resultBox(), controls[13]);
  EXPECT_FALSE(window().checked(idFirstInstall));
  expectClosesCleanly();
}

// --- Start-up ----------------------------------------------------------------

TEST_F(ToolWindowTest, StartUpScanDisablesEveryInputUntilItEnds) {
  ASSERT_TRUE(
      addSlowInvalidBackup(folder_.path(), bytesHashedIn(kBusySeconds)));
  tool_.emplace(folder_.exePath());
  ASSERT_TRUE(tool_->ok()) << tool_->error();

  // The scan starts right after the window shows; the box may still hold
  // the first text for a moment.
  ASSERT_TRUE(window().waitResultText(kScanProgress, kShortWait))
      << window().resultText();
  EXPECT_TRUE(window().allInputsDisabled()) << window().describeStates();
  EXPECT_EQ(window().text(idTargetEdit), "");
  EXPECT_EQ(window().text(idPillarEdit), "gold2");
  shot("startup-scanning.png");

  ASSERT_TRUE(window().waitResultText(kNoBackups, kLongWait))
      << window().resultText();
  EXPECT_TRUE(idleWithInstall(false)) << window().describeStates();
  EXPECT_TRUE(window().backupItems().empty());
  EXPECT_EQ(window().backupSelection(), CB_ERR);
  shot("startup-ready.png", window().handle());
  expectClosesCleanly();
}

// A manifest as big as a tebibyte: read whole, it exhausts the memory of the
// scan's worker, which then fails like any scan; the backup code may also
// refuse so big a manifest before reading it. Either way the scan ends,
// lists nothing and leaves the tool usable.
TEST_F(ToolWindowTest, AGiantManifestEndsTheScanAndLeavesTheToolUsable) {
  const std::string backup =
      folder_ / "backups\\20000101_000000.000_BeforeInstall";
  ASSERT_TRUE(fs::createDirectories(backup));
  ASSERT_TRUE(fs::writeFile(backup + "\\BACKUP_COMPLETE.txt", "complete\n"));
  ASSERT_TRUE(makeSparseFile(backup + "\\manifest.json", kTebibyte));
  tool_.emplace(folder_.exePath());
  ASSERT_TRUE(tool_->ok()) << tool_->error();

  // The box may still hold its first text for a moment.
  std::string shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        shown = window().resultText();
        return shown != kScanProgress && shown != kFirstResult;
      },
      kLongWait))
      << shown;
  EXPECT_TRUE(shown == kScanOutOfMemory || shown == kNoBackups) << shown;
  EXPECT_TRUE(idleWithInstall(false)) << window().describeStates();
  EXPECT_TRUE(window().backupItems().empty());
  EXPECT_EQ(window()
                .runOperation([&] { window().click(idCheck); }, kCheckProgress)
                .value_or(window().resultText()),
            kCheckPassed);
  expectClosesCleanly();
}

// --- The target's state ------------------------------------------------------

constexpr std::string_view kStateBlank =
    "대상 상태: 확인할 수 없음 — 대상 폴더를 지정하세요";
constexpr std::string_view kStateNone = "대상 상태: 빛기둥 없음";

// The status bar follows the target field as it is typed, whatever else
// runs, and a target it cannot read stops nothing.
TEST_F(ToolWindowTest, StatusBarTellsWhatTheTypedTargetHolds) {
  ModsFolder mods;
  ASSERT_TRUE(mods.error().empty()) << mods.error();
  // Another mod with red1 installed, one of its textures gone since.
  const std::string red = mods / "Red\\Red.mpq\\data";
  auto plan = BuildInstallPlan(folder_.path(), red, "red1");
  ASSERT_TRUE(plan) << plan.error().message();
  for (const WriteOp& write : plan->Writes) {
    if (write.Rel.ends_with("red1.texture")) continue;
    ASSERT_TRUE(fs::createDirectories(parentPath(write.Dest)));
    ASSERT_TRUE(fs::writeFile(write.Dest, write.Data));
  }
  // Slow, so that the bar is seen to change while a check runs.
  ASSERT_TRUE(makeSlowPackage(folder_.path(), bytesHashedIn(kBusySeconds)));
  startTool();
  EXPECT_TRUE(window().waitStateText(kStateBlank, kShortWait))
      << window().stateText();

  const std::string redLine =
      "대상 상태: red1 설치됨 (8/8 클래스) — 에셋 없음: red1.texture";
  const std::string missingLine =
      "대상 상태: 확인할 수 없음 — 대상 폴더가 존재하지 않습니다";
  ASSERT_TRUE(window().setText(idTargetEdit, mods.modFolder()));
  EXPECT_TRUE(window().waitStateText(kStateNone, kLongWait))
      << window().stateText();
  ASSERT_TRUE(window().setText(idTargetEdit, red));
  EXPECT_TRUE(window().waitStateText(redLine, kLongWait))
      << window().stateText();
  shot("state-installed.png", window().handle());

  // Typed on before the first settled: the bar ends with the last.
  ASSERT_TRUE(window().setText(idTargetEdit, mods.modFolder()));
  ASSERT_TRUE(window().setText(idTargetEdit, mods / "없는 모드"));
  EXPECT_TRUE(window().waitStateText(missingLine, kLongWait))
      << window().stateText();

  // Unreadable, and still a check starts at once; while it runs the bar
  // goes on following the field.
  window().click(idCheck);
  ASSERT_TRUE(window().waitResultText(kCheckProgress, kShortWait))
      << window().resultText();
  ASSERT_TRUE(window().setText(idTargetEdit, red));
  EXPECT_TRUE(window().waitStateText(redLine, kLongWait))
      << window().stateText();
  EXPECT_EQ(window().resultText(), kCheckProgress)
      << "the bar waited for the check";
  ASSERT_TRUE(window().waitResultText(kCheckPassed, kLongWait))
      << window().resultText();
  EXPECT_TRUE(idleWithInstall(true)) << window().describeStates();

  // The mods folder: no mod there, but a first install would make one.
  ASSERT_TRUE(window().setText(idTargetEdit, mods.path()));
  EXPECT_TRUE(window().waitStateText(
      "대상 상태: 확인할 수 없음 — 선택한 폴더에서 .mpq/data 구조를 찾을 수 "
      "없습니다",
      kLongWait))
      << window().stateText();
  window().click(idFirstInstall);
  EXPECT_TRUE(window().waitStateText(kStateNone, kLongWait))
      << window().stateText();
  EXPECT_TRUE(window().checked(idFirstInstall));
  expectClosesCleanly();
}

// A line wider than the bar keeps its start and its end, cut in the middle;
// resting the mouse on the bar shows it whole, and on the screen: the
// timeline's key that lacks its colon, quoted at the end of the line, is
// wider than the screen.
TEST_F(ToolWindowTest, ALongStateLineKeepsItsEndsAndShowsWholeInItsTip) {
  ModsFolder mods;
  ASSERT_TRUE(mods.error().empty()) << mods.error();
  const std::string key = "key_" + std::string(200, 'k') + "_end";
  const std::string_view className = PlayerClasses[2];
  const std::string timeline =
      mods.dataFolder() + "\\" + classTimelineRel(className);
  ASSERT_TRUE(fs::createDirectories(parentPath(timeline)));
  ASSERT_TRUE(fs::writeFile(
      timeline, "{\"timelines\": {\"" + key + "\" 1, \"hth_dead\": {}}}"));
  startTool();
  ASSERT_TRUE(window().setText(idTargetEdit, mods.modFolder()));
  const std::string whole = "대상 상태: 확인할 수 없음 — " +
                            std::string(className) +
                            " 타임라인을 읽을 수 없습니다: JSON object ':'를 "
                            "찾지 못했습니다: " +
                            key;
  ASSERT_TRUE(waitUntil(
      [&] {
        return window().stateText().starts_with("대상 상태: 확인할 수 없음");
      },
      kLongWait))
      << window().stateText();
  const std::string shown = window().stateText();
  shot("state-shortened.png", window().handle());

  constexpr std::string_view kEllipsis = "…";
  const std::size_t cut = shown.find(kEllipsis);
  ASSERT_NE(cut, std::string::npos) << shown;
  const std::string head = shown.substr(0, cut);
  const std::string tail = shown.substr(cut + kEllipsis.size());
  EXPECT_TRUE(whole.starts_with(head)) << shown;
  EXPECT_TRUE(whole.ends_with(tail)) << shown;
  EXPECT_NE(head.find(className), std::string::npos) << shown;
  EXPECT_TRUE(tail.ends_with("k_end")) << shown;

  RECT tipRect{};
  const auto tip = window().tipOver(idStatusBar, kLongWait, &tipRect);
  ASSERT_TRUE(tip.has_value()) << "no tip over the bar";
  shot("state-tip.png");
  // Long runs are broken to keep the tip on the screen, where all of it
  // can be read.
  std::string joined = *tip;
  std::erase(joined, '\n');
  EXPECT_EQ(joined, whole);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(
      MonitorFromWindow(window().handle(), MONITOR_DEFAULTTONEAREST),
      &monitor));
  EXPECT_TRUE(tipRect.left >= monitor.rcMonitor.left &&
              tipRect.right <= monitor.rcMonitor.right)
      << "the tip spans x " << tipRect.left << " to " << tipRect.right
      << " on a screen " << monitor.rcMonitor.right << " wide";
  expectClosesCleanly();
}

// --- Large and changing targets ----------------------------------------------

constexpr std::string_view kStatePending = "대상 상태: 확인 중...";

// A timeline of about bytes: with numbersInHthDead its hth_dead is a list of
// small numbers, otherwise a root member before the timelines holds them
// and hth_dead is an empty event list.
bool writeBigTimeline(const std::string& path, std::uint64_t bytes,
                      bool numbersInHthDead) {
  if (!fs::createDirectories(parentPath(path))) return false;
  const std::string head =
      numbersInHthDead ? "{\"timelines\": {\"hth_dead\": [" : "{\"padding\": [";
  const std::string tail =
      numbersInHthDead
          ? "0]}}"
          : "0], \"timelines\": {\"hth_dead\": {\"animationEvents\": []}}}";
  std::string chunk;
  while (chunk.size() < (std::size_t{1} << 20)) chunk += "0,1,2,3,4,5,6,7,8,9,";
  const HANDLE file =
      CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto put = [&](std::string_view text) {
    DWORD written = 0;
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()),
                     &written, nullptr) &&
           written == text.size();
  };
  bool ok = put(head);
  for (std::uint64_t done = 0; ok && done + chunk.size() < bytes;
       done += chunk.size()) {
    ok = put(chunk);
  }
  ok = ok && put(tail);
  return CloseHandle(file) && ok;
}

// Closing while a huge timeline is being read: the reading is left where it
// is and the process ends with the window, whenever the close comes.
TEST_F(ToolWindowTest, ClosingDuringALargeReadingEndsTheToolPromptly) {
  ModsFolder mods;
  ASSERT_TRUE(mods.error().empty()) << mods.error();
  // Near the size limit of a timeline.
  ASSERT_TRUE(writeBigTimeline(
      mods.dataFolder() + "\\" + classTimelineRel(PlayerClasses.back()),
      250'000'000, true));
  for (const Duration after : {0ms, 500ms, 1500ms}) {
    SCOPED_TRACE(std::to_string(after.count()) + " ms into the reading");
    RunningTool tool(folder_.exePath());
    ASSERT_TRUE(tool.ok()) << tool.error();
    ASSERT_TRUE(tool.window().waitResultText(kNoBackups, kLongWait))
        << tool.window().resultText();
    ASSERT_TRUE(tool.window().setText(idTargetEdit, mods.modFolder()));
    // The field settles first; then the reading starts.
    std::this_thread::sleep_for(700ms + after);
    const bool reading = tool.window().stateText() == kStatePending;
    const auto closed = std::chrono::steady_clock::now();
    const auto code = tool.close(kShortWait);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - closed);
    ASSERT_TRUE(code.has_value()) << "the tool still runs";
    EXPECT_EQ(*code, 0u);
    std::printf(
        "closed %lld ms after the field settled (%s): ended %lld ms "
        "later\n",
        static_cast<long long>(after.count()),
        reading ? "reading" : "read already",
        static_cast<long long>(took.count()));
  }
}

// The eight timelines replaced while they are being read: the bar shows
// the target as it was before or after, never a mix of the two moments.
TEST_F(ToolWindowTest, TimelinesReplacedDuringAReadingNeverShowAMix) {
  ModsFolder mods;
  ASSERT_TRUE(mods.error().empty()) << mods.error();
  auto plan = BuildInstallPlan(folder_.path(), mods.dataFolder(), "gold2");
  ASSERT_TRUE(plan) << plan.error().message();
  // Big enough that reading all eight takes a while.
  for (const std::string_view className : PlayerClasses) {
    ASSERT_TRUE(
        writeBigTimeline(mods.dataFolder() + "\\" + classTimelineRel(className),
                         40'000'000, false));
  }
  startTool();
  ASSERT_TRUE(window().setText(idTargetEdit, mods.modFolder()));
  std::this_thread::sleep_for(900ms);
  ASSERT_EQ(window().stateText(), kStatePending)
      << "read before the files were replaced";
  // Rewritten in place, as another tool may do (the one being read cannot
  // be renamed over under Wine); the assets first, so that every moment
  // between the writes has them.
  std::vector<WriteOp> writes = plan->Writes;
  std::ranges::stable_partition(writes, [](const WriteOp& write) {
    return !write.Rel.ends_with(".timelines");
  });
  for (const WriteOp& write : writes) {
    ASSERT_TRUE(fs::createDirectories(parentPath(write.Dest)));
    const HANDLE file =
        CreateFileW(toWide(write.Dest).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << write.Dest;
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, write.Data.data(),
                  static_cast<DWORD>(write.Data.size()), &written, nullptr) &&
        written == write.Data.size();
    CloseHandle(file);
    ASSERT_TRUE(wrote) << write.Dest;
  }
  const std::string installed = "대상 상태: gold2 설치됨 (8/8 클래스)";
  std::string shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        shown = window().stateText();
        return shown != kStatePending;
      },
      kLongWait));
  // A reading may end between a timeline's truncation and its write (a
  // loaded machine can hold the writer there): the target held an empty
  // timeline at that moment, and the bar may say so. Never a mix of codes
  // or counts; read again, the target is as written.
  if (!shownAs(shown, installed)) {
    EXPECT_TRUE(shown.starts_with("대상 상태: 확인할 수 없음 — ") &&
                shown.contains(" 타임라인을 읽을 수 없습니다"))
        << shown;
    ASSERT_TRUE(window().setText(idTargetEdit, mods.modFolder() + "\\"));
  }
  EXPECT_TRUE(window().waitStateText(installed, kLongWait))
      << window().stateText();
  expectClosesCleanly();
}

// --- Source check ------------------------------------------------------------

struct BrokenPackage {
  std::string_view name;
  std::string_view message;  // after "검사 실패\r\n"
  void (*breakIt)(const ExeFolder& folder);
};

const BrokenPackage kBrokenPackages[] = {
    {"modinfo.json missing", "필수 source 누락: modinfo.json",
     [](const ExeFolder& folder) {
       ASSERT_TRUE(fs::remove(folder / "modinfo.json"));
     }},
    {"data is a file", "EXE 옆 data 폴더가 없습니다",
     [](const ExeFolder& folder) {
       ASSERT_TRUE(fs::removeTree(folder / "data"));
       ASSERT_TRUE(fs::writeFile(folder / "data", "not a folder"));
     }},
    {"empty colour texture",
     "0 byte source: "
     "installer_sources\\colorlight\\hd\\vfx\\colorlight\\red1.texture",
     [](const ExeFolder& folder) {
       ASSERT_TRUE(fs::writeFile(
           folder /
               "installer_sources/colorlight/hd/vfx/colorlight/red1.texture",
           ""));
     }},
    // Hashing it would take hours; no real package file comes near.
    {"a texture of a tebibyte",
     "설치 원본 파일이 너무 큽니다: "
     "installer_sources\\colorlight\\hd\\vfx\\colorlight\\yellow3.texture",
     [](const ExeFolder& folder) {
       ASSERT_TRUE(makeSparseFile(folder / kBigSourceFile, kTebibyte));
     }},
};

TEST_F(ToolWindowTest, CheckReportsTheCompletePackageAndEachBrokenOne) {
  startTool();
  const auto check = [&] {
    return window().runOperation([&] { window().click(idCheck); },
                                 kCheckProgress);
  };

  const auto passed = check();
  ASSERT_TRUE(passed.has_value()) << window().resultText();
  EXPECT_EQ(*passed, kCheckPassed);
  EXPECT_TRUE(idleWithInstall(true)) << window().describeStates();
  shot("check-passed.png", window().handle());

  for (const BrokenPackage& broken : kBrokenPackages) {
    SCOPED_TRACE(broken.name);
    // Each failure comes right after a success, with install enabled.
    if (const auto status = fs::linkStatus(folder_ / "data");
        status && status->kind != fs::FileKind::Directory) {
      ASSERT_TRUE(fs::remove(folder_ / "data"));
    }
    ASSERT_TRUE(folder_.writePackage());
    EXPECT_EQ(check().value_or(window().resultText()), kCheckPassed);
    ASSERT_TRUE(idleWithInstall(true)) << window().describeStates();

    broken.breakIt(folder_);
    EXPECT_EQ(check().value_or(window().resultText()),
              "검사 실패\r\n" + std::string(broken.message));
    EXPECT_TRUE(idleWithInstall(false)) << window().describeStates();
    if (broken.name == kBrokenPackages[0].name) {
      shot("check-failed.png", window().handle());
    }
  }
  expectClosesCleanly();
}

TEST_F(ToolWindowTest, RepeatedSuccessfulCheckKeepsInstallEnabled) {
  // Slow, so that the second check is seen to run.
  ASSERT_TRUE(makeSlowPackage(folder_.path(), bytesHashedIn(1)));
  startTool();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    window().click(idCheck);
    ASSERT_TRUE(window().waitResultText(kCheckProgress, kShortWait))
        << window().resultText();
    EXPECT_TRUE(window().allInputsDisabled()) << window().describeStates();
    ASSERT_TRUE(window().waitResultText(kCheckPassed, kLongWait))
        << window().resultText();
    EXPECT_TRUE(idleWithInstall(true)) << window().describeStates();
  }
  expectClosesCleanly();
}

// --- Extreme inputs --------------------------------------------------------

// Characters of the longest line, counted as code points.
std::size_t longestLine(std::string_view text) {
  std::size_t longest = 0;
  std::size_t line = 0;
  for (const char c : text) {
    if (c == '\n') {
      line = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      longest = std::max(longest, ++line);
    }
  }
  return longest;
}

// A failure message's view of a text that may be huge.
std::string excerpt(std::string_view text) {
  if (text.size() <= 1000) return std::string(text);
  return std::string(text.substr(0, 500)) + " [...] " +
         std::string(text.substr(text.size() - 500));
}

std::string withoutLineFeeds(std::string text) {
  std::erase(text, '\n');
  return text;
}

// The screen the tool's boxes must fit: the virtual desktop the
// environment gives the prefix. This process's own view of it read 0x0 once
// under load while the tool's was right; the desktop window's rectangle
// serves where the environment does not say.
RECT screenRect() {
  if (const char* size = std::getenv("BVL_UI_DESKTOP")) {
    int width = 0;
    int height = 0;
    if (std::sscanf(size, "%dx%d", &width, &height) == 2) {
      return RECT{0, 0, width, height};
    }
  }
  RECT screen{};
  GetWindowRect(GetDesktopWindow(), &screen);
  return screen;
}

bool insideScreen(const RECT& rect) {
  const RECT screen = screenRect();
  return rect.left >= screen.left && rect.top >= screen.top &&
         rect.right <= screen.right && rect.bottom <= screen.bottom;
}

// The box and each of its buttons lie on the screen, and no line of its
// text is longer than the tool lets a line be.
void expectFitsTheScreen(const Dialog& box) {
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(box.handle(), &rect));
  EXPECT_TRUE(insideScreen(rect))
      << rect.left << "," << rect.top << " - " << rect.right << ","
      << rect.bottom << " on a screen of " << screenRect().right << "x"
      << screenRect().bottom << " (metrics " << GetSystemMetrics(SM_CXSCREEN)
      << "x" << GetSystemMetrics(SM_CYSCREEN) << ")";
  for (const int id : box.buttons()) {
    RECT button{};
    ASSERT_TRUE(GetWindowRect(GetDlgItem(box.handle(), id), &button));
    EXPECT_TRUE(insideScreen(button)) << "button " << id;
  }
  EXPECT_LE(longestLine(box.text()), 300u);
}

TEST_F(ToolWindowTest, BoxesFitTheScreenWhateverWasTyped) {
  ModsFolder mods;
  ASSERT_TRUE(mods.error().empty()) << mods.error();
  startTool();
  ASSERT_EQ(window()
                .runOperation([&] { window().click(idCheck); }, kCheckProgress)
                .value_or(window().resultText()),
            kCheckPassed);

  // The refused pillar code is quoted in the box, its middle left out.
  const std::string pillar = "gold" + std::string(100'000, '7') + "end";
  // The edit refuses so long a text from WM_SETTEXT but keeps it.
  (void)window().setText(idPillarEdit, pillar);
  window().click(idInstall);
  auto box = waitForDialog(window().handle(), kLongWait);
  ASSERT_TRUE(box.has_value()) << window().resultText();
  // Its lines broken where the box would grow too wide.
  const std::string refused = withoutLineFeeds(box->text());
  EXPECT_TRUE(
      refused.starts_with("빛기둥 지정값이 올바르지 않습니다: \"gold777"))
      << excerpt(refused);
  EXPECT_NE(refused.find("7…7"), std::string::npos) << excerpt(refused);
  EXPECT_TRUE(refused.ends_with("777end\"")) << excerpt(refused);
  expectFitsTheScreen(*box);
  shot("box-long-pillar.png");
  ASSERT_TRUE(box->press(IDOK, kLongWait));
  EXPECT_EQ(window().resultText(), kCheckPassed);

  // A first install below a folder of 40,000 characters: the data root in
  // the confirmation is shortened the same way.
  std::string target = mods.path();
  while (target.size() < 40'000) target += "\\" + std::string(200, 'f');
  ASSERT_TRUE(window().setText(idPillarEdit, "gold2"));
  ASSERT_TRUE(window().setText(idTargetEdit, target));
  window().setChecked(idFirstInstall, true);
  window().click(idInstall);
  box = waitForDialogWith(window().handle(), "설치 확인", kLongWait);
  ASSERT_TRUE(box.has_value()) << window().resultText();
  const std::string question = withoutLineFeeds(box->text());
  EXPECT_TRUE(question.starts_with(
      "다음 설정으로 설치합니다.Veldrin: gold2대상 data: " + mods.path()))
      << excerpt(question);
  EXPECT_NE(question.find("ff…ff"), std::string::npos) << excerpt(question);
  EXPECT_TRUE(question.ends_with(
      "\\Brisvel\\Brisvel.mpq\\data수정/추가 파일: 11개계속하시겠습니까?"))
      << excerpt(question);
  expectFitsTheScreen(*box);
  shot("box-long-target.png");
  ASSERT_TRUE(box->press(IDNO, kLongWait));
  EXPECT_TRUE(window().waitResultText("설치를 취소했습니다.", kLongWait))
      << window().resultText();
  expectClosesCleanly();
}

// --- Busy ------------------------------------------------------------------

// Work that only reads is left at once when the window closes, however long
// it would still take; the process ends with it. (An install or a restore
// refuses, see ui_operations_tests.)
struct ReadOnlyWork {
  std::string_view name;
  std::string_view progress;
  bool (*makeEndless)(const ExeFolder& folder);
  void (*start)(const ToolWindow& window);
};

const ReadOnlyWork kReadOnlyWork[] = {
    {"start-up backup scan", kScanProgress,
     [](const ExeFolder& folder) {
       return addSlowInvalidBackup(folder.path(), kTebibyte);
     },
     [](const ToolWindow&) {}},
    // A package file may not pass 4 GiB; six of them make minutes.
    {"source check", kCheckProgress,
     [](const ExeFolder& folder) {
       return makeSlowPackage(folder.path(), bytesHashedIn(600));
     },
     [](const ToolWindow& window) { window.click(idCheck); }},
};

TEST_F(ToolWindowTest, ClosingDuringReadOnlyWorkEndsTheToolPromptly) {
  for (const ReadOnlyWork& work : kReadOnlyWork) {
    SCOPED_TRACE(work.name);
    ExeFolder folder;
    ASSERT_TRUE(folder.error().empty()) << folder.error();
    ASSERT_TRUE(work.makeEndless(folder));
    RunningTool tool(folder.exePath());
    ASSERT_TRUE(tool.ok()) << tool.error();
    const ToolWindow& window = tool.window();
    if (work.progress == kCheckProgress) {
      ASSERT_TRUE(window.waitResultText(kNoBackups, kLongWait))
          << window.resultText();
    }
    work.start(window);
    ASSERT_TRUE(window.waitResultText(work.progress, kShortWait))
        << window.resultText();
    EXPECT_TRUE(window.allInputsDisabled()) << window.describeStates();

    const auto code = tool.close(kShortWait);
    ASSERT_TRUE(code.has_value())
        << "the tool still runs; result: " << window.resultText()
        << "; boxes: " << findDialogs(window.handle()).size();
    EXPECT_EQ(*code, 0u);
  }
}

TEST_F(ToolWindowTest, CommandsArriveAndDoNothingWhileBusy) {
  ASSERT_TRUE(makeSlowPackage(folder_.path(), bytesHashedIn(kBusySeconds)));
  startTool();
  const std::string target = "C:\\게임\\mods\\ExistingMod";
  ASSERT_TRUE(window().setText(idTargetEdit, target));
  window().click(idCheck);
  ASSERT_TRUE(window().waitResultText(kCheckProgress, kShortWait))
      << window().resultText();

  // Straight to the window, as from the keyboard: each would open a dialog,
  // a box or start another operation if it were not ignored.
  for (const int id :
       {idBrowse, idCheck, idInstall, idRefreshBackups, idRestore, idRemove}) {
    window().command(id);
  }
  window().click(idBrowse);
  EXPECT_FALSE(waitUntil(
      [&] { return !findDialogs(window().handle()).empty(); }, 1500ms));
  EXPECT_EQ(window().resultText(), kCheckProgress);

  ASSERT_TRUE(window().waitResultText(kCheckPassed, kLongWait))
      << window().resultText();
  // Nothing queued behind the check starts afterwards.
  EXPECT_FALSE(waitUntil(
      [&] {
        return window().resultText() != kCheckPassed ||
               !findDialogs(window().handle()).empty();
      },
      1500ms))
      << window().resultText();
  EXPECT_EQ(window().text(idTargetEdit), target);
  EXPECT_TRUE(idleWithInstall(true)) << window().describeStates();
  expectClosesCleanly();
}

TEST_F(ToolWindowTest, CommandsWithANotificationCodeAreIgnored) {
  startTool();
  // BN_DOUBLECLICKED, EN_CHANGE and the like carry a code in the high word.
  for (const int id : {idCheck, idBrowse, idRefreshBackups}) {
    window().command(id, BN_DOUBLECLICKED);
  }
  window().command(idTargetEdit, EN_CHANGE);
  EXPECT_FALSE(waitUntil(
      [&] {
        return window().resultText() != kNoBackups ||
               !findDialogs(window().handle()).empty();
      },
      1500ms))
      << window().resultText();
  EXPECT_TRUE(window().inputsEnabled(false)) << window().describeStates();
  expectClosesCleanly();
}

// --- Single instance -------------------------------------------------------

TEST_F(ToolWindowTest, SecondCopyIsRefusedWithABoxAndTheFirstRunsOn) {
  startTool();
  auto second = Process::start(folder_.exePath());
  ASSERT_TRUE(second.has_value());
  const auto box = waitForDialog(nullptr, 60s, second->id());
  ASSERT_TRUE(box.has_value()) << "the second copy showed no box";
  EXPECT_EQ(box->title(), kWindowTitle);
  EXPECT_EQ(box->text(), kSecondCopyText);
  EXPECT_EQ(box->buttons(), std::vector<int>{IDOK});
  EXPECT_FALSE(ToolWindow::find(second->id(), 0ms).has_value());
  shot("second-copy-refused.png");
  ASSERT_TRUE(box->press(IDOK));
  EXPECT_TRUE(second->wait(kShortWait).has_value());

  // The first copy still owns the instance mutex and still works.
  EXPECT_FALSE(HeldMutex(kInstanceMutex).held());
  EXPECT_EQ(window()
                .runOperation([&] { window().click(idCheck); }, kCheckProgress)
                .value_or(window().resultText()),
            kCheckPassed);
  expectClosesCleanly();
}

// --- Folder picker ---------------------------------------------------------

TEST_F(ToolWindowTest, FolderPickerCancelledLeavesTheTargetAsItWas) {
  startTool();
  const std::string target = "D:\\기존 대상\\ExistingMod";
  ASSERT_TRUE(window().setText(idTargetEdit, target));
  window().click(idBrowse);
  const auto picker =
      waitForDialogWith(window().handle(), kPickerTitle, kLongWait);
  ASSERT_TRUE(picker.has_value()) << "no folder picker";
  EXPECT_EQ(picker->title(), kPickerTitle);
  shot("folder-picker.png");
  ASSERT_TRUE(picker->press(IDCANCEL));

  EXPECT_FALSE(waitUntil(
      [&] { return !findDialogs(window().handle()).empty(); }, 1000ms));
  EXPECT_EQ(window().text(idTargetEdit), target);
  EXPECT_EQ(window().resultText(), kNoBackups);
  EXPECT_TRUE(window().inputsEnabled(false)) << window().describeStates();
  expectClosesCleanly();
}

TEST_F(ToolWindowTest, FolderPickerPutsTheChosenFolderIntoTheTarget) {
  ModsFolder mods;
  ASSERT_TRUE(mods.error().empty()) << mods.error();
  // Hangul and a character outside the basic plane survive the round trip.
  const std::string chosen = mods / "모드 \xF0\x9F\x8E\xAE";
  ASSERT_TRUE(fs::createDirectories(chosen));
  startTool();
  window().click(idBrowse);
  const auto picker =
      waitForDialogWith(window().handle(), kPickerTitle, kLongWait);
  ASSERT_TRUE(picker.has_value()) << "no folder picker";
  const HWND name = picker->findControl(L"Edit");
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(setWindowText(name, chosen));
  ASSERT_TRUE(picker->press(IDOK));
  EXPECT_TRUE(waitUntil([&] { return window().text(idTargetEdit) == chosen; },
                        kShortWait))
      << window().text(idTargetEdit);
  expectClosesCleanly();
}

}  // namespace
}  // namespace bvl::ui
