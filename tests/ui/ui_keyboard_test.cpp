// The tool's real window driven from the keyboard alone: real key presses
// go to the foreground window, as a user types, and the focus is read from
// the tool's thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/ui/ui_driver.h"
#include "tests/ui/ui_fixture.h"
#include "tests/ui/ui_keys.h"

namespace bvl::ui {
namespace {

constexpr std::string_view kNoBackups = "백업 목록 새로고침 완료: 0개";
constexpr std::string_view kCheckProgress = "설치 원본을 검사 중입니다...";
constexpr std::string_view kCheckPassed =
    "검사 완료\r\n필수 source 93개와 모든 색상 variant를 확인했습니다.";
constexpr std::string_view kPillarRefused = "빛기둥 지정값이 올바르지 않습니다";

// The inputs in creation order, the install button aside: what Tab walks
// through before a check has passed. Labels and the status bar never take
// the focus.
constexpr int kTabOrder[] = {idTargetEdit,     idBrowse,  idFirstInstall,
                             idPillarEdit,     idCheck,   idBackupList,
                             idRefreshBackups, idRestore, idRemove};

// Long enough to type while the tool works.
constexpr double kBusySeconds = 5;
// Time for keys that should do nothing to have shown that they do nothing.
constexpr Duration kQuietTime = 1500ms;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.error().empty()) << folder_.error();
  }

  void TearDown() override {
    if (HasFailure() && tool_ && tool_->process().running()) {
      const std::string path = artifactPath(
          "failed-" +
          std::string(
              ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
          ".png");
      if (!path.empty() && test::underWine()) screenshot(path);
    }
  }

  // Starts the tool, waits for the start-up scan to end and brings the
  // window to the front, where typed keys go.
  void startTool() {
    tool_.emplace(folder_.exePath());
    ASSERT_TRUE(tool_->ok()) << tool_->error();
    ASSERT_TRUE(window().waitResultText(kNoBackups, kLongWait))
        << window().resultText();
    ASSERT_TRUE(
        waitUntil([&] { return window().inputsEnabled(false); }, kShortWait))
        << window().describeStates();
    ASSERT_TRUE(bringToFront(main()));
  }

  const ToolWindow& window() const { return tool_->window(); }
  HWND main() const { return window().handle(); }
  HWND control(int id) const { return window().control(id); }
  HWND focus() const { return focusOf(main()); }

  // A key typed at whatever holds the foreground.
  void type(WORD key, std::initializer_list<WORD> held = {}) {
    ASSERT_TRUE(pressKey(key, held)) << "key " << key << " not taken";
  }

  // Types key and waits for the focus to land on id.
  void typeToFocus(WORD key, std::initializer_list<WORD> held, int id) {
    ASSERT_NO_FATAL_FAILURE(type(key, held));
    ASSERT_TRUE(waitFocus(main(), control(id)))
        << "after key " << key << " the focus is on " << GetDlgCtrlID(focus())
        << ", not " << id;
  }

  // Tab from the target field until the focus is on id; before a check
  // has passed.
  void tabTo(int id) {
    ASSERT_TRUE(waitFocus(main(), control(idTargetEdit)));
    for (const int next : kTabOrder) {
      if (next == idTargetEdit) continue;
      ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, next));
      if (next == id) return;
    }
    FAIL() << id << " is not in the Tab order";
  }

  bool noBoxFor(Duration duration) const {
    return !waitUntil([&] { return !findDialogs(main()).empty(); }, duration);
  }

  void expectClosesCleanly() {
    const auto code = tool_->close();
    ASSERT_TRUE(code.has_value()) << "the tool did not end on close";
    EXPECT_EQ(*code, 0u);
  }

  ExeFolder folder_;
  std::optional<RunningTool> tool_;
};

TEST_F(KeyboardTest, FocusStartsInTheTargetFieldAndTabWalksTheInputs) {
  startTool();
  EXPECT_TRUE(waitFocus(main(), control(idTargetEdit)))
      << "the focus starts on " << GetDlgCtrlID(focus());

  // Round and round in creation order, and back the same way.
  const std::size_t count = std::size(kTabOrder);
  for (std::size_t i = 1; i <= count; ++i) {
    SCOPED_TRACE("Tab " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, kTabOrder[i % count]));
  }
  for (std::size_t i = 1; i <= count; ++i) {
    SCOPED_TRACE("Shift+Tab " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(
        typeToFocus(VK_TAB, {VK_SHIFT}, kTabOrder[(count - i) % count]));
  }
  // A field reached by Tab has its whole text selected, to type over.
  ASSERT_NO_FATAL_FAILURE(tabTo(idPillarEdit));
  const auto selection =
      static_cast<DWORD>(SendMessageW(control(idPillarEdit), EM_GETSEL, 0, 0));
  EXPECT_EQ(LOWORD(selection), 0);
  EXPECT_EQ(HIWORD(selection), window().text(idPillarEdit).size());
  expectClosesCleanly();
}

TEST_F(KeyboardTest, EnterPressesTheFocusedButtonAndTheFocusStaysThere) {
  startTool();
  ASSERT_NO_FATAL_FAILURE(tabTo(idCheck));
  const auto shown =
      window().runOperation([&] { type(VK_RETURN); }, kCheckProgress);
  EXPECT_EQ(shown.value_or(window().resultText()), kCheckPassed);
  // Disabled while the check ran, the button has the focus back.
  EXPECT_TRUE(waitFocus(main(), control(idCheck)))
      << "the focus is on " << GetDlgCtrlID(focus());
  // The install button, now enabled, comes next.
  ASSERT_TRUE(
      waitUntil([&] { return window().enabled(idInstall); }, kShortWait));
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, idInstall));
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, idBackupList));
  expectClosesCleanly();
}

// Space ticks the box; Alt+Down opens the backup list and Escape closes it;
// Escape and Enter in a field change nothing.
TEST_F(KeyboardTest, SpaceTicksAltDownOpensTheListEscapeChangesNothing) {
  startTool();
  const std::string target = "C:\\게임\\mods\\ExistingMod";
  ASSERT_TRUE(window().setText(idTargetEdit, target));

  ASSERT_NO_FATAL_FAILURE(tabTo(idFirstInstall));
  type(VK_SPACE);
  EXPECT_TRUE(
      waitUntil([&] { return window().checked(idFirstInstall); }, kShortWait));
  type(VK_SPACE);
  EXPECT_TRUE(
      waitUntil([&] { return !window().checked(idFirstInstall); }, kShortWait));

  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {VK_SHIFT}, idBrowse));
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {VK_SHIFT}, idTargetEdit));
  for (const WORD key : {VK_ESCAPE, VK_RETURN, VK_ESCAPE}) type(key);
  // Keys are taken in order: once the Tab after them has moved the focus,
  // they have been handled.
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, idBrowse));
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {VK_SHIFT}, idTargetEdit));
  EXPECT_TRUE(noBoxFor(kQuietTime));
  EXPECT_EQ(window().text(idTargetEdit), target);
  EXPECT_EQ(window().resultText(), kNoBackups);
  EXPECT_FALSE(window().checked(idFirstInstall));
  EXPECT_TRUE(tool_->process().running());

  const HWND list = control(idBackupList);
  const auto dropped = [&] {
    return SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) != FALSE;
  };
  // Back round from the target field, past the buttons after the list.
  const auto back =
      std::end(kTabOrder) - std::ranges::find(kTabOrder, idBackupList);
  for (auto i = back; i > 0; --i) type(VK_TAB, {VK_SHIFT});
  ASSERT_TRUE(waitFocus(main(), list)) << GetDlgCtrlID(focus());
  type(VK_DOWN, {VK_MENU});
  EXPECT_TRUE(waitUntil(dropped, kShortWait)) << "the list did not open";
  type(VK_ESCAPE);
  EXPECT_TRUE(waitUntil([&] { return !dropped(); }, kShortWait))
      << "the list did not close";
  EXPECT_TRUE(waitFocus(main(), list));
  EXPECT_TRUE(noBoxFor(kQuietTime));
  EXPECT_EQ(window().resultText(), kNoBackups);
  EXPECT_TRUE(window().inputsEnabled(false)) << window().describeStates();
  expectClosesCleanly();
}

TEST_F(KeyboardTest, KeysStartNothingWhileBusyAndTheFocusComesBackAfter) {
  ASSERT_TRUE(makeSlowPackage(folder_.path(), bytesHashedIn(kBusySeconds)));
  startTool();
  ASSERT_NO_FATAL_FAILURE(tabTo(idCheck));
  type(VK_RETURN);
  ASSERT_TRUE(window().waitResultText(kCheckProgress, kShortWait))
      << window().resultText();
  ASSERT_TRUE(window().allInputsDisabled()) << window().describeStates();

  // Whatever a user might hit meanwhile.
  for (const WORD key : {VK_RETURN, VK_SPACE, VK_TAB, VK_ESCAPE, VK_RETURN}) {
    type(key);
  }
  type(VK_TAB, {VK_SHIFT});
  type(VK_DOWN, {VK_MENU});
  type(VK_RETURN);
  EXPECT_TRUE(noBoxFor(kQuietTime));
  EXPECT_EQ(window().resultText(), kCheckProgress);

  ASSERT_TRUE(window().waitResultText(kCheckPassed, kLongWait))
      << window().resultText();
  EXPECT_TRUE(waitFocus(main(), control(idCheck)))
      << "the focus is on " << GetDlgCtrlID(focus());
  // Nothing typed while busy starts afterwards.
  EXPECT_FALSE(waitUntil(
      [&] {
        return window().resultText() != kCheckPassed ||
               !findDialogs(main()).empty();
      },
      kQuietTime))
      << window().resultText();
  EXPECT_TRUE(window().inputsEnabled(true)) << window().describeStates();
  expectClosesCleanly();
}

TEST_F(KeyboardTest, FocusComesBackWhenTheWindowIsActivatedAgain) {
  startTool();
  ASSERT_NO_FATAL_FAILURE(tabTo(idPillarEdit));
  OtherWindow other;
  ASSERT_TRUE(other.activate()) << "the driver's window did not come forward";
  EXPECT_TRUE(
      waitUntil([&] { return focus() != control(idPillarEdit); }, kShortWait));
  ASSERT_TRUE(bringToFront(main()));
  EXPECT_TRUE(waitFocus(main(), control(idPillarEdit)))
      << "the focus is on " << GetDlgCtrlID(focus());
  // And it goes on from there.
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, idCheck));
  expectClosesCleanly();
}

// A box that a key opens gets nothing of that key, not even while it is
// held and repeats; the key that answers the box presses nothing behind it.
TEST_F(KeyboardTest, ABoxOpenedByEnterGetsNoStrayKeystroke) {
  startTool();
  ASSERT_NO_FATAL_FAILURE(tabTo(idCheck));
  EXPECT_EQ(window()
                .runOperation([&] { type(VK_RETURN); }, kCheckProgress)
                .value_or(window().resultText()),
            kCheckPassed);
  ASSERT_TRUE(
      waitUntil([&] { return window().enabled(idInstall); }, kShortWait));
  // Refused at once with a box that has only OK, the default button.
  ASSERT_TRUE(window().setText(idPillarEdit, "nope"));
  ASSERT_TRUE(waitFocus(main(), control(idCheck)));
  ASSERT_NO_FATAL_FAILURE(typeToFocus(VK_TAB, {}, idInstall));

  // Held long enough to repeat: the repeats go wherever the focus is then,
  // into a box that opened at once.
  ASSERT_TRUE(keyDown(VK_RETURN));
  pumpMessages(kQuietTime);
  for (int repeat = 0; repeat < 3; ++repeat) {
    ASSERT_TRUE(keyDown(VK_RETURN));
    pumpMessages(50ms);
  }
  ASSERT_TRUE(keyUp(VK_RETURN));
  const auto box = waitForDialog(main(), kLongWait);
  ASSERT_TRUE(box.has_value()) << window().resultText();
  EXPECT_TRUE(box->text().starts_with(kPillarRefused)) << box->text();
  // A stray Enter would have answered it.
  EXPECT_FALSE(box->waitGone(kQuietTime)) << "the box took a stray key";
  EXPECT_EQ(findDialogs(main()).size(), 1u);

  // Answered from the keyboard; the key's release reaches the window.
  ASSERT_TRUE(bringToFront(box->handle()));
  type(VK_RETURN);
  ASSERT_TRUE(box->waitGone(kShortWait)) << "Enter did not answer the box";
  EXPECT_TRUE(waitFocus(main(), control(idInstall)))
      << "the focus is on " << GetDlgCtrlID(focus());
  EXPECT_TRUE(noBoxFor(kQuietTime)) << "the install was pressed again";
  EXPECT_EQ(window().resultText(), kCheckPassed);
  expectClosesCleanly();
}

}  // namespace
}  // namespace bvl::ui
