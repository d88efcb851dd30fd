// Install and restore from the tool's real window, end to end, against a
// temporary exe folder and a temporary mods folder. What lands on the disk is
// compared byte for byte with what the core computes from the same inputs;
// what the result box shows is taken from a recorder inside the tool, since
// a result is replaced by the following backup scan's texts at once.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/backup_manifest.h"
#include "core/text/json_reader.h"
#include "core/text/json_writer.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"
#include "core/win_text.h"
#include "tests/support/golden_installs.h"
#include "tests/support/planned_files.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui/ui_fixture.h"
#include "tools/demo_mods.h"

namespace bvl::ui {
namespace {

constexpr std::string_view kScanProgress = "백업 목록을 검사 중입니다...";
constexpr std::string_view kCheckProgress = "설치 원본을 검사 중입니다...";
constexpr std::string_view kCheckPassed =
    "검사 완료\r\n필수 source 93개와 모든 색상 variant를 확인했습니다.";
constexpr std::string_view kInstallProgress =
    "대상 구조와 병합 계획을 확인 중입니다...";
constexpr std::string_view kInstallCaption = "설치 확인";
constexpr std::string_view kCanceled = "설치를 취소했습니다.";
constexpr std::string_view kInstallFailed = "설치 실패\r\n";
constexpr std::string_view kTargetChanged =
    "설치 준비 중 target이 외부에서 변경되었습니다. 다시 설치를 시도하세요";
constexpr std::string_view kSourceChanged =
    "검사 후 설치 원본이 변경되었습니다. 다시 [검사]하세요";
constexpr std::string_view kCheckFirst = "먼저 [검사]를 완료하세요.";
constexpr std::string_view kTargetBusy =
    "같은 target을 다른 자동병합기가 사용 중입니다";
constexpr std::string_view kRolledBack = "자동 롤백 완료";
constexpr std::string_view kRestoreCaption = "백업 복구";
constexpr std::string_view kRestoreQuestion =
    "선택한 백업 상태로 복구합니다.\n\n이 백업 이후 같은 파일에 적용한 다른 "
    "모드의 수정도 함께 되돌아갑니다.\n복구 전에 현재 상태는 BeforeRestore로 "
    "다시 백업합니다.\n\n계속하시겠습니까?";
constexpr std::string_view kRestoreProgress = "백업을 복구 중입니다...";
constexpr std::string_view kRestored = "복구 완료\r\n복구 전 현재 상태 백업: ";
constexpr std::string_view kRestoreFailed = "복구 실패\r\n";
constexpr std::string_view kSelectBackup = "복구할 백업을 선택하세요.";
constexpr std::string_view kRestoreNeedsTarget =
    "복구할 현재 모드 폴더를 대상 폴더에 지정하세요.";
constexpr std::string_view kOtherDataRoot =
    "선택한 target의 dataRoot가 백업과 다릅니다";
constexpr std::string_view kStatePending = "대상 상태: 확인 중...";
constexpr std::string_view kStateModFolderExists =
    " — Brisvel 모드폴더가 이미 존재합니다. 일반 설치 대상으로 지정하세요: ";
constexpr std::string_view kRemoveProgress =
    "빛기둥 제거 계획을 확인 중입니다...";
constexpr std::string_view kRemoveCaption = "빛기둥 제거 확인";
constexpr std::string_view kRemoveCanceled = "빛기둥 제거를 취소했습니다.";
constexpr std::string_view kStateNone = "대상 상태: 빛기둥 없음";
constexpr std::string_view kBusyBoxText =
    "현재 작업이 진행 중입니다. 작업 완료 후 종료하세요.";

using test::kGold2OntoBaseline;
using test::kGold2OntoDemoMods;
using test::kMagenta3OverGold2OntoDemoMods;
using Files = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

std::string scanDone(int count) {
  return "백업 목록 새로고침 완료: " + std::to_string(count) + "개";
}

std::string installDone(std::string_view pillar, std::string_view dataRoot,
                        std::string_view backup) {
  return "설치 완료\r\n빛기둥: " + std::string(pillar) +
         "\r\n대상: " + std::string(dataRoot) +
         "\r\n백업: " + std::string(backup);
}

std::string removeDone(std::string_view codes, std::string_view dataRoot,
                       std::string_view backup) {
  return "빛기둥 제거 완료\r\n빛기둥: " + std::string(codes) +
         "\r\n대상: " + std::string(dataRoot) +
         "\r\n백업: " + std::string(backup);
}

std::string removeQuestion(std::string_view codes, std::string_view dataRoot,
                           int changed, int removed,
                           std::string_view modFolder) {
  return "다음 빛기둥을 제거합니다.\n\nVeldrin: " + std::string(codes) +
         "\n대상 data: " + std::string(dataRoot) +
         "\n수정할 파일: " + std::to_string(changed) +
         "개\n삭제할 파일: " + std::to_string(removed) + "개" +
         (modFolder.empty()
              ? std::string()
              : "\n함께 지울 모드폴더: " + std::string(modFolder)) +
         "\n\n다른 모드가 바꾼 내용은 그대로 둡니다.\n계속하시겠습니까?";
}

std::string confirmation(std::string_view pillar, std::string_view dataRoot) {
  return "다음 설정으로 설치합니다.\n\nVeldrin: " + std::string(pillar) +
         "\n대상 data: " + std::string(dataRoot) +
         "\n수정/추가 파일: 11개\n\n계속하시겠습니까?";
}

bool isProgress(std::string_view text) {
  return text == kScanProgress || text == kCheckProgress ||
         text == kInstallProgress || text == kRestoreProgress ||
         text == kRemoveProgress;
}

// path relative to root, which must hold it.
std::string relativeTo(const std::string& root, const std::string& path) {
  EXPECT_TRUE(path.starts_with(root + "\\")) << path << " not below " << root;
  return path.size() > root.size() ? path.substr(root.size() + 1) : path;
}

// Which files differ, by name only: the bytes are too many to print.
std::string differences(const Files& actual, const Files& expected) {
  std::string found;
  for (const auto& [name, bytes] : expected) {
    const auto it = actual.find(name);
    if (it == actual.end()) {
      found += "missing " + name + "\n";
    } else if (it->second != bytes) {
      found += "changed " + name + "\n";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.contains(name)) found += "unexpected " + name + "\n";
  }
  return found;
}

// What an install with pillar must leave below root: every file as it was
// before, except the planned ones below dataRel, which hold the recorded
// digests (plan order: the class timelines, then the colour-light assets).
std::string installedDifferences(const Files& actual, Files before,
                                 const std::string& dataRel,
                                 std::string_view pillar,
                                 std::span<const std::string_view> digests) {
  std::vector<std::string> planned;
  for (const std::string_view className : PlayerClasses) {
    planned.push_back(classTimelineRel(className));
  }
  for (const std::string& asset : colourLightAssets(pillar)) {
    planned.push_back(colourLightRel(asset));
  }
  EXPECT_EQ(planned.size(), digests.size());
  std::string found;
  for (std::size_t i = 0; i < planned.size() && i < digests.size(); ++i) {
    const std::string name = dataRel + "\\" + planned[i];
    const auto it = actual.find(name);
    if (it == actual.end()) {
      found += "missing " + name + "\n";
    } else if (sha256HexBySystem(it->second) != digests[i]) {
      found += "changed " + name + "\n";
    }
    before.erase(name);
  }
  Files others = actual;
  for (const std::string& rel : planned) others.erase(dataRel + "\\" + rel);
  return found + differences(others, before);
}

std::vector<std::string> backupNames(const ExeFolder& exe) {
  std::vector<std::string> names;
  if (auto entries = fs::listDirectory(exe / "backups")) {
    for (const fs::DirEntry& entry : *entries) names.push_back(entry.name);
  }
  std::ranges::sort(names);
  return names;
}

// The one backup folder that is in after and not in before; empty otherwise.
std::string newBackup(const std::vector<std::string>& before,
                      const std::vector<std::string>& after) {
  std::vector<std::string> added;
  std::ranges::set_difference(after, before, std::back_inserter(added));
  EXPECT_EQ(added.size(), 1u) << "new backup folders";
  return added.size() == 1 ? added.front() : std::string();
}

// What a backup must hold for one planned file: its path below the data
// root (backslashes) and, when it existed, its bytes.
struct Saved {
  std::string rel;
  std::optional<std::string> bytes;
};

std::vector<Saved> savedFiles(const InstallPlan& plan, const Files& tree,
                              const std::string& treeRoot) {
  std::vector<Saved> saved;
  for (const WriteOp& write : plan.Writes) {
    const auto it = tree.find(relativeTo(treeRoot, write.Dest));
    saved.push_back({write.Rel, it == tree.end()
                                    ? std::nullopt
                                    : std::optional<std::string>(it->second)});
  }
  return saved;
}

const std::regex kRfc3339(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))");

// The backup folder's every file: the markers, the manifest's exact text and
// a copy of each file that existed, nothing else.
void expectBackup(const std::string& path, std::string_view kind,
                  const std::string& dataRoot,
                  const std::vector<Saved>& saved) {
  SCOPED_TRACE("backup " + path);
  const std::string name(baseName(path));
  EXPECT_TRUE(std::regex_match(
      name, std::regex(R"(\d{8}_\d{6}\.\d{3}_)" + std::string(kind))))
      << name;
  const auto valid = LoadAndValidateBackup(path);
  EXPECT_TRUE(valid) << valid.error().message();

  BackupManifest manifest{1,
                          std::string(kInstallerFamilyID),
                          std::string(kAppName),
                          std::string(kAppVersion),
                          std::string(kModName),
                          std::string(kModVersion),
                          std::string(kind),
                          "",
                          cleanPath(dataRoot),
                          "mod",
                          true,
                          {}};
  Files expected{{"BACKUP_COMPLETE.txt", "complete\n"}};
  for (const Saved& file : saved) {
    std::string forward = file.rel;
    std::ranges::replace(forward, '\\', '/');
    if (file.bytes) {
      manifest.Entries.push_back({forward, true,
                                  static_cast<std::int64_t>(file.bytes->size()),
                                  sha256Hex(*file.bytes)});
      expected["files\\" + file.rel] = *file.bytes;
    } else {
      manifest.Entries.push_back({forward, false, 0, ""});
    }
  }
  const Files actual = readFiles(path);
  const auto written = actual.find("manifest.json");
  ASSERT_NE(written, actual.end());
  const auto read = readManifestJSON(written->second);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(std::regex_match(read->CreatedAt, kRfc3339)) << read->CreatedAt;
  manifest.CreatedAt = read->CreatedAt;
  expected["manifest.json"] = writeManifestJSON(manifest);
  EXPECT_EQ(differences(actual, expected), "");
  EXPECT_EQ(written->second, expected["manifest.json"]);
}

// The pillar events' names in a class timeline's hth_dead, in order, and the
// other mod's event as compact JSON when it is there.
struct HthDead {
  std::vector<std::string> pillarNames;
  std::optional<std::string> otherModEvent;
};

HthDead readHthDead(std::string_view timeline) {
  HthDead found;
  auto strict = stripJSONC(timeline);
  EXPECT_TRUE(strict);
  if (!strict) return found;
  auto root = parseJSON(*strict);
  EXPECT_TRUE(root) << root.error().message();
  if (!root) return found;
  const JSONValue* events = nullptr;
  if (const JSONObject* top = root->object()) {
    if (const JSONValue* timelines = top->find("timelines");
        timelines && timelines->object()) {
      if (const JSONValue* hthDead = timelines->object()->find("hth_dead");
          hthDead && hthDead->object()) {
        events = hthDead->object()->find("animationEvents");
      }
    }
  }
  EXPECT_TRUE(events && events->list()) << "no hth_dead animationEvents";
  if (!events || !events->list()) return found;
  for (const JSONValue& event : *events->list()) {
    const JSONValue* name =
        event.object() ? event.object()->find("name") : nullptr;
    if (isPillarEvent(event)) {
      found.pillarNames.push_back(*name->text());
    } else if (name && name->text() && *name->text() == kOtherModEventName) {
      found.otherModEvent = writeCompactJSON(event);
    }
  }
  return found;
}

std::string timelinePath(std::string_view dataRoot,
                         std::string_view className) {
  return std::string(dataRoot) + "\\hd\\character\\player\\" +
         std::string(className) + "\\animation\\combined.timelines";
}

// A folder standing where a write puts its temporary file, with a file in
// it so that the write cannot clear it away.
void blockTemporaryFile(const std::string& destination) {
  const std::string folder = destination + ".bvl_installer_tmp";
  ASSERT_TRUE(fs::createDirectories(folder));
  ASSERT_TRUE(fs::writeFile(folder + "\\keep", "in the way"));
}

// What any program on the desktop can post to the window.
struct Stray {
  std::string_view name;
  UINT message;
  WPARAM wParam;
};

// The window's private messages: five results and the install's or the
// removal's question, the question twice, as a second copy would stack a
// second box.
const Stray kPrivateMessages[] = {
    {"check done", 0x8001, 0},    {"install done", 0x8002, 0},
    {"scan done", 0x8003, 0},     {"restore done", 0x8004, 0},
    {"removal done", 0x8007, 0},  {"confirm", 0x8005, 0},
    {"confirm again", 0x8005, 0},
};

// The above and every button's command.
const Stray kEveryStray[] = {
    {"check done", 0x8001, 0},
    {"install done", 0x8002, 0},
    {"scan done", 0x8003, 0},
    {"restore done", 0x8004, 0},
    {"removal done", 0x8007, 0},
    {"confirm", 0x8005, 0},
    {"confirm again", 0x8005, 0},
    {"browse command", WM_COMMAND, idBrowse},
    {"check command", WM_COMMAND, idCheck},
    {"install command", WM_COMMAND, idInstall},
    {"refresh command", WM_COMMAND, idRefreshBackups},
    {"restore command", WM_COMMAND, idRestore},
    {"removal command", WM_COMMAND, idRemove},
};

class OperationsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exe_.error().empty()) << exe_.error();
    ASSERT_TRUE(mods_.error().empty()) << mods_.error();
  }

  void TearDown() override { shotIfFailed(); }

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

  void shot(std::string_view name, HWND window = nullptr) {
    const std::string path = artifactPath(name);
    if (path.empty() || !test::underWine()) return;
    // Lets the last change reach the screen.
    Sleep(300);
    EXPECT_TRUE(screenshot(path, window)) << "no screenshot " << path;
  }

  // Starts the tool, waits for its start-up scan and starts recording what
  // the result box is given.
  void startTool(int backups = 0) {
    tool_.emplace(exe_.exePath());
    ASSERT_TRUE(tool_->ok()) << tool_->error();
    ASSERT_TRUE(window().waitResultText(scanDone(backups), kLongWait))
        << window().resultText();
    ASSERT_TRUE(idle(false)) << window().describeStates();
    recorder_.emplace(window().handle());
    ASSERT_TRUE(recorder_->waitUntilRecording(window().resultBox(), 30s))
        << "the text probe records nothing: " << recorder_->error();
  }

  void expectClosesCleanly() {
    shotIfFailed();
    const auto code = tool_->close();
    ASSERT_TRUE(code.has_value()) << "the tool did not end on close";
    EXPECT_EQ(*code, 0u);
  }

  const ToolWindow& window() const { return tool_->window(); }

  bool idle(bool installEnabled) const {
    return waitUntil([&] { return window().inputsEnabled(installEnabled); },
                     kShortWait);
  }

  std::size_t shownCount() const {
    return recorder_->texts(window().resultBox()).size();
  }

  Texts shownSince(std::size_t from) const {
    Texts shown = recorder_->texts(window().resultBox());
    shown.erase(shown.begin(),
                shown.begin() +
                    static_cast<std::ptrdiff_t>(std::min(from, shown.size())));
    return shown;
  }

  // Waits until the operation pressed after from has ended and the window is
  // idle, and returns every text the result box was given meanwhile.
  Texts shownUntilIdle(std::size_t from) const {
    const auto ended = [&] {
      const Texts shown = shownSince(from);
      return window().enabled(idTargetEdit) &&
             std::ranges::any_of(shown, [](const std::string& text) {
               return !isProgress(text);
             });
    };
    // Any answer from the window means the handler that set the last text
    // has returned; if it started a scan, the inputs are off again.
    waitUntil(
        [&] {
          if (!ended()) return false;
          (void)window().resultText();
          return ended();
        },
        kLongWait, 50ms);
    return shownSince(from);
  }

  // After an answer that must start nothing: everything the window did for
  // it is done once it answers again.
  Texts shownAfterNothing(std::size_t from) const {
    (void)window().resultText();
    return shownSince(from);
  }

  void check() {
    const auto shown =
        window().runOperation([&] { window().click(idCheck); }, kCheckProgress);
    ASSERT_EQ(shown.value_or(window().resultText()), kCheckPassed);
    ASSERT_TRUE(idle(true)) << window().describeStates();
  }

  void setInputs(const std::string& target, bool firstInstall,
                 std::string_view pillar) const {
    ASSERT_TRUE(window().setText(idTargetEdit, target));
    window().setChecked(idFirstInstall, firstInstall);
    ASSERT_TRUE(window().setText(idPillarEdit, pillar));
  }

  // Presses install and waits for the confirmation box, which must ask
  // about pillar and dataRoot with Yes and No.
  std::optional<Dialog> pressInstall(const std::string& target,
                                     bool firstInstall, std::string_view typed,
                                     std::string_view pillar,
                                     std::string_view dataRoot) const {
    setInputs(target, firstInstall, typed);
    window().click(idInstall);
    auto box = waitForDialogWith(window().handle(), kInstallCaption, kLongWait);
    EXPECT_TRUE(box) << "no confirmation; result: " << window().resultText();
    if (!box) return box;
    EXPECT_EQ(box->title(), kInstallCaption);
    EXPECT_EQ(box->text(), confirmation(pillar, dataRoot));
    EXPECT_EQ(box->buttons(), (std::vector<int>{IDYES, IDNO}));
    return box;
  }

  // A box of the window's own with one OK button, answered.
  void expectErrorBox(std::string_view text) const {
    const auto box = waitForDialog(window().handle(), kLongWait);
    ASSERT_TRUE(box.has_value()) << "no box; result: " << window().resultText();
    EXPECT_EQ(box->title(), kWindowTitle);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->buttons(), std::vector<int>{IDOK});
    ASSERT_TRUE(box->press(IDOK));
  }

  bool lockFree(const std::string& dataRoot) const {
    return waitUntil(
        [&] { return HeldMutex(toWide(targetMutexName(dataRoot))).held(); },
        kShortWait);
  }

  // A full install answered Yes: every file, the backup, the texts and the
  // refreshed list.
  void installAndExpectSuccess(const std::string& typedTarget,
                               bool firstInstall, std::string_view pillar,
                               std::span<const std::string_view> digests) {
    auto target = ResolveTarget(typedTarget, firstInstall);
    ASSERT_TRUE(target) << target.error().message();
    auto plan = BuildInstallPlan(exe_.path(), target->DataRoot, pillar);
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->Writes.size(), 11u);
    const Files before = readFiles(mods_.path());
    const auto backupsBefore = backupNames(exe_);
    const auto itemsBefore = window().backupItems();

    const std::size_t from = shownCount();
    // Typed with blanks and a capital, which the tool normalises.
    std::string typedPillar = " " + std::string(pillar) + " ";
    typedPillar[1] = static_cast<char>(
        std::toupper(static_cast<unsigned char>(typedPillar[1])));
    const auto box = pressInstall(typedTarget, firstInstall, typedPillar,
                                  pillar, target->DataRoot);
    ASSERT_TRUE(box);
    shot(firstInstall ? "install-confirm-first.png" : "install-confirm.png");
    ASSERT_TRUE(box->press(IDYES));
    const Texts shown = shownUntilIdle(from);

    const std::string name = newBackup(backupsBefore, backupNames(exe_));
    const std::string backup = exe_ / ("backups\\" + name);
    EXPECT_EQ(shown,
              (Texts{std::string(kInstallProgress),
                     installDone(pillar, target->DataRoot, backup),
                     std::string(kScanProgress),
                     scanDone(static_cast<int>(itemsBefore.size()) + 1)}));
    EXPECT_TRUE(idle(true)) << window().describeStates();

    Files expected = before;
    if (firstInstall) {
      expected[relativeTo(mods_.path(), target->MpqFolder) + "\\modinfo.json"] =
          *fs::readFile(exe_ / "modinfo.json");
    }
    EXPECT_EQ(installedDifferences(readFiles(mods_.path()), expected,
                                   relativeTo(mods_.path(), target->DataRoot),
                                   pillar, digests),
              "");
    expectBackup(backup, "BeforeInstall", target->DataRoot,
                 savedFiles(*plan, before, mods_.path()));

    auto items = itemsBefore;
    items.insert(items.begin(), name);
    EXPECT_EQ(window().backupItems(), items);
    EXPECT_EQ(window().backupSelection(), 0);
    EXPECT_TRUE(lockFree(target->DataRoot));
    // The same inputs now name a complete install; in first-install mode
    // they name a folder that already holds the new mod.
    // In first-install mode, the mod just made and what to name next.
    std::string line =
        "대상 상태: " + std::string(pillar) + " 설치됨 (8/8 클래스)";
    if (firstInstall) {
      line += std::string(kStateModFolderExists) + target->ModFolder;
    }
    EXPECT_TRUE(window().waitStateText(line, kLongWait))
        << window().stateText();
    expectCheckedAgainAfter(installDone(pillar, target->DataRoot, backup),
                            line);
  }

  // From the moment an operation that may have changed the target shows its
  // result, the bar says it is checking again until it shows the new
  // reading, line: nothing the bar said before comes back in between.
  void expectCheckedAgainAfter(std::string_view result,
                               std::string_view line) const {
    const HWND bar = window().control(idStatusBar);
    const auto sequence = recorder_->sequence();
    const auto shown = std::ranges::find_if(sequence, [&](const auto& text) {
      return text.first == window().resultBox() && text.second == result;
    });
    ASSERT_NE(shown, sequence.end()) << "the result was never shown";
    Texts barTexts;
    for (auto it = shown; it != sequence.end(); ++it) {
      if (it->first == bar) barTexts.push_back(it->second);
    }
    ASSERT_FALSE(barTexts.empty());
    EXPECT_EQ(barTexts.front(), kStatePending);
    EXPECT_TRUE(shownAs(barTexts.back(), line)) << barTexts.back();
    for (const std::string& text : barTexts) {
      EXPECT_TRUE(text == kStatePending || shownAs(text, line)) << text;
    }
  }

  std::vector<HWND> dialogHandles() const {
    std::vector<HWND> handles;
    for (const Dialog& dialog : findDialogs(window().handle())) {
      handles.push_back(dialog.handle());
    }
    std::ranges::sort(handles);
    return handles;
  }

  // Posts each of strays at moment, one at a time, where each must do
  // nothing: the window has handled it within a second, no box or dialog
  // came or went, the result box was given nothing and no control changed
  // its state.
  void expectStraysDoNothing(std::string_view moment,
                             std::span<const Stray> strays) const {
    const std::vector<HWND> dialogs = dialogHandles();
    const std::string states = window().describeStates();
    const std::size_t from = shownCount();
    for (const Stray& stray : strays) {
      SCOPED_TRACE(std::string(moment) + ": " + std::string(stray.name));
      window().post(stray.message, stray.wParam,
                    stray.message == WM_COMMAND
                        ? reinterpret_cast<LPARAM>(
                              window().control(static_cast<int>(stray.wParam)))
                        : 0);
      ASSERT_TRUE(window().drained(1s)) << "no answer within a second";
      EXPECT_EQ(dialogHandles(), dialogs) << "a box or dialog came or went";
      EXPECT_EQ(shownSince(from), Texts{}) << "an operation started or ended";
      EXPECT_EQ(window().describeStates(), states);
    }
  }

  // Presses the removal button with the given inputs and waits for its
  // confirmation, which must ask question with Yes and No.
  std::optional<Dialog> pressRemove(const std::string& target,
                                    bool firstInstall,
                                    std::string_view question) const {
    EXPECT_TRUE(window().setText(idTargetEdit, target));
    window().setChecked(idFirstInstall, firstInstall);
    window().click(idRemove);
    auto box = waitForDialogWith(window().handle(), kRemoveCaption, kLongWait);
    EXPECT_TRUE(box) << "no confirmation; result: " << window().resultText();
    if (!box) return box;
    EXPECT_EQ(box->title(), kRemoveCaption);
    // Empty: the question is not what the caller looks at.
    if (!question.empty()) {
      EXPECT_EQ(box->text(), question);
    }
    EXPECT_EQ(box->buttons(), (std::vector<int>{IDYES, IDNO}));
    return box;
  }

  // A removal answered Yes: the texts, one new BeforeRemove backup listed
  // first and selected, the bar checked again until it shows line. The
  // backup's path.
  std::string removeAndExpectSuccess(const std::string& target,
                                     bool firstInstall,
                                     std::string_view question,
                                     std::string_view dataRoot,
                                     std::string_view notes,
                                     std::string_view line) {
    const auto backupsBefore = backupNames(exe_);
    const auto itemsBefore = window().backupItems();
    const std::size_t from = shownCount();
    const auto box = pressRemove(target, firstInstall, question);
    EXPECT_TRUE(box);
    if (!box) return {};
    shot("remove-confirm.png");
    EXPECT_TRUE(box->press(IDYES));
    const Texts shown = shownUntilIdle(from);

    const std::string name = newBackup(backupsBefore, backupNames(exe_));
    EXPECT_TRUE(name.ends_with("_BeforeRemove")) << name;
    const std::string backup = exe_ / ("backups\\" + name);
    const auto valid = LoadAndValidateBackup(backup);
    EXPECT_TRUE(valid) << valid.error().message();
    const std::string result =
        removeDone("gold2", dataRoot, backup) + std::string(notes);
    EXPECT_EQ(
        shown,
        (Texts{std::string(kRemoveProgress), result, std::string(kScanProgress),
               scanDone(static_cast<int>(itemsBefore.size()) + 1)}));
    EXPECT_TRUE(idle(true)) << window().describeStates();
    auto items = itemsBefore;
    items.insert(items.begin(), name);
    EXPECT_EQ(window().backupItems(), items);
    EXPECT_EQ(window().backupSelection(), 0);
    EXPECT_TRUE(lockFree(std::string(dataRoot)));
    EXPECT_TRUE(window().waitStateText(line, kLongWait))
        << window().stateText();
    expectCheckedAgainAfter(result, line);
    return backup;
  }

  // The busy box of a close during an install or a restore, answered.
  void expectCloseRefused() const {
    window().requestClose();
    const auto box =
        waitForDialogWith(window().handle(), kBusyBoxText, kShortWait);
    ASSERT_TRUE(box.has_value()) << "no busy box: " << window().resultText();
    EXPECT_EQ(box->title(), kWindowTitle);
    ASSERT_TRUE(box->press(IDOK));
    EXPECT_TRUE(tool_->process().running());
  }

  ExeFolder exe_;
  ModsFolder mods_;
  std::optional<RunningTool> tool_;
  std::optional<TextRecorder> recorder_;
  bool failureShot_ = false;
};

// --- Installs answered Yes ---------------------------------------------------

TEST_F(OperationsWindowTest, FirstInstallCreatesTheModWithItsModinfo) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_NO_FATAL_FAILURE(
      installAndExpectSuccess(mods_.path(), true, "gold2", kGold2OntoBaseline));
  shot("install-done-first.png", window().handle());
  expectClosesCleanly();
}

TEST_F(OperationsWindowTest, InstallIntoAnExistingModAndAgainInAnotherColour) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_NO_FATAL_FAILURE(installAndExpectSuccess(mods_.modFolder(), false,
                                                  "gold2", kGold2OntoDemoMods));
  shot("install-done.png", window().handle());

  // The second install replaces the pillar events of the first; the other
  // mod's event stays as that mod wrote it.
  ASSERT_NO_FATAL_FAILURE(installAndExpectSuccess(
      mods_.modFolder(), false, "magenta3", kMagenta3OverGold2OntoDemoMods));
  for (const std::string_view className : PlayerClasses) {
    SCOPED_TRACE(className);
    const auto timeline =
        fs::readFile(timelinePath(mods_.dataFolder(), className));
    ASSERT_TRUE(timeline);
    const HthDead now = readHthDead(*timeline);
    std::vector<std::string> pillars;
    for (std::size_t i = 0; i < pillarOffsets.size(); ++i) {
      pillars.push_back(pillarEventName(i));
    }
    EXPECT_EQ(now.pillarNames, pillars);
    EXPECT_NE(timeline->find(pillarParticlePath("magenta3")),
              std::string::npos);
    EXPECT_EQ(timeline->find(pillarParticlePath("gold2")), std::string::npos);
    if (std::ranges::find(kDemoModClasses, className) !=
        kDemoModClasses.end()) {
      const auto original = demoModTimeline(className);
      ASSERT_TRUE(original);
      ASSERT_TRUE(now.otherModEvent.has_value());
      EXPECT_EQ(now.otherModEvent, readHthDead(*original).otherModEvent);
    }
  }
  expectClosesCleanly();
}

// --- Installs that write nothing ---------------------------------------------

TEST_F(OperationsWindowTest, NoOrATargetChangedMeanwhileWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  const std::string typed = mods_.modFolder();
  auto target = ResolveTarget(typed, false);
  ASSERT_TRUE(target);
  auto plan = BuildInstallPlan(exe_.path(), target->DataRoot, "gold2");
  ASSERT_TRUE(plan);
  const Files exeBefore = readFiles(exe_.path());

  {
    SCOPED_TRACE("answered No");
    const Files before = readFiles(mods_.path());
    const std::size_t from = shownCount();
    const auto box =
        pressInstall(typed, false, "gold2", "gold2", target->DataRoot);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->press(IDNO));
    // No backup scan follows: the list is not refreshed.
    EXPECT_EQ(shownUntilIdle(from),
              (Texts{std::string(kInstallProgress), std::string(kCanceled)}));
    EXPECT_TRUE(idle(true)) << window().describeStates();
    EXPECT_TRUE(lockFree(target->DataRoot));
    EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
    EXPECT_EQ(differences(readFiles(exe_.path()), exeBefore), "");
    // The answered question is not asked again.
    ASSERT_NO_FATAL_FAILURE(
        expectStraysDoNothing("after No", kPrivateMessages));
  }

  // While the box is open another program changes a planned file, or puts
  // one where there was none.
  struct Change {
    std::string_view name;
    std::size_t write;
    std::string bytes;
  };
  const Change changes[] = {
      {"existing timeline changed", 0, "{\"timelines\": {}}\n"},
      {"missing asset created", 10, "another mod's texture"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string& changed = plan->Writes[change.write].Dest;
    const std::size_t from = shownCount();
    const auto box =
        pressInstall(typed, false, "gold2", "gold2", target->DataRoot);
    ASSERT_TRUE(box);
    Files expected = readFiles(mods_.path());
    ASSERT_TRUE(fs::createDirectories(parentPath(changed)));
    ASSERT_TRUE(fs::writeFile(changed, change.bytes));
    expected[relativeTo(mods_.path(), changed)] = change.bytes;
    ASSERT_TRUE(box->press(IDYES));
    EXPECT_EQ(shownUntilIdle(from), (Texts{std::string(kInstallProgress),
                                           std::string(kInstallFailed) +
                                               std::string(kTargetChanged)}));
    EXPECT_TRUE(idle(true)) << window().describeStates();
    EXPECT_TRUE(lockFree(target->DataRoot));
    EXPECT_EQ(differences(readFiles(mods_.path()), expected), "");
    EXPECT_EQ(differences(readFiles(exe_.path()), exeBefore), "");
  }
  EXPECT_TRUE(window().backupItems().empty());
  expectClosesCleanly();
}

// A first install makes its mod folder itself: one that another tool made
// while the box was open is not taken over, and nothing in it is touched.
TEST_F(OperationsWindowTest, AModFolderMadeMeanwhileIsNotTakenOver) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  const std::string typed = mods_.path();
  auto target = ResolveTarget(typed, true);
  ASSERT_TRUE(target) << target.error().message();
  const Files exeBefore = readFiles(exe_.path());
  const std::size_t from = shownCount();
  const auto box =
      pressInstall(typed, true, "gold2", "gold2", target->DataRoot);
  ASSERT_TRUE(box);
  const std::string theirs = joinPath(target->ModFolder, "made_by_another.txt");
  ASSERT_TRUE(fs::createDirectories(target->ModFolder));
  ASSERT_TRUE(fs::writeFile(theirs, "another tool's file"));
  const Files before = readFiles(mods_.path());
  ASSERT_TRUE(box->press(IDYES));
  EXPECT_EQ(shownUntilIdle(from),
            (Texts{std::string(kInstallProgress),
                   std::string(kInstallFailed) +
                       "동일한 Brisvel 모드폴더가 이미 존재합니다. 일반 설치 "
                       "대상으로 지정하세요"}));
  EXPECT_TRUE(idle(true)) << window().describeStates();
  EXPECT_TRUE(lockFree(target->DataRoot));
  EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
  EXPECT_EQ(differences(readFiles(exe_.path()), exeBefore), "");
  expectClosesCleanly();
}

TEST_F(OperationsWindowTest, SourceChangedAfterTheCheckNeedsANewCheck) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  const Files before = readFiles(mods_.path());
  const std::string changed = exe_ /
                              "installer_sources/colorlight/hd/vfx/colorlight/"
                              "drop_light_gold2.particles";
  auto original = fs::readFile(changed);
  ASSERT_TRUE(original);
  ASSERT_TRUE(fs::writeFile(changed, *original + " "));

  const std::size_t from = shownCount();
  setInputs(mods_.modFolder(), false, "gold2");
  window().click(idInstall);
  EXPECT_EQ(shownUntilIdle(from),
            (Texts{std::string(kInstallProgress),
                   std::string(kInstallFailed) + std::string(kSourceChanged)}));
  EXPECT_TRUE(findDialogs(window().handle()).empty()) << "a box was shown";
  EXPECT_TRUE(idle(false)) << window().describeStates();
  EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
  EXPECT_FALSE(fs::linkStatus(exe_ / "backups"));

  // The button is off; the command itself, as from the keyboard, asks for a
  // check first.
  const std::size_t refused = shownCount();
  EXPECT_FALSE(window().enabled(idInstall));
  window().command(idInstall);
  ASSERT_NO_FATAL_FAILURE(expectErrorBox(kCheckFirst));
  EXPECT_EQ(shownAfterNothing(refused), Texts{});

  ASSERT_TRUE(fs::writeFile(changed, *original));
  ASSERT_NO_FATAL_FAILURE(check());
  EXPECT_TRUE(idle(true)) << window().describeStates();
  expectClosesCleanly();
}

// --- Writes that fail --------------------------------------------------------

enum class Obstacle { TemporaryFolder, HeldWithoutDeleteSharing };

struct WriteFailure {
  std::string_view name;
  bool firstInstall;
  std::string_view typedBefore;  // blanks typed before the target path
  // The planned write that fails; none for the first install's modinfo.json.
  std::optional<std::size_t> write;
  Obstacle obstacle;
};

// A normal install's obstacle stands before the install; a first install's
// mod folder must not exist at resolution, so its obstacle is put in place
// while the confirmation box is open.
const WriteFailure kWriteFailures[] = {
    {"last write blocked", false, "  ", 10, Obstacle::TemporaryFolder},
    // The write cannot move the held file aside; the rollback puts the
    // files written before it back and leaves the held one, which still
    // holds what the backup recorded.
    {"paladin timeline held open", false, "", 5,
     Obstacle::HeldWithoutDeleteSharing},
};

TEST_F(OperationsWindowTest, AFailedWriteIsRolledBackAndLogged) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  for (const WriteFailure& failure : kWriteFailures) {
    SCOPED_TRACE(failure.name);
    const std::string typed =
        std::string(failure.typedBefore) +
        (failure.firstInstall ? mods_.path() : mods_.modFolder());
    auto target = ResolveTarget(typed, failure.firstInstall);
    ASSERT_TRUE(target) << target.error().message();
    auto plan = BuildInstallPlan(exe_.path(), target->DataRoot, "gold2");
    ASSERT_TRUE(plan);
    const std::string blocked =
        failure.write ? plan->Writes[*failure.write].Dest
                      : joinPath(target->MpqFolder, "modinfo.json");

    // Closed on every way out, so that the folders can be cleared.
    std::unique_ptr<void, decltype(&CloseHandle)> held(nullptr, &CloseHandle);
    const auto obstruct = [&] {
      if (failure.obstacle == Obstacle::TemporaryFolder) {
        blockTemporaryFile(blocked);
      } else {
        const HANDLE file =
            CreateFileW(toWide(blocked).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        held.reset(file);
      }
    };
    if (!failure.firstInstall) {
      ASSERT_NO_FATAL_FAILURE(obstruct());
    }
    const Files before = readFiles(mods_.path());
    const Files exeBefore = readFiles(exe_.path());
    const auto backupsBefore = backupNames(exe_);
    const auto items = window().backupItems();

    const std::size_t from = shownCount();
    const auto box = pressInstall(typed, failure.firstInstall, "gold2", "gold2",
                                  target->DataRoot);
    ASSERT_TRUE(box);
    if (failure.firstInstall) {
      ASSERT_NO_FATAL_FAILURE(obstruct());
    }
    ASSERT_TRUE(box->press(IDYES));
    const Texts shown = shownUntilIdle(from);
    held.reset();
    ASSERT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0], kInstallProgress);

    // "설치 실패", the error, then the rollback's outcome.
    ASSERT_TRUE(shown[1].starts_with(kInstallFailed)) << shown[1];
    const std::string rest = shown[1].substr(kInstallFailed.size());
    const auto split = rest.rfind("\r\n");
    ASSERT_NE(split, std::string::npos) << shown[1];
    const std::string error = rest.substr(0, split);
    const std::string rollback = rest.substr(split + 2);
    EXPECT_TRUE(error.starts_with(
        failure.write ? plan->Writes[*failure.write].Rel + " 쓰기 실패: "
                      : std::string("modinfo.json 설치 실패: ")))
        << error;
    EXPECT_EQ(rollback, kRolledBack);
    EXPECT_TRUE(idle(true)) << window().describeStates();
    EXPECT_TRUE(lockFree(target->DataRoot));
    // No backup scan after a failure.
    EXPECT_EQ(window().backupItems(), items);

    // The target as it was, without a temporary file of the failed write; a
    // first install's mod folder is gone with the obstacle in it.
    EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
    if (failure.firstInstall) {
      EXPECT_FALSE(fs::linkStatus(target->ModFolder)) << "mod folder kept";
    }

    const std::string name = newBackup(backupsBefore, backupNames(exe_));
    const std::string backup = exe_ / ("backups\\" + name);
    expectBackup(backup, "BeforeInstall", target->DataRoot,
                 savedFiles(*plan, before, mods_.path()));

    // Beside the exe: one new log of twelve CR LF lines.
    std::vector<std::string> logs;
    for (const auto& [file, bytes] : readFiles(exe_.path())) {
      if (!exeBefore.contains(file) && !file.starts_with("backups\\")) {
        logs.push_back(file);
      }
    }
    ASSERT_EQ(logs.size(), 1u) << ::testing::PrintToString(logs);
    EXPECT_TRUE(std::regex_match(
        logs[0], std::regex(R"(\d{8}_\d{6}\.\d{3}_INSTALL_FAILED\.log)")))
        << logs[0];
    const auto log = fs::readFile(exe_ / logs[0]);
    ASSERT_TRUE(log);
    const auto timeAt = log->find("\r\nTime: ");
    ASSERT_NE(timeAt, std::string::npos) << *log;
    const std::string time =
        log->substr(timeAt + 8, log->find("\r\n", timeAt + 8) - timeAt - 8);
    EXPECT_TRUE(std::regex_match(time, kRfc3339)) << time;
    EXPECT_EQ(*log,
              "Installer: Brisvel - Veldrin 자동병합기 1.0.0\r\n"
              "Mod: Brisvel - Veldrin 1.0.0\r\n"
              "Time: " +
                  time +
                  "\r\n"
                  "Source root: " +
                  exe_.path() +
                  "\r\n"
                  "Selected target: " +
                  typed +
                  "\r\n"
                  "Resolved dataRoot: " +
                  target->DataRoot +
                  "\r\n"
                  "First install: " +
                  (failure.firstInstall ? "true" : "false") +
                  "\r\n"
                  "Pillar: gold2\r\n"
                  "Phase: " +
                  (failure.write ? "write" : "modinfo") +
                  "\r\n"
                  "Error: " +
                  error +
                  "\r\n"
                  "Rollback: " +
                  rollback +
                  "\r\n"
                  "Backup folder: " +
                  backup + "\r\n");
    EXPECT_EQ(std::ranges::count(*log, '\n'), 12);
    if (failure.name == kWriteFailures[0].name) {
      shot("install-rolled-back.png", window().handle());
    }
    if (!failure.firstInstall &&
        failure.obstacle == Obstacle::TemporaryFolder) {
      ASSERT_TRUE(fs::removeTree(blocked + ".bvl_installer_tmp"));
    }
  }
  expectClosesCleanly();
}

// --- Restore -----------------------------------------------------------------

TEST_F(OperationsWindowTest, RestoreOfABeforeInstallBackupAndItsRefusals) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  const std::string typed = mods_.modFolder();

  // Nothing to restore yet.
  std::size_t from = shownCount();
  ASSERT_TRUE(window().setText(idTargetEdit, typed));
  window().click(idRestore);
  ASSERT_NO_FATAL_FAILURE(expectErrorBox(kSelectBackup));
  EXPECT_EQ(shownAfterNothing(from), Texts{});

  const Files original = readFiles(mods_.path());
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_NO_FATAL_FAILURE(
      installAndExpectSuccess(typed, false, "gold2", kGold2OntoDemoMods));
  const Files afterInstall = readFiles(mods_.path());
  const auto backupsAfterInstall = backupNames(exe_);
  ASSERT_EQ(backupsAfterInstall.size(), 1u);

  // The boxes that stop a restore before anything starts.
  from = shownCount();
  ASSERT_TRUE(window().selectBackup(-1));
  window().click(idRestore);
  ASSERT_NO_FATAL_FAILURE(expectErrorBox(kSelectBackup));
  ASSERT_TRUE(window().selectBackup(0));
  ASSERT_TRUE(window().setText(idTargetEdit, " \t "));
  window().click(idRestore);
  ASSERT_NO_FATAL_FAILURE(expectErrorBox(kRestoreNeedsTarget));
  ASSERT_TRUE(window().setText(idTargetEdit, typed));
  window().click(idRestore);
  auto box = waitForDialogWith(window().handle(), kRestoreCaption, kLongWait);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title(), kRestoreCaption);
  EXPECT_EQ(box->text(), kRestoreQuestion);
  EXPECT_EQ(box->buttons(), (std::vector<int>{IDYES, IDNO}));
  shot("restore-confirm.png");
  ASSERT_TRUE(box->press(IDNO));
  EXPECT_EQ(shownAfterNothing(from), Texts{});
  EXPECT_TRUE(idle(true)) << window().describeStates();
  EXPECT_EQ(backupNames(exe_), backupsAfterInstall);
  EXPECT_EQ(differences(readFiles(mods_.path()), afterInstall), "");

  // Answered Yes: the files as before the install, the installed state kept
  // in a safety backup, which is listed first and selected.
  from = shownCount();
  window().click(idRestore);
  box = waitForDialogWith(window().handle(), kRestoreCaption, kLongWait);
  ASSERT_TRUE(box);
  ASSERT_TRUE(box->press(IDYES));
  const Texts shown = shownUntilIdle(from);
  const std::string safetyName =
      newBackup(backupsAfterInstall, backupNames(exe_));
  const std::string safety = exe_ / ("backups\\" + safetyName);
  EXPECT_EQ(shown, (Texts{std::string(kRestoreProgress),
                          std::string(kRestored) + safety,
                          std::string(kScanProgress), scanDone(2)}));
  EXPECT_EQ(window().backupItems(),
            (std::vector<std::string>{safetyName, backupsAfterInstall[0]}));
  EXPECT_EQ(window().backupSelection(), 0);
  EXPECT_EQ(differences(readFiles(mods_.path()), original), "");
  auto target = ResolveTarget(typed, false);
  ASSERT_TRUE(target);
  auto plan = BuildInstallPlan(exe_.path(), target->DataRoot, "gold2");
  ASSERT_TRUE(plan);
  expectBackup(safety, "BeforeRestore", target->DataRoot,
               savedFiles(*plan, afterInstall, mods_.path()));
  EXPECT_TRUE(lockFree(target->DataRoot));
  EXPECT_TRUE(window().waitStateText("대상 상태: 빛기둥 없음", kLongWait))
      << window().stateText();
  expectCheckedAgainAfter(std::string(kRestored) + safety,
                          "대상 상태: 빛기둥 없음");
  shot("restore-done.png", window().handle());

  // Into another mod: refused, nothing written, no safety backup; the list
  // is refreshed all the same.
  const std::string other = mods_ / "OtherMod";
  ASSERT_TRUE(fs::createDirectories(other + "\\OtherMod.mpq\\data\\hd"));
  ASSERT_TRUE(
      fs::writeFile(other + "\\OtherMod.mpq\\data\\hd\\keep.txt", "other"));
  const Files before = readFiles(mods_.path());
  const auto backupsBefore = backupNames(exe_);
  from = shownCount();
  ASSERT_TRUE(window().setText(idTargetEdit, other));
  ASSERT_TRUE(window().selectBackup(1));
  window().click(idRestore);
  box = waitForDialogWith(window().handle(), kRestoreCaption, kLongWait);
  ASSERT_TRUE(box);
  ASSERT_TRUE(box->press(IDYES));
  EXPECT_EQ(shownUntilIdle(from),
            (Texts{std::string(kRestoreProgress),
                   std::string(kRestoreFailed) + std::string(kOtherDataRoot),
                   std::string(kScanProgress), scanDone(2)}));
  EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
  EXPECT_EQ(backupNames(exe_), backupsBefore);
  EXPECT_EQ(window().backupSelection(), 0);
  expectClosesCleanly();
}

// --- Removal -----------------------------------------------------------------

TEST_F(OperationsWindowTest, RemovalAsksAndNoKeepsTheInstallYesUndoesIt) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  const Files original = readFiles(mods_.path());
  const Files exeBefore = readFiles(exe_.path());
  // Before a check: a box, and nothing starts.
  std::size_t from = shownCount();
  ASSERT_TRUE(window().setText(idTargetEdit, mods_.path()));
  window().click(idRemove);
  ASSERT_NO_FATAL_FAILURE(expectErrorBox(kCheckFirst));
  EXPECT_EQ(shownAfterNothing(from), Texts{});

  // The mod the first install makes, and its removal takes away again.
  const auto made = ResolveTarget(mods_.path(), true);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_NO_FATAL_FAILURE(check());
  ASSERT_NO_FATAL_FAILURE(
      installAndExpectSuccess(mods_.path(), true, "gold2", kGold2OntoBaseline));
  const Files afterInstall = readFiles(mods_.path());
  const auto backupsAfterInstall = backupNames(exe_);
  // The baseline held none of the eleven files: each goes again.
  const std::string question =
      removeQuestion("gold2", made->DataRoot, 0, 11, made->ModFolder);

  {
    SCOPED_TRACE("answered No");
    from = shownCount();
    const auto box = pressRemove(mods_.path(), true, question);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->press(IDNO));
    // No backup scan follows: nothing was written.
    EXPECT_EQ(shownUntilIdle(from), (Texts{std::string(kRemoveProgress),
                                           std::string(kRemoveCanceled)}));
    EXPECT_TRUE(idle(true)) << window().describeStates();
    EXPECT_TRUE(lockFree(made->DataRoot));
    EXPECT_EQ(differences(readFiles(mods_.path()), afterInstall), "");
    EXPECT_EQ(backupNames(exe_), backupsAfterInstall);
    ASSERT_NO_FATAL_FAILURE(
        expectStraysDoNothing("after No", kPrivateMessages));
  }

  SCOPED_TRACE("answered Yes");
  const std::string backup = removeAndExpectSuccess(
      mods_.path(), true, question, made->DataRoot,
      "\r\n첫 설치로 만든 모드폴더도 지웠습니다: " + made->ModFolder,
      kStateNone);
  shot("remove-done.png", window().handle());
  // Every file as before the install, the mod folder's own among them.
  EXPECT_EQ(differences(readFiles(mods_.path()), original), "");
  const auto gone = fs::status(made->ModFolder);
  EXPECT_TRUE(!gone && fs::isNotExist(gone.error())) << made->ModFolder;
  // The exe folder gained the two backups and nothing else.
  Files exeNow = readFiles(exe_.path());
  std::erase_if(exeNow, [](const auto& file) {
    return file.first.starts_with("backups\\");
  });
  EXPECT_EQ(differences(exeNow, exeBefore), "");
  EXPECT_FALSE(backup.empty());
  expectClosesCleanly();
}

TEST_F(OperationsWindowTest, ABeforeRemoveBackupRestoresTheInstall) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  const std::string typed = mods_.modFolder();
  const Files original = readFiles(mods_.path());
  ASSERT_NO_FATAL_FAILURE(
      installAndExpectSuccess(typed, false, "gold2", kGold2OntoDemoMods));
  const Files afterInstall = readFiles(mods_.path());
  auto target = ResolveTarget(typed, false);
  ASSERT_TRUE(target);
  // The install's backup holds every earlier text and asset, and nothing
  // changed them since: each goes back as it was, with no note.
  const std::string backup = removeAndExpectSuccess(
      typed, false, "", target->DataRoot, "", kStateNone);
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(differences(readFiles(mods_.path()), original), "");
  const auto backupsAfterRemoval = backupNames(exe_);

  // The removal's backup, listed first, puts the install back.
  const auto items = window().backupItems();
  ASSERT_FALSE(items.empty());
  ASSERT_EQ(items.front(), std::string(baseName(backup)));
  ASSERT_TRUE(window().selectBackup(0));
  const std::size_t from = shownCount();
  window().click(idRestore);
  const auto box =
      waitForDialogWith(window().handle(), kRestoreCaption, kLongWait);
  ASSERT_TRUE(box);
  ASSERT_TRUE(box->press(IDYES));
  const Texts shown = shownUntilIdle(from);
  const std::string safety =
      exe_ / ("backups\\" + newBackup(backupsAfterRemoval, backupNames(exe_)));
  EXPECT_EQ(shown, (Texts{std::string(kRestoreProgress),
                          std::string(kRestored) + safety,
                          std::string(kScanProgress), scanDone(3)}));
  EXPECT_EQ(differences(readFiles(mods_.path()), afterInstall), "");
  const std::string line = "대상 상태: gold2 설치됨 (8/8 클래스)";
  EXPECT_TRUE(window().waitStateText(line, kLongWait)) << window().stateText();
  expectCheckedAgainAfter(std::string(kRestored) + safety, line);
  expectClosesCleanly();
}

TEST_F(OperationsWindowTest, RemovalWithNothingToRemoveSaysSoAndTakesNoBackup) {
  ASSERT_NO_FATAL_FAILURE(startTool());
  ASSERT_NO_FATAL_FAILURE(check());
  const std::string typed = mods_.modFolder();
  auto target = ResolveTarget(typed, false);
  ASSERT_TRUE(target);
  const Files before = readFiles(mods_.path());
  const Files exeBefore = readFiles(exe_.path());
  const std::size_t from = shownCount();
  ASSERT_TRUE(window().setText(idTargetEdit, typed));
  window().click(idRemove);
  // No question, and no backup scan: nothing was written.
  const std::string nothing =
      "제거할 빛기둥이 없습니다.\r\n대상: " + target->DataRoot;
  EXPECT_EQ(shownUntilIdle(from),
            (Texts{std::string(kRemoveProgress), nothing}));
  EXPECT_TRUE(findDialogs(window().handle()).empty());
  EXPECT_TRUE(idle(true)) << window().describeStates();
  EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
  EXPECT_EQ(differences(readFiles(exe_.path()), exeBefore), "");
  EXPECT_EQ(window().backupItems(), std::vector<std::string>{});
  EXPECT_TRUE(window().waitStateText(kStateNone, kLongWait))
      << window().stateText();
  expectCheckedAgainAfter(nothing, kStateNone);
  expectClosesCleanly();
}

// --- The target lock ---------------------------------------------------------

TEST_F(OperationsWindowTest, ATargetLockedElsewhereRefusesInstallAndRestore) {
  // A backup of the demo mod to restore, made before the tool starts.
  auto target = ResolveTarget(mods_.modFolder(), false);
  ASSERT_TRUE(target);
  ASSERT_TRUE(TakeBackup(exe_.path(), target->DataRoot, PlannedRels("gold2"),
                         "BeforeInstall"));
  ASSERT_NO_FATAL_FAILURE(startTool(1));
  ASSERT_NO_FATAL_FAILURE(check());
  const Files before = readFiles(mods_.path());
  const Files exeBefore = readFiles(exe_.path());

  {
    // Another installer at work on the same data root.
    HeldMutex other(toWide(targetMutexName(target->DataRoot)));
    ASSERT_TRUE(other.held());

    std::size_t from = shownCount();
    setInputs(mods_.modFolder(), false, "gold2");
    window().click(idInstall);
    EXPECT_EQ(shownUntilIdle(from),
              (Texts{std::string(kInstallProgress),
                     std::string(kInstallFailed) + std::string(kTargetBusy)}));
    EXPECT_TRUE(findDialogs(window().handle()).empty()) << "a box was shown";
    EXPECT_TRUE(idle(true)) << window().describeStates();

    // The .mpq folder in other letter case names the same data root.
    from = shownCount();
    std::string mpq = mods_.mpqFolder();
    std::ranges::transform(mpq, mpq.begin(), [](char c) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    ASSERT_TRUE(window().setText(idTargetEdit, mpq));
    ASSERT_TRUE(window().selectBackup(0));
    window().click(idRestore);
    const auto box =
        waitForDialogWith(window().handle(), kRestoreCaption, kLongWait);
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->press(IDYES));
    EXPECT_EQ(shownUntilIdle(from),
              (Texts{std::string(kRestoreProgress),
                     std::string(kRestoreFailed) + std::string(kTargetBusy),
                     std::string(kScanProgress), scanDone(1)}));
    EXPECT_EQ(differences(readFiles(mods_.path()), before), "");
    EXPECT_EQ(differences(readFiles(exe_.path()), exeBefore), "");
  }

  // Released, the same install gets as far as asking.
  const std::size_t from = shownCount();
  const auto box = pressInstall(mods_.modFolder(), false, "gold2", "gold2",
                                target->DataRoot);
  ASSERT_TRUE(box);
  ASSERT_TRUE(box->press(IDNO));
  EXPECT_EQ(shownUntilIdle(from),
            (Texts{std::string(kInstallProgress), std::string(kCanceled)}));
  expectClosesCleanly();
}

// --- Messages nobody asked for -----------------------------------------------

// Every private message and every command, posted at each moment where it
// must not start, finish or answer anything: while the start-up scan, a
// check, an install's question, its writing and a restore's question are
// under way, and while idle before and after an install. The operations
// that were confirmed still run to their ends and write exactly what they
// should, and a close while one writes is refused.
TEST_F(OperationsWindowTest, StrayMessagesAndCommandsDoNothingAtAnyMoment) {
  const std::uint64_t slow = bytesHashedIn(5);
  ASSERT_TRUE(addSlowInvalidBackup(exe_.path(), slow));
  ASSERT_TRUE(makeSlowPackage(exe_.path(), slow));
  // An existing texture of the target that the install backs up and
  // replaces, and the restore writes back: both then take a while.
  const std::string typed = mods_.modFolder();
  auto target = ResolveTarget(typed, false);
  ASSERT_TRUE(target);
  const std::string bigTexture =
      joinPath(target->DataRoot, ::bvl::test::kGold2PlannedFiles.back());
  // The restore holds it in memory at once: a bound where hashing is fast.
  ASSERT_TRUE(makeSparseFile(
      bigTexture, std::min(bytesHashedIn(3), std::uint64_t{2} << 30)));
  constexpr std::uint64_t kWhole = 64 << 20;
  const Files original = readFiles(mods_.path(), kWhole);
  const auto exeEntries = [&] {
    std::vector<std::string> names;
    const auto entries = fs::listDirectory(exe_.path());
    EXPECT_TRUE(entries);
    if (entries) {
      for (const fs::DirEntry& entry : *entries) names.push_back(entry.name);
    }
    std::ranges::sort(names);
    return names;
  };

  tool_.emplace(exe_.exePath());
  ASSERT_TRUE(tool_->ok()) << tool_->error();
  ASSERT_TRUE(window().waitResultText(kScanProgress, kShortWait))
      << window().resultText();
  recorder_.emplace(window().handle());
  ASSERT_TRUE(recorder_->waitUntilRecording(window().resultBox(), 30s))
      << "the text probe records nothing: " << recorder_->error();
  std::size_t from = shownCount();
  ASSERT_NO_FATAL_FAILURE(expectStraysDoNothing("start-up scan", kEveryStray));
  EXPECT_EQ(shownUntilIdle(from), Texts{scanDone(0)});
  // Later scans need not be slow.
  ASSERT_TRUE(fs::removeTree(exe_ / "backups"));
  const auto entriesBefore = exeEntries();
  ASSERT_NO_FATAL_FAILURE(expectStraysDoNothing("idle", kPrivateMessages));

  from = shownCount();
  window().click(idCheck);
  ASSERT_TRUE(window().waitResultText(kCheckProgress, kShortWait));
  ASSERT_NO_FATAL_FAILURE(expectStraysDoNothing("check", kEveryStray));
  EXPECT_EQ(shownUntilIdle(from),
            (Texts{std::string(kCheckProgress), std::string(kCheckPassed)}));

  from = shownCount();
  auto box = pressInstall(typed, false, "gold2", "gold2", target->DataRoot);
  ASSERT_TRUE(box);
  ASSERT_NO_FATAL_FAILURE(
      expectStraysDoNothing("install confirmation", kEveryStray));
  ASSERT_TRUE(box->press(IDYES));
  // Writing begins with the backup, whose big copy takes a while.
  ASSERT_TRUE(waitUntil([&] { return !backupNames(exe_).empty(); }, kLongWait));
  ASSERT_NO_FATAL_FAILURE(
      expectStraysDoNothing("install writing", kEveryStray));
  ASSERT_NO_FATAL_FAILURE(expectCloseRefused());
  const Texts installShown = shownUntilIdle(from);
  const auto backups = backupNames(exe_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(installShown, (Texts{std::string(kInstallProgress),
                                 installDone("gold2", target->DataRoot,
                                             exe_ / ("backups\\" + backups[0])),
                                 std::string(kScanProgress), scanDone(1)}));
  EXPECT_EQ(installedDifferences(readFiles(mods_.path(), kWhole), original,
                                 relativeTo(mods_.path(), target->DataRoot),
                                 "gold2", kGold2OntoDemoMods),
            "");
  ASSERT_NO_FATAL_FAILURE(
      expectStraysDoNothing("idle after an install", kPrivateMessages));

  from = shownCount();
  ASSERT_TRUE(window().selectBackup(0));
  window().click(idRestore);
  box = waitForDialogWith(window().handle(), kRestoreCaption, kLongWait);
  ASSERT_TRUE(box);
  ASSERT_NO_FATAL_FAILURE(
      expectStraysDoNothing("restore confirmation", kEveryStray));
  ASSERT_TRUE(box->press(IDYES));
  ASSERT_NO_FATAL_FAILURE(expectCloseRefused());
  const Texts restoreShown = shownUntilIdle(from);
  const auto allBackups = backupNames(exe_);
  ASSERT_EQ(allBackups.size(), 2u);
  const std::string safety = newBackup(backups, allBackups);
  EXPECT_EQ(restoreShown,
            (Texts{std::string(kRestoreProgress),
                   std::string(kRestored) + exe_ / ("backups\\" + safety),
                   std::string(kScanProgress), scanDone(2)}));
  EXPECT_EQ(differences(readFiles(mods_.path(), kWhole), original), "");
  // Beside the exe only the two backups are new: no log, nothing else.
  auto expectedEntries = entriesBefore;
  expectedEntries.push_back("backups");
  std::ranges::sort(expectedEntries);
  EXPECT_EQ(exeEntries(), expectedEntries);
  expectClosesCleanly();
}

}  // namespace
}  // namespace bvl::ui
