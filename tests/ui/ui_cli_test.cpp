// The command-line program beside the real window, from the same exe folder:
// for the same target both tell the same state, and the one target lock
// keeps an install from the command line off a target the window is
// installing into.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "tests/ui/ui_driver.h"
#include "tests/ui/ui_fixture.h"

namespace bvl::ui {
namespace {

constexpr std::string_view kCliName = "BrisvelVeldrinCli.exe";
constexpr std::string_view kNoBackups = "백업 목록 새로고침 완료: 0개";
constexpr std::string_view kOneBackup = "백업 목록 새로고침 완료: 1개";
constexpr std::string_view kCheckProgress = "설치 원본을 검사 중입니다...";
constexpr std::string_view kCheckPassed =
    "검사 완료\r\n필수 source 93개와 모든 색상 variant를 확인했습니다.";
constexpr std::string_view kInstallCaption = "설치 확인";
constexpr std::string_view kTargetBusy =
    "같은 target을 다른 자동병합기가 사용 중입니다";
constexpr std::string_view kStatePending = "대상 상태: 확인 중...";
constexpr std::string_view kLeftOut = "…";

// A run of the command line: its exit code (none when it did not start or
// end in time) and what it wrote, as bytes.
struct CliRun {
  std::optional<DWORD> code;
  std::string out;
  std::string err;
};

// One argument as the C runtime splits the command line again: backslashes
// are literal except before a quote.
std::wstring asArgument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Everything until the writer closes its end.
void drain(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    into.append(buffer, read);
  }
}

// Runs exe with args and no input, as a script would, with its own folder
// as the working directory. Both outputs are read while it runs, so that a
// long one cannot stall it.
CliRun runCli(const std::string& exe, const std::vector<std::string>& args) {
  CliRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr;
  HANDLE errRead = nullptr, errWrite = nullptr;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return run;
  }
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  const std::wstring wideExe = toWide(exe);
  std::wstring commandLine = asArgument(wideExe);
  for (const std::string& arg : args)
    commandLine += L" " + asArgument(toWide(arg));
  const std::wstring folder = wideExe.substr(0, wideExe.find_last_of(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info{};
  // Wine now and then fails a start with ERROR_INTERNAL_ERROR on a loaded
  // machine; the program never ran, so it is started again.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(wideExe.c_str(), commandLine.data(), nullptr,
                             nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             folder.c_str(), &startup, &info) != FALSE;
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  // The child holds its own copies; the reads end when it closes them.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (started) {
    std::thread errors([&] { drain(errRead, run.err); });
    drain(outRead, run.out);
    errors.join();
    if (WaitForSingleObject(info.hProcess,
                            static_cast<DWORD>(kLongWait.count())) ==
        WAIT_OBJECT_0) {
      DWORD code = 0;
      if (GetExitCodeProcess(info.hProcess, &code)) run.code = code;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return run;
}

// Which files differ between two readings of a tree, by name: the bytes are
// too many to print.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
  std::string changed;
  for (const auto& [name, bytes] : after) {
    const auto it = before.find(name);
    if (it == before.end() || it->second != bytes) changed += name + "\n";
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) changed += name + "\n";
  }
  return changed;
}

std::vector<std::string> backupNames(const ExeFolder& exe) {
  std::vector<std::string> names;
  if (auto entries = fs::listDirectory(exe / "backups")) {
    for (const fs::DirEntry& entry : *entries) names.push_back(entry.name);
  }
  std::ranges::sort(names);
  return names;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string describe(const CliRun& run) {
  return "exit " + (run.code ? std::to_string(*run.code) : "none") +
         "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// A mod of the given name below folder, with its .mpq folder; its data root.
std::string newDataRoot(const std::string& folder, std::string_view name) {
  const std::string mod = joinPath(folder, name);
  return joinPath(joinPath(mod, std::string(name) + ".mpq"), "data");
}

// What an install of code leaves, but in the given classes only: their
// timelines as the install writes them and every asset of the code.
void installInto(const std::string& exeDir, const std::string& dataRoot,
                 std::string_view code,
                 std::span<const std::string_view> classes) {
  auto plan = BuildInstallPlan(exeDir, dataRoot, code);
  ASSERT_TRUE(plan) << plan.error().message();
  for (const WriteOp& write : plan->Writes) {
    const bool chosen =
        !write.Rel.ends_with(kTimelineFileName) ||
        std::ranges::any_of(classes, [&](std::string_view className) {
          return write.Rel == classTimelineRel(className);
        });
    if (!chosen) continue;
    ASSERT_TRUE(fs::createDirectories(parentPath(write.Dest)));
    ASSERT_TRUE(fs::writeFile(write.Dest, write.Data));
  }
}

void installInto(const std::string& exeDir, const std::string& dataRoot,
                 std::string_view code) {
  installInto(exeDir, dataRoot, code, PlayerClasses);
}

// Where a row lays out its target: the exe folder whose package the
// installs come from, the demo mods folder and a fresh folder of its own.
struct Ground {
  const ExeFolder& exe;
  const ModsFolder& mods;
  std::string folder;
};

struct StateRow {
  std::string_view name;
  bool firstInstall;
  DWORD exitCode;
  // A piece of the line that shows the target is in the row's state.
  std::string_view shows;
  // Lays out the target; the text typed into the target field.
  std::string (*setUp)(const Ground& at);
};

// One after another the rows type different texts, so that each one sets
// the bar checking again.
const StateRow kStateRows[] = {
    {"another mod's events, no pillar", false, 0, "대상 상태: 빛기둥 없음",
     [](const Ground& at) { return at.mods.modFolder(); }},
    {"one code in every class", false, 0, "red1 설치됨 (8/8 클래스)",
     [](const Ground& at) {
       const std::string root = newDataRoot(at.folder, "Full");
       installInto(at.exe.path(), root, "red1");
       return joinPath(at.folder, "Full");
     }},
    {"one code in three classes", false, 0, "일부만 설치됨 — gold2 3/8 (없음: ",
     [](const Ground& at) {
       const std::string root = newDataRoot(at.folder, "Some");
       installInto(at.exe.path(), root, "gold2",
                   std::span(PlayerClasses).first(3));
       return joinPath(at.folder, "Some");
     }},
    {"two codes", false, 0, "색상이 섞여 있음 — gold2 5, red1 3",
     [](const Ground& at) {
       const std::string root = newDataRoot(at.folder, "Mixed");
       installInto(at.exe.path(), root, "gold2",
                   std::span(PlayerClasses).first(5));
       installInto(at.exe.path(), root, "red1",
                   std::span(PlayerClasses).last(3));
       // The .mpq folder names the same data root.
       return parentPath(root);
     }},
    {"pillar events of no code in one class", false, 0,
     "(알 수 없는 빛기둥: druid)",
     [](const Ground& at) {
       const std::string root = newDataRoot(at.folder, "Odd");
       installInto(at.exe.path(), root, "gold2");
       const std::string timeline =
           joinPath(root, classTimelineRel(PlayerClasses[3]));
       auto text = fs::readFile(timeline);
       EXPECT_TRUE(text);
       if (!text) return std::string();
       const std::string gold = pillarParticlePath("gold2");
       const std::size_t found = text->find(gold);
       EXPECT_NE(found, std::string::npos);
       if (found != std::string::npos) {
         text->replace(found, gold.size(), pillarParticlePath("red1"));
       }
       EXPECT_TRUE(fs::writeFile(timeline, *text));
       return root;
     }},
    {"an installed code's asset missing", false, 0, "— 에셋 없음: red1.texture",
     [](const Ground& at) {
       const std::string root = newDataRoot(at.folder, "Faded");
       installInto(at.exe.path(), root, "red1");
       EXPECT_TRUE(fs::remove(
           joinPath(root, colourLightRel(pillarTextureName("red1")))));
       return joinPath(at.folder, "Faded");
     }},
    {"a folder without the .mpq/data structure", false, 2,
     ".mpq/data 구조를 찾을 수 없습니다",
     [](const Ground& at) { return at.mods.path(); }},
    {"blanks only", false, 2, "대상 폴더를 지정하세요",
     [](const Ground&) { return std::string("   "); }},
    {"a folder that does not exist", false, 2, "대상 폴더가 존재하지 않습니다",
     [](const Ground& at) { return joinPath(at.folder, "없는 모드"); }},
    {"first install where no mod is", true, 0, "대상 상태: 빛기둥 없음",
     [](const Ground& at) { return at.mods.path(); }},
    {"first install where its mod stands already", true, 0,
     "gold2 설치됨 (8/8 클래스) — Brisvel 모드폴더가 이미 존재합니다",
     [](const Ground& at) {
       // Hangul, a blank and a character outside the basic plane, in the
       // argument and in the line that quotes the mod's folder.
       const std::string games = joinPath(at.folder, "게임 \xF0\x9F\x8E\xAE");
       installInto(at.exe.path(), newDataRoot(games, "Brisvel"), "gold2");
       return games;
     }},
    {"first install where its mod's folder holds no mod", true, 2,
     "동일한 Brisvel 모드폴더가 이미 존재합니다",
     [](const Ground& at) {
       EXPECT_TRUE(fs::createDirectories(joinPath(at.folder, "Brisvel")));
       return at.folder;
     }},
    {"a timeline that cannot be read", false, 3,
     "paladin 타임라인을 읽을 수 없습니다",
     [](const Ground& at) {
       const std::string root = newDataRoot(at.folder, "Broken");
       const std::string timeline =
           joinPath(root, classTimelineRel(PlayerClasses[5]));
       EXPECT_TRUE(fs::createDirectories(parentPath(timeline)));
       EXPECT_TRUE(fs::writeFile(timeline, "{\"timelines\": {\"hth_dead\": "));
       return joinPath(at.folder, "Broken");
     }},
};

class CliWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exe_.error().empty()) << exe_.error();
    ASSERT_TRUE(mods_.error().empty()) << mods_.error();
    // The build puts the command line beside the window's exe.
    const std::string tool = toolExePath();
    const std::string built =
        joinPath(tool.substr(0, tool.find_last_of("\\/")), kCliName);
    ASSERT_TRUE(CopyFileW(toWide(built).c_str(), toWide(cli()).c_str(), FALSE))
        << "cannot copy " << built << " (error " << GetLastError() << ")";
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

  std::string cli() const { return exe_ / kCliName; }

  void startTool() {
    tool_.emplace(exe_.exePath());
    ASSERT_TRUE(tool_->ok()) << tool_->error();
    ASSERT_TRUE(window().waitResultText(kNoBackups, kLongWait))
        << window().resultText();
    ASSERT_TRUE(
        waitUntil([&] { return window().inputsEnabled(false); }, kShortWait))
        << window().describeStates();
  }

  const ToolWindow& window() const { return tool_->window(); }

  // Types the inputs and waits until the bar has read them; the bar's line
  // whole, from its tip where the bar had to leave out its middle.
  std::string settledLine(const std::string& target, bool firstInstall) {
    window().setChecked(idFirstInstall, firstInstall);
    EXPECT_TRUE(window().setText(idTargetEdit, target));
    EXPECT_EQ(window().stateText(), kStatePending)
        << "the bar did not take up the new text";
    std::string line;
    EXPECT_TRUE(waitUntil(
        [&] {
          line = window().stateText();
          return line != kStatePending;
        },
        kLongWait))
        << line;
    if (line.find(kLeftOut) != std::string::npos) {
      auto tip = window().tipOver(idStatusBar, kLongWait);
      EXPECT_TRUE(tip) << "no tip over the bar: " << line;
      if (tip) {
        // Long runs are broken to fit the screen.
        std::erase(*tip, '\n');
        EXPECT_TRUE(shownAs(line, *tip)) << line << "\n" << *tip;
        line = *tip;
      }
    }
    return line;
  }

  ExeFolder exe_;
  ModsFolder mods_;
  std::optional<RunningTool> tool_;
};

// --- status ------------------------------------------------------------------

TEST_F(CliWindowTest, StatusTellsWhatTheStatusBarTellsForEachTarget) {
  startTool();
  for (const StateRow& row : kStateRows) {
    SCOPED_TRACE(row.name);
    test::TempFolder own("bvl_ui_cli");
    const std::string target = row.setUp({exe_, mods_, own.root()});
    ASSERT_FALSE(HasFatalFailure());

    const std::string line = settledLine(target, row.firstInstall);
    EXPECT_NE(line.find(row.shows), std::string::npos) << line;

    std::vector<std::string> args{"status", "--target", target};
    if (row.firstInstall) args.emplace_back("--first-install");
    const CliRun run = runCli(cli(), args);
    ASSERT_TRUE(run.code.has_value()) << describe(run);
    EXPECT_EQ(*run.code, row.exitCode) << describe(run);
    if (row.exitCode == 0) {
      EXPECT_EQ(run.out, line + "\n");
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(firstLine(run.err), line) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  const auto code = tool_->close();
  ASSERT_TRUE(code.has_value()) << "the tool did not end on close";
  EXPECT_EQ(*code, 0u);
}

// --- install -------------------------------------------------------------

// The window holds the target's lock while its confirmation asks: an
// install from the command line meanwhile is refused before it writes
// anything, and goes through once the window has let go.
TEST_F(CliWindowTest, AnInstallWaitsUntilTheWindowLetsGoOfTheTarget) {
  startTool();
  ASSERT_EQ(window()
                .runOperation([&] { window().click(idCheck); }, kCheckProgress)
                .value_or(window().resultText()),
            kCheckPassed);
  const std::string target = mods_.modFolder();
  const auto resolved = ResolveTarget(target, false);
  ASSERT_TRUE(resolved) << resolved.error().message();
  ASSERT_TRUE(window().setText(idTargetEdit, target));
  ASSERT_TRUE(window().setText(idPillarEdit, "gold2"));
  window().click(idInstall);
  const auto box =
      waitForDialogWith(window().handle(), kInstallCaption, kLongWait);
  ASSERT_TRUE(box) << "no confirmation; result: " << window().resultText();

  const auto modsBefore = readFiles(mods_.path());
  const auto exeBefore = readFiles(exe_.path());
  const std::vector<std::string> install{"install",  "--target", target,
                                         "--pillar", "red1",     "--yes"};
  CliRun run = runCli(cli(), install);
  ASSERT_TRUE(run.code) << describe(run);
  EXPECT_EQ(*run.code, 3u) << describe(run);
  EXPECT_EQ(run.err, "설치 실패\n" + std::string(kTargetBusy) + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(changedFiles(modsBefore, readFiles(mods_.path())), "");
  // No backup, no failure log: nothing beside the exe either.
  EXPECT_EQ(changedFiles(exeBefore, readFiles(exe_.path())), "");
  EXPECT_TRUE(box->exists());

  ASSERT_TRUE(box->press(IDYES, kLongWait));
  ASSERT_TRUE(window().waitResultText(kOneBackup, kLongWait))
      << window().resultText();
  EXPECT_TRUE(
      window().waitStateText("대상 상태: gold2 설치됨 (8/8 클래스)", kLongWait))
      << window().stateText();

  const auto backupsBefore = backupNames(exe_);
  ASSERT_EQ(backupsBefore.size(), 1u);
  run = runCli(cli(), install);
  ASSERT_TRUE(run.code) << describe(run);
  EXPECT_EQ(*run.code, 0u) << describe(run);
  const auto backups = backupNames(exe_);
  ASSERT_EQ(backups.size(), 2u);
  const std::string added = backups.front() == backupsBefore.front()
                                ? backups.back()
                                : backups.front();
  EXPECT_EQ(run.out, "설치 완료\n빛기둥: red1\n대상: " + resolved->DataRoot +
                         "\n백업: " + (exe_ / "backups\\") + added + "\n");
  EXPECT_EQ(run.err, "");

  // The window reads the target again once the field names it anew (here
  // by its .mpq folder); the command line reads the same.
  const std::string line = settledLine(mods_.mpqFolder(), false);
  EXPECT_EQ(line, "대상 상태: red1 설치됨 (8/8 클래스)");
  run = runCli(cli(), {"status", "--target", mods_.mpqFolder()});
  EXPECT_EQ(run.code, 0u) << describe(run);
  EXPECT_EQ(run.out, line + "\n");
  const auto code = tool_->close();
  ASSERT_TRUE(code.has_value()) << "the tool did not end on close";
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace bvl::ui
