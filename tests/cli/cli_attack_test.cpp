// The command line as a hostile environment meets it: crafted arguments,
// standard handles that are closed, broken or never answer, kills at random
// moments, runs at once on one exe folder, and another program writing into
// the target meanwhile. The real exes run as processes; where an exact moment
// inside a run matters, runCommandLine runs in this process with a console of
// the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/backup.h"
#include "core/fs.h"
#include "core/handle_win32.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/json_reader.h"
#include "core/text/json_value.h"
#include "core/win_text.h"
#include "main_console/command_run.h"
#include "main_console/console.h"
#include "main_windows/shown_text.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_mods.h"
#include "tools/demo_package.h"

namespace bvl::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fs::faults::Op;

constexpr std::string_view kCliName = "BrisvelVeldrinCli.exe";
constexpr std::string_view kLocked =
    "같은 target을 다른 자동병합기가 사용 중입니다";
constexpr std::string_view kQuestionEnd = "[y/N] ";
constexpr DWORD kRunTimeoutMs = 60'000;

// A built exe named by an environment variable, as a host or Windows path.
std::string builtExe(const wchar_t* variable) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(variable, buffer, 1024);
  if (length == 0 || length >= 1024) return {};
  std::string path = fromWide(std::wstring_view(buffer, length));
  if (path.starts_with('/')) {
    std::ranges::replace(path, '/', '\\');
    path = "Z:" + path;
  }
  return path;
}

// Every regular file below folder with its bytes, by relative path.
using Tree = std::map<std::string, std::string>;

void readTree(const std::string& folder, const std::string& rel, Tree& tree) {
  auto entries = fs::listDirectory(rel.empty() ? folder : folder + "\\" + rel);
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    const std::string path = rel.empty() ? entry.name : rel + "\\" + entry.name;
    if (entry.kind == fs::FileKind::Directory) {
      readTree(folder, path, tree);
    } else if (auto bytes = fs::readFile(folder + "\\" + path)) {
      tree[path] = std::move(*bytes);
    } else {
      tree[path] = "<unreadable>";
    }
  }
}

Tree readTree(const std::string& folder) {
  Tree tree;
  readTree(folder, {}, tree);
  return tree;
}

std::string differences(const Tree& want, const Tree& got) {
  std::string text;
  for (const auto& [path, bytes] : want) {
    const auto it = got.find(path);
    if (it == got.end()) {
      text += "missing " + path + "\n";
    } else if (it->second != bytes) {
      text += "differs " + path + "\n";
    }
  }
  for (const auto& [path, bytes] : got) {
    if (!want.contains(path)) text += "extra " + path + "\n";
  }
  return text;
}

// The one JSON object a run with --json prints, or why there is none.
struct Printed {
  std::optional<JSONValue> value;
  std::string why;
  const JSONObject* object() const { return value ? value->object() : nullptr; }
  std::string text(std::string_view key) const {
    const JSONValue* member = object() ? object()->find(key) : nullptr;
    return member && member->text() ? *member->text() : "<none>";
  }
};

Printed printedObject(const std::string& out) {
  Printed printed;
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) {
    printed.why = "not one line: " + out;
    return printed;
  }
  auto parsed = parseJSON(out);
  if (!parsed) {
    printed.why = parsed.error().message() + ": " + out;
  } else if (!parsed->object()) {
    printed.why = "not an object: " + out;
  } else {
    printed.value = std::move(*parsed);
  }
  return printed;
}

std::string_view kindOf(int code) {
  switch (code) {
    case 0:
      return "done";
    case 2:
      return "badArguments";
    case 3:
      return "refused";
    case 4:
      return "rolledBack";
    case 5:
      return "rollbackIncomplete";
    case 6:
      return "canceled";
  }
  return "?";
}

// The object agrees with the exit code, and an error it names is on the
// error output too (where a question may stand as well).
void expectTellsCode(const Printed& printed, int code, const std::string& err) {
  ASSERT_TRUE(printed.object()) << printed.why;
  EXPECT_EQ(printed.text("kind"), kindOf(code));
  const JSONValue* exitCode = printed.object()->find("exitCode");
  ASSERT_TRUE(exitCode && exitCode->number());
  EXPECT_EQ(*exitCode->number(), std::to_string(code));
  const JSONValue* error = printed.object()->find("error");
  ASSERT_TRUE(error);
  if (!error->isNull()) {
    EXPECT_NE(err, "");
  }
}

// --- The ground -------------------------------------------------------------

// An exe folder (the built exes beside the demo package) and a mods folder
// holding the demo mod, which another mod has already changed.
class CliAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::faults::reset();
    ASSERT_TRUE(writeDemoSourcePackage(exeDir()));
    ASSERT_TRUE(writeDemoModsFolder(mods()));
    original_ = readTree(data());
  }
  void TearDown() override { fs::faults::reset(); }

  std::string exeDir() const { return tmp_.path("exe"); }
  std::string exePath() const {
    return exeDir() + "\\" + std::string(kCliName);
  }
  std::string mods() const { return tmp_.path("mods"); }
  std::string mod() const { return mods() + "\\" + std::string(kDemoModName); }
  std::string data() const { return dataOf(mod()); }
  static std::string dataOf(const std::string& modFolder) {
    return modFolder + "\\" + std::string(baseName(modFolder)) + ".mpq\\data";
  }
  std::string timeline(std::string_view className) const {
    return data() + "\\hd\\character\\player\\" + std::string(className) +
           "\\animation\\combined.timelines";
  }
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    if (auto entries = fs::listDirectory(exeDir() + "\\backups")) {
      for (const fs::DirEntry& entry : *entries) names.push_back(entry.name);
    }
    std::ranges::sort(names);
    return names;
  }
  // The built exe copied into the exe folder.
  std::string copyExe(const wchar_t* variable) const {
    const std::string built = builtExe(variable);
    const std::string copy = exeDir() + "\\" + std::string(baseName(built));
    EXPECT_TRUE(CopyFileW(toWide(built).c_str(), toWide(copy).c_str(), FALSE))
        << built;
    return copy;
  }

  test::TempFolder tmp_{"bvl_cli_attack"};
  Tree original_;  // the demo mod's data folder before any run
};

// --- In this process, with a console of the test's own -----------------------

class FakeConsole final : public Console {
 public:
  // What the question gets; runs whatever the test wants done meanwhile.
  std::function<Answer()> answer = [] { return Answer::Yes; };
  // Throws at the first release of interrupts, as running out of memory
  // right after the operation would; or at the first text printed.
  bool throwAfter = false;
  bool throwOnPrint = false;
  std::string shownOut;
  std::string shownErr;
  int questions = 0;

  void out(std::string_view text) override {
    if (std::exchange(throwOnPrint, false)) throw std::bad_alloc();
    shownOut += text;
  }
  void err(std::string_view text) override { shownErr += text; }
  Answer ask(std::string_view, bool) override {
    ++questions;
    return answer();
  }
  void holdInterrupts(bool hold) override {
    if (!hold && std::exchange(throwAfter, false)) throw std::bad_alloc();
  }
};

// The target's lock held by another thread until this ends, as another run
// holds it: the thread that owns a Win32 mutex may take it again, and one
// that ends leaves it abandoned, which counts as free.
class LockHolder {
 public:
  explicit LockHolder(std::string dataRoot)
      : thread_([this, dataRoot = std::move(dataRoot)] {
          auto lock = acquireTargetMutex(dataRoot);
          std::unique_lock guard(mutex_);
          taken_ = lock.has_value();
          changed_.notify_all();
          changed_.wait(guard, [&] { return done_; });
        }) {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [&] { return taken_.has_value(); });
    EXPECT_TRUE(*taken_);
  }
  ~LockHolder() {
    {
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> taken_;
  bool done_ = false;
  std::thread thread_;
};

struct InProcess {
  int code = -1;
  std::string out;
  std::string err;
  int questions = 0;
};

class CliInProcessTest : public CliAttackTest {
 protected:
  InProcess run(
      const std::vector<std::string>& args,
      std::function<Answer()> answer = [] { return Answer::Yes; },
      bool throwAfter = false) {
    FakeConsole console;
    console.answer = std::move(answer);
    console.throwAfter = throwAfter;
    InProcess ran;
    ran.code = runCommandLine(args, exePath(), console);
    ran.out = console.shownOut;
    ran.err = console.shownErr;
    ran.questions = console.questions;
    return ran;
  }
};

// A value is never taken for an option: a folder named -h or --json is a
// target, not a request for help (which ended with 0 and did nothing) or
// for JSON.
TEST_F(CliInProcessTest, OptionValuesThatReadAsOptionsAreValues) {
  for (const std::string name : {"-h", "--json"}) {
    SCOPED_TRACE(name);
    const std::string folder = mods() + "\\" + name;
    ASSERT_TRUE(MoveFileW(toWide(mod()).c_str(), toWide(folder).c_str()));
    wchar_t previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(toWide(mods()).c_str()));
    const InProcess ran =
        run({"install", "--target", name, "--pillar", "gold2", "--yes"});
    const InProcess status = run({"status", "--json", "--target", name});
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_TRUE(ran.out.starts_with("설치 완료")) << ran.out;
    EXPECT_EQ(printedObject(status.out).text("state"),
              "대상 상태: gold2 설치됨 (8/8 클래스)")
        << status.out;
    ASSERT_TRUE(MoveFileW(toWide(folder).c_str(), toWide(mod()).c_str()));
    ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups"));
    ASSERT_TRUE(fs::removeTree(mods()));
    ASSERT_TRUE(writeDemoModsFolder(mods()));
  }
  // Values that are no pillar code or backup name are refused as such,
  // never taken for help (which ended with 0, having done nothing).
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"install", "--target", mod(), "--pillar", "/?", "--yes"},
           {"restore", "--target", mod(), "--backup", "-h", "--yes"}}) {
    EXPECT_EQ(run(args).code, 2) << args[3];
  }
  // A --json that is a value does not turn the refusal of other arguments
  // into JSON, and one that is an option does.
  const InProcess valued = run({"install", "--target", "--json"});
  EXPECT_EQ(valued.code, 2);
  EXPECT_EQ(valued.out, "");
  const InProcess optioned = run({"install", "--json", "--target", "M"});
  EXPECT_EQ(optioned.code, 2);
  expectTellsCode(printedObject(optioned.out), 2, optioned.err);
}

// With --json every run prints one JSON object on one line whose kind and
// exit code are the run's, help and the version included; texts with
// control characters, quotes, markup and bytes that are not UTF-8 come back
// as they were (the bytes as U+FFFD). Each run leaves the disk as its exit
// code says, also when an exception comes after the operation ended (it
// was told as a refusal, though the install stood).
TEST_F(CliInProcessTest, EveryOutcomeIsOneJsonObjectThatTellsItsExitCode) {
  const std::vector<std::string> install = {"install",  "--target", mod(),
                                            "--pillar", "gold2",    "--json"};
  auto withYes = install;
  withYes.push_back("--yes");
  const std::string hostile = "\x01\"\\<>&\xff\xc3 \xe2\x80\xa8";

  struct Case {
    std::string what;
    std::vector<std::string> args;
    int code;
    std::function<void()> before = {};    // none: nothing
    std::function<Answer()> answer = {};  // none: yes
    std::string text = {};  // the start of "text", when it matters
    bool throwAfter = false;
  };
  auto red1 = withYes;
  red1[4] = "red1";
  std::optional<LockHolder> held;
  std::vector<Case> cases = {
      {"help", {"--json", "--help"}, 0, {}, {}, "사용법: "},
      {"help in odd places",
       {"install", "--json", "-?"},
       0,
       {},
       {},
       "사용법: "},
      {"version", {"--version", "--json"}, 0, {}, {}, "Brisvel"},
      {"hostile command",
       {hostile, "--json"},
       2,
       {},
       {},
       "알 수 없는 명령입니다: \x01\"\\<>&\xef\xbf\xbd\xef\xbf\xbd "
       "\xe2\x80\xa8"},
      {"hostile backup",
       {"restore", "--json", "--target", mod(), "--backup", hostile},
       2},
      {"nobody to ask",
       install,
       6,
       {},
       [] { return Answer::NoInput; },
       "확인할 콘솔이 없어"},
      {"no", install, 6, {}, [] { return Answer::No; }},
      {"locked", withYes, 3, [&] { held.emplace(data()); }},
      {"rolled back", withYes, 4,
       [] { fs::faults::failAt(Op::Rename, 3, Error("the disk said no")); }},
      {"not all back", withYes, 5,
       [] {
         // The third write fails, and so does the rollback's first rename.
         fs::faults::failAt(Op::Rename, 3, Error("the disk said no"));
         fs::faults::failAt(Op::Rename, 4, Error("and no again"));
       }},
      {"an exception after the install", red1, 0, {}, {}, {}, true},
      {"an exception after the rollback",
       red1,
       4,
       [] { fs::faults::failAt(Op::Rename, 3, Error("the disk said no")); },
       {},
       {},
       true},
      {"done", withYes, 0, {}, {}, "설치 완료"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::faults::reset();
    if (c.before) c.before();
    const Tree before = readTree(data());
    const InProcess ran = run(
        c.args, c.answer ? c.answer : [] { return Answer::Yes; }, c.throwAfter);
    fs::faults::reset();
    held.reset();
    ASSERT_EQ(ran.code, c.code) << ran.out << ran.err;
    const Printed printed = printedObject(ran.out);
    expectTellsCode(printed, c.code, ran.err);
    EXPECT_TRUE(printed.text("text").starts_with(c.text))
        << printed.text("text");
    const Tree after = readTree(data());
    if (c.code == 0 && printed.text("command") == "install") {
      EXPECT_NE(differences(before, after), "") << "nothing installed";
      if (!c.throwAfter) {
        EXPECT_NE(printed.text("backupFolder"), "<none>");
      }
    } else if (c.code == 5) {
      const JSONValue* notBack = printed.object()->find("notRolledBack");
      ASSERT_TRUE(notBack && notBack->list());
      EXPECT_FALSE(notBack->list()->empty()) << ran.out;
    } else {
      // Nothing written, or all of it put back.
      EXPECT_EQ(differences(before, after), "") << ran.out;
    }
  }
}

// Printing the result may fail too: the exit code still tells what was
// done (an escaping exception ended the process with abort's 3, a refusal,
// after the install had written).
TEST_F(CliInProcessTest, APrintThatFailsKeepsTheExitCode) {
  struct Case {
    std::string what;
    int code;
    std::function<void()> before = {};
  };
  const Case cases[] = {
      {"installed", 0},
      {"rolled back", 4,
       [] { fs::faults::failAt(Op::Rename, 3, Error("the disk said no")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs::removeTree(mods()));
    ASSERT_TRUE(writeDemoModsFolder(mods()));
    if (c.before) c.before();
    FakeConsole console;
    console.throwOnPrint = true;
    int code = -1;
    EXPECT_NO_THROW(
        code = runCommandLine(
            std::vector<std::string>{"install", "--target", mod(), "--pillar",
                                     "red1", "--yes", "--json"},
            exePath(), console));
    fs::faults::reset();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(differences(original_, readTree(data())) == "", c.code != 0);
  }
}

// A backup is chosen only by a name the list shows, and a target never lies
// in the exe folder: paths to a backup or to a copy of one planted
// elsewhere, names the system would read as another, and mods planted in
// the exe folder are refused, and nothing is written anywhere.
TEST_F(CliInProcessTest, CraftedBackupNamesAndTargetsReachNothingElse) {
  const InProcess installed =
      run({"install", "--target", mod(), "--pillar", "gold2", "--yes"});
  ASSERT_EQ(installed.code, 0) << installed.err;
  const std::string name = backups().at(0);
  const std::string backup = exeDir() + "\\backups\\" + name;
  // A copy of the backup outside the backups folder, and a mod of the
  // demo's shape inside the exe folder.
  ASSERT_TRUE(writeDemoModsFolder(exeDir() + "\\planted"));
  const std::string planted =
      exeDir() + "\\planted\\" + std::string(kDemoModName);
  for (const auto& [rel, bytes] : readTree(backup)) {
    const std::string path = exeDir() + "\\planted\\" + name + "\\" + rel;
    ASSERT_TRUE(fs::createDirectories(parentPath(path)));
    ASSERT_TRUE(fs::writeFile(path, bytes));
  }
  std::string lowered = name;
  std::ranges::transform(lowered, lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto restore = [&](std::string value) {
    return std::vector<std::string>{"restore",       "--yes", "--json",
                                    "--target",      mod(),   "--backup",
                                    std::move(value)};
  };
  const auto installInto = [](std::string target) {
    return std::vector<std::string>{"install",        "--yes", "--json",
                                    "--pillar",       "red1",  "--target",
                                    std::move(target)};
  };
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {restore(backup), 2},
      {restore(exeDir() + "\\planted\\" + name), 2},
      {restore("..\\planted\\" + name), 2},
      {restore("..\\backups\\" + name), 2},
      {restore(name + "\\."), 2},
      {restore(name + "."), 2},
      {restore(name + " "), 2},
      {restore(lowered), 2},
      {restore(name.substr(0, name.size() - 1) + "?"), 2},
      {restore("*"), 2},
      {installInto(planted), 3},
      {installInto(exeDir()), 2},
      {installInto(exeDir() + "\\data"), 2},
      {{"install", "--yes", "--json", "--pillar", "red1", "--first-install",
        "--target", exeDir()},
       3},
      {{"install", "--yes", "--json", "--pillar", "red1", "--first-install",
        "--target", exeDir() + "\\backups"},
       3},
      {{"remove", "--yes", "--json", "--target", planted}, 3},
      {{"restore", "--yes", "--json", "--backup", name, "--target", planted},
       3},
  };
  // What a run could write: the mods, the backups, the planted copies and
  // anything new in the exe folder (the package is never written).
  const auto written = [&] {
    Tree tree = readTree(mods());
    for (const std::string folder : {"backups", "planted"}) {
      for (auto& [rel, bytes] : readTree(exeDir() + "\\" + folder)) {
        tree[folder + "\\" + rel] = std::move(bytes);
      }
    }
    const auto entries = fs::listDirectory(exeDir());
    for (const fs::DirEntry& entry : entries.value()) tree[entry.name];
    return tree;
  };
  const Tree before = written();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const InProcess ran = run(c.args);
    EXPECT_EQ(ran.code, c.code) << ran.out << ran.err;
    expectTellsCode(printedObject(ran.out), ran.code, ran.err);
    EXPECT_EQ(differences(before, written()), "");
  }
  // The name itself restores.
  const InProcess restored = run(restore(name));
  EXPECT_EQ(restored.code, 0) << restored.out;
  EXPECT_EQ(differences(original_, readTree(data())), "");
}

// Another program writes into the target while the question is open, and
// while the files are written: the run says what happened with the right
// exit code, and the other program's bytes stay.
TEST_F(CliInProcessTest, AnotherProgramsWriteIsToldTruthfully) {
  const std::string theirs = "// another program's timeline\r\n{}\r\n";
  const std::string amazon = timeline("amazon");
  const std::vector<std::string> args = {"install",  "--target", mod(),
                                         "--pillar", "red1",     "--json"};
  const auto put = [&](const std::string& path) {
    ASSERT_TRUE(fs::writeFile(path, theirs));
  };
  {
    SCOPED_TRACE("during the question");
    const InProcess ran = run(args, [&] {
      put(amazon);
      return Answer::Yes;
    });
    EXPECT_EQ(ran.code, 3) << ran.out;
    expectTellsCode(printedObject(ran.out), 3, ran.err);
    Tree want = original_;
    want["hd\\character\\player\\amazon\\animation\\combined.timelines"] =
        theirs;
    EXPECT_EQ(differences(want, readTree(data())), "");
  }
  ASSERT_TRUE(writeDemoModsFolder(mods()));
  {
    SCOPED_TRACE("during the writes");
    // The paladin's timeline is written sixth; another program replaces it
    // as the second file goes into place.
    fs::faults::runAt(Op::Rename, 2, [&] {
      const HANDLE file = CreateFileW(
          toWide(timeline("paladin")).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, theirs.data(), static_cast<DWORD>(theirs.size()),
                &written, nullptr);
      CloseHandle(file);
    });
    const InProcess ran = run(args);
    fs::faults::reset();
    const Printed printed = printedObject(ran.out);
    expectTellsCode(printed, ran.code, ran.err);
    const Tree after = readTree(data());
    EXPECT_EQ(
        after.at(
            "hd\\character\\player\\paladin\\animation\\combined.timelines"),
        theirs)
        << ran.out;
    // Never success, never a refusal: the writes had begun. Every file but
    // theirs is back, and theirs is named as not put back.
    EXPECT_EQ(ran.code, 5) << ran.out;
    EXPECT_NE(ran.out.find("\"notRolledBack\":[{\"file\":\"hd/character/"
                           "player/paladin/"),
              std::string::npos)
        << ran.out;
    Tree want = original_;
    want["hd\\character\\player\\paladin\\animation\\combined.timelines"] =
        theirs;
    EXPECT_EQ(differences(want, after), "") << ran.out;
  }
}

// --- The real exes as processes ---------------------------------------------

// What a standard output or error is: a pipe that is read, a pipe whose
// reader has gone, or no handle at all.
enum class Out { Read, Broken, None };
// What the standard input is: no handle, the null device, a pipe that gives
// the text and ends, one that stays silent until the test closes it, or,
// with no handles given at all, the hidden console that a program started
// without a window gets (its outputs are not read then).
enum class In { None, Null, Text, Silent, HiddenConsole };

struct Launch {
  std::string exe;
  std::vector<std::wstring> args;
  std::string folder;  // the working folder; the exe's own when empty
  In in = In::None;
  std::string input;
  Out out = Out::Read;
  Out err = Out::Read;
};

struct Ended {
  std::optional<DWORD> code;  // none: it did not end in time
  std::string out;
  std::string err;
};

// One argument as the C runtime and CommandLineToArgvW split it again.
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

std::vector<std::wstring> wide(const std::vector<std::string>& args) {
  std::vector<std::wstring> out;
  for (const std::string& arg : args) out.push_back(toWide(arg));
  return out;
}

// A started run. Its outputs are read while it runs, so that it never
// stalls on a full pipe; it is killed if it still runs at the end.
class Running {
 public:
  explicit Running(const Launch& launch) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child[3] = {nullptr, nullptr, nullptr};
    UniqueHandle childEnds[3];
    // Our ends are not inherited: the reads end when the child's copies
    // close.
    const auto pipe = [&](int which, bool childReads) {
      HANDLE read = nullptr, write = nullptr;
      if (!CreatePipe(&read, &write, &inherit, 0)) return;
      childEnds[which].reset(childReads ? read : write);
      child[which] = childEnds[which].get();
      UniqueHandle& ours = which == 0 ? input_ : (which == 1 ? out_ : err_);
      ours.reset(childReads ? write : read);
      SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
    };
    if (launch.in == In::Text || launch.in == In::Silent) pipe(0, true);
    if (launch.in == In::Null) {
      childEnds[0].reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
      child[0] = childEnds[0].get();
    }
    for (const int which : {1, 2}) {
      if (launch.in == In::HiddenConsole) break;
      const Out kind = which == 1 ? launch.out : launch.err;
      if (kind == Out::None) continue;
      pipe(which, false);
      if (kind == Out::Broken) (which == 1 ? out_ : err_).reset();
    }

    const std::wstring exe = toWide(launch.exe);
    std::wstring commandLine = asArgument(exe);
    for (const std::wstring& arg : launch.args)
      commandLine += L" " + asArgument(arg);
    const std::wstring folder =
        toWide(launch.folder.empty() ? parentPath(launch.exe) : launch.folder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = launch.in == In::HiddenConsole ? 0 : STARTF_USESTDHANDLES;
    startup.hStdInput = child[0];
    startup.hStdOutput = child[1];
    startup.hStdError = child[2];
    PROCESS_INFORMATION info{};
    // Without a console of its own unless a hidden one is asked for: Wine
    // gives every console a host process, which a kill may leave behind
    // holding the pipes.
    const DWORD flags =
        launch.in == In::HiddenConsole ? CREATE_NO_WINDOW : DETACHED_PROCESS;
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR on a
    // loaded machine; the program never ran, so it is started again.
    bool started = false;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) Sleep(200);
      started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr,
                               nullptr, TRUE, flags, nullptr, folder.c_str(),
                               &startup, &info) != FALSE;
      startError = started ? 0 : GetLastError();
      if (startError != ERROR_INTERNAL_ERROR) break;
    }
    if (!started) {
      ADD_FAILURE() << "cannot start " << launch.exe << ": " << startError;
      return;
    }
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    if (out_) outReader_ = std::thread([this] { drain(out_.get(), out); });
    if (err_) errReader_ = std::thread([this] { drain(err_.get(), err); });
    if (launch.in == In::Text) {
      writer_ = std::thread([this, text = launch.input] {
        DWORD written = 0;
        // A reader that stops early ends the write: that is its right.
        WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()),
                  &written, nullptr);
        input_.reset();
      });
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (process_ && WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 99);
      WaitForSingleObject(process_.get(), kRunTimeoutMs);
    }
    join();
  }

  bool started() const { return static_cast<bool>(process_); }
  HANDLE process() const { return process_.get(); }
  // Ends a silent input: the end of the input while the question waits.
  void closeInput() { input_.reset(); }
  // The standard error read so far.
  std::string errSoFar() {
    std::lock_guard guard(mutex_);
    return err;
  }
  void kill() { TerminateProcess(process_.get(), 99); }

  Ended finish(DWORD timeoutMs = kRunTimeoutMs) {
    Ended ended;
    if (!process_) return ended;
    if (WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (GetExitCodeProcess(process_.get(), &code)) ended.code = code;
    } else {
      kill();
      WaitForSingleObject(process_.get(), kRunTimeoutMs);
    }
    input_.reset();
    join();
    ended.out = out;
    ended.err = err;
    return ended;
  }

 private:
  void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      std::lock_guard guard(mutex_);
      into.append(buffer, read);
    }
  }
  void join() {
    for (std::thread* thread : {&outReader_, &errReader_, &writer_}) {
      if (thread->joinable()) thread->join();
    }
  }

  UniqueHandle process_;
  UniqueHandle input_;
  UniqueHandle out_;
  UniqueHandle err_;
  std::thread outReader_;
  std::thread errReader_;
  std::thread writer_;
  std::mutex mutex_;
  std::string out;
  std::string err;
};

Ended runToEnd(const Launch& launch) {
  Running running(launch);
  return running.finish();
}

std::string describe(const Ended& ended) {
  return "exit " + (ended.code ? std::to_string(*ended.code) : "none") +
         "\nstdout: " + ended.out + "\nstderr: " + ended.err;
}

class CliProcessTest : public CliAttackTest {
 protected:
  void SetUp() override {
    CliAttackTest::SetUp();
    cli_ = copyExe(L"BVL_CLI_EXE");
  }
  Launch launch(const std::vector<std::string>& args) const {
    Launch l;
    l.exe = cli_;
    l.args = wide(args);
    return l;
  }
  std::vector<std::string> install(std::string_view code) const {
    return {"install", "--target", mod(), "--pillar", std::string(code)};
  }
  // The status bar's line for a mod, as the command line's status tells it.
  static std::string state(const std::string& modFolder) {
    return readTargetStateLine(modFolder, false);
  }
  static std::string installedLine(std::string_view code) {
    return "대상 상태: " + std::string(code) + " 설치됨 (8/8 클래스)";
  }
  std::string cli_;
};

// An argument that is not well-formed UTF-16 would have become U+FFFD and
// named another folder, which may well exist: both exes refuse it as a bad
// argument and write nothing.
TEST_F(CliProcessTest, ArgumentsThatAreNotUtf16AreRefused) {
  const std::string gui = copyExe(L"BVL_GUI_EXE");
  // The folder the replacement character names: a mod of its own.
  const std::string lookalike = mods() + "\\M\xef\xbf\xbd";
  ASSERT_TRUE(MoveFileW(toWide(mod()).c_str(), toWide(lookalike).c_str()));
  const Tree before = readTree(dataOf(lookalike));
  for (const std::string& exe : {cli_, gui}) {
    for (const wchar_t broken : {wchar_t(0xD800), wchar_t(0xDC00)}) {
      SCOPED_TRACE(exe + " " + std::to_string(broken));
      Launch l = launch({});
      l.exe = exe;
      l.args = {L"install",
                L"--yes",
                L"--json",
                L"--pillar",
                L"gold2",
                L"--target",
                toWide(mods()) + L"\\M" + broken};
      const Ended ended = runToEnd(l);
      ASSERT_EQ(ended.code, 2u) << describe(ended);
      const Printed printed = printedObject(ended.out);
      expectTellsCode(printed, 2, ended.err);
      EXPECT_EQ(differences(before, readTree(dataOf(lookalike))), "");
      EXPECT_TRUE(backups().empty());
    }
  }
}

// Standard outputs that are closed, or pipes whose reader has gone, stop
// nothing: the run neither hangs nor crashes, asks and reads its answer all
// the same, and ends as it ends on the disk. The window's exe started with
// arguments too.
TEST_F(CliProcessTest, ClosedOrBrokenOutputsChangeNothingOnTheDisk) {
  const std::string gui = copyExe(L"BVL_GUI_EXE");
  struct Case {
    std::string what;
    Out out;
    Out err;
    bool yes;
    bool json;
    std::string exe = {};
  };
  const Case cases[] = {
      {"stdout broken", Out::Broken, Out::Read, true, false},
      {"both broken, asked", Out::Broken, Out::Broken, false, false},
      {"both broken, asked, json", Out::Broken, Out::Broken, false, true},
      {"none at all", Out::None, Out::None, true, true},
      {"window's exe, stdout broken", Out::Broken, Out::None, true, true, gui},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string code = ++round % 2 == 1 ? "red1" : "gold2";
    Launch l = launch(install(code));
    if (!c.exe.empty()) l.exe = c.exe;
    if (c.yes) l.args.push_back(L"--yes");
    if (c.json) l.args.push_back(L"--json");
    l.out = c.out;
    l.err = c.err;
    l.in = In::Text;
    l.input = "y\n";
    const Ended ended = runToEnd(l);
    EXPECT_EQ(ended.code, 0u) << describe(ended);
    EXPECT_EQ(state(mod()), installedLine(code));
  }
}

// Whatever the standard input gives, only a line that reads y or yes goes
// on: no input, the null device, a console without a window (the read
// waited for ever, holding the target), an input that ends at once, binary
// bytes, a line that never ends, or a word with blanks in it (which went
// on) cancel (6) and write nothing.
TEST_F(CliProcessTest, OnlyAYesOnTheInputGoesOn) {
  struct Case {
    std::string what;
    In in;
    std::string input;
    int code;
  };
  const Case cases[] = {
      {"no input", In::None, "", 6},
      {"a hidden console", In::HiddenConsole, "", 6},
      {"null device", In::Null, "", 6},
      {"ends at once", In::Text, "", 6},
      {"binary", In::Text, std::string("\0\xff\xfey\n", 5), 6},
      {"a line that never ends", In::Text, std::string(1 << 20, 'y'), 6},
      {"blanks inside", In::Text, "y e s\n", 6},
      {"UTF-16", In::Text, std::string("y\0\r\0\n\0", 6), 6},
      {"byte order mark and blanks", In::Text, "\xef\xbb\xbf Yes\t\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch l = launch(install("gold2"));
    l.args.push_back(L"--json");
    l.in = c.in;
    l.input = c.input;
    const Tree before = readTree(data());
    Running running(l);
    const Ended ended = running.finish(20'000);
    ASSERT_EQ(ended.code, static_cast<DWORD>(c.code)) << describe(ended);
    if (c.in != In::HiddenConsole) {
      expectTellsCode(printedObject(ended.out), c.code, ended.err);
    }
    if (c.code == 6) {
      EXPECT_EQ(differences(before, readTree(data())), "");
    } else {
      EXPECT_EQ(state(mod()), installedLine("gold2"));
    }
  }
}

// An input that never answers keeps the run waiting at its question with
// the target locked: another run is refused (3) and writes nothing; when
// the input ends, the waiting run cancels (6), and the next run goes
// through.
TEST_F(CliProcessTest, AQuestionNobodyAnswersHoldsTheTargetUntilTheInputEnds) {
  Launch l = launch(install("gold2"));
  l.args.push_back(L"--json");
  l.in = In::Silent;
  Running waiting(l);
  ASSERT_TRUE(test::waitUntil([&] {
    return waiting.errSoFar().ends_with(kQuestionEnd);
  })) << waiting.errSoFar();

  Launch other = launch(install("red1"));
  other.args.push_back(L"--yes");
  other.args.push_back(L"--json");
  const Ended refused = runToEnd(other);
  ASSERT_EQ(refused.code, 3u) << describe(refused);
  const Printed printed = printedObject(refused.out);
  expectTellsCode(printed, 3, refused.err);
  EXPECT_EQ(printed.text("error"), kLocked);
  EXPECT_EQ(differences(original_, readTree(data())), "");

  waiting.closeInput();
  const Ended canceled = waiting.finish();
  EXPECT_EQ(canceled.code, 6u) << describe(canceled);
  EXPECT_EQ(differences(original_, readTree(data())), "");
  EXPECT_TRUE(backups().empty());
  const Ended next = runToEnd(other);
  EXPECT_EQ(next.code, 0u) << describe(next);
  EXPECT_EQ(state(mod()), installedLine("red1"));
}

// Lays the tree out as the data folder's whole content.
void layOut(const std::string& dataRoot, const Tree& tree) {
  ASSERT_TRUE(fs::removeTree(dataRoot));
  for (const auto& [rel, bytes] : tree) {
    const std::string path = dataRoot + "\\" + rel;
    ASSERT_TRUE(fs::createDirectories(parentPath(path)));
    ASSERT_TRUE(fs::writeFile(path, bytes));
  }
}

// Right after a kill, every file holds its complete old or new bytes; one
// that is absent though it stood before has them in its set-aside name, and
// nothing else stands there but the writes' own siblings.
void expectOldOrNew(const Tree& old, const Tree& now, const Tree& next) {
  for (const auto& [rel, bytes] : now) {
    const auto set = [&](const Tree& tree) {
      const auto it = tree.find(rel);
      return it != tree.end() && it->second == bytes;
    };
    if (rel.ends_with(".bvl_installer_old") ||
        rel.ends_with(".bvl_installer_tmp")) {
      continue;
    }
    EXPECT_TRUE(set(old) || set(next)) << rel << " holds a mix";
  }
  for (const auto& [rel, bytes] : old) {
    if (now.contains(rel)) continue;
    const auto aside = now.find(rel + ".bvl_installer_old");
    EXPECT_TRUE(!next.contains(rel) || aside != now.end()) << rel << " lost";
  }
}

// Every backup that says it is complete is valid; one that does not is
// never listed.
void expectBackupsSound(const std::string& exeDir) {
  const std::string folder = exeDir + "\\" + std::string(kBackupsFolder);
  auto entries = fs::listDirectory(folder);
  if (!entries) return;
  auto listed = ListValidBackups(exeDir);
  ASSERT_TRUE(listed) << listed.error().message();
  for (const fs::DirEntry& entry : *entries) {
    const std::string backup = folder + "\\" + entry.name;
    const bool complete =
        fs::status(backup + "\\" + std::string(kCompleteMarker)).has_value();
    const bool isListed = std::ranges::find(*listed, backup) != listed->end();
    if (complete) {
      auto valid = LoadAndValidateBackup(backup);
      EXPECT_TRUE(valid) << entry.name << ": " << valid.error().message();
    }
    EXPECT_EQ(isListed, complete) << entry.name;
  }
}

// A run of the command line killed at a random moment of an install, a
// removal or a restore: the target holds every file complete, old or new,
// every backup is whole or unlisted, and the same command run again
// finishes the work exactly.
TEST_F(CliProcessTest, AKilledRunIsFinishedByTheNextRun) {
  // The install as it ends, its backup of the demo mod as it was, and how
  // long a run takes here.
  const auto timed = [&](const std::vector<std::string>& args) {
    const auto started = Clock::now();
    const Ended ended = runToEnd(launch(args));
    EXPECT_EQ(ended.code, 0u) << describe(ended);
    return Clock::now() - started;
  };
  std::vector<std::string> args = install("gold2");
  args.push_back("--yes");
  const auto installTakes = timed(args);
  const Tree installed = readTree(data());
  ASSERT_EQ(backups().size(), 1u);
  const std::string kept = backups()[0];

  struct Kind {
    std::string what;
    std::vector<std::string> args;
    const Tree& old;
    const Tree& next;
  };
  const Kind kinds[] = {
      {"install", args, original_, installed},
      {"remove", {"remove", "--target", mod(), "--yes"}, installed, original_},
      {"restore",
       {"restore", "--backup", kept, "--target", mod(), "--yes"},
       installed,
       original_},
  };
  std::mt19937 random(std::random_device{}());
  const auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(installTakes);
  constexpr int kKills = 6;
  for (int kill = 0; kill < kKills; ++kill) {
    const Kind& kind = kinds[kill % 3];
    SCOPED_TRACE(kind.what + " #" + std::to_string(kill));
    layOut(data(), kind.old);
    for (const std::string& name : backups()) {
      if (name != kept) {
        ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups\\" + name));
      }
    }
    Running running(launch(kind.args));
    // Half the kills anywhere in a run's time; half once the backup has
    // begun, where the writes are near.
    const auto started = Clock::now();
    if (kill % 2 == 1) {
      while (backups().size() < 2 &&
             WaitForSingleObject(running.process(), 0) == WAIT_TIMEOUT &&
             Clock::now() - started < span * 2) {
      }
      std::this_thread::sleep_for(std::uniform_int_distribution<std::int64_t>(
                                      0, span.count() / 4)(random) *
                                  1us);
    } else {
      std::this_thread::sleep_for(
          std::uniform_int_distribution<std::int64_t>(0, span.count())(random) *
          1us);
    }
    running.kill();
    running.finish();
    expectOldOrNew(kind.old, readTree(data()), kind.next);
    expectBackupsSound(exeDir());

    const Ended again = runToEnd(launch(kind.args));
    EXPECT_EQ(again.code, 0u) << describe(again);
    EXPECT_EQ(differences(kind.next, readTree(data())), "");
    expectBackupsSound(exeDir());
  }
}

// Runs on one exe folder at once, two on each of two targets: each either
// completes or is refused by the lock and writes nothing, each target holds
// one complete install of a run that completed, and every backup is whole
// and belongs to the run that took it.
TEST_F(CliProcessTest, RunsAtOnceEachCompleteOrAreRefused) {
  const std::string second = tmp_.path("mods2\\" + std::string(kDemoModName));
  ASSERT_TRUE(writeDemoModsFolder(tmp_.path("mods2")));
  const std::string targets[] = {mod(), second};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::string> before = backups();
    struct Run {
      std::string target;
      std::string code;
      std::unique_ptr<Running> running;
      Ended ended;
    };
    std::vector<Run> runs;
    for (const std::string& target : targets) {
      for (const std::string code : {"gold2", "red1"}) {
        runs.push_back({target, code, nullptr, {}});
      }
    }
    std::ranges::shuffle(runs, std::mt19937(round));
    for (Run& run : runs) {
      run.running = std::make_unique<Running>(
          launch({"install", "--target", run.target, "--pillar", run.code,
                  "--yes", "--json"}));
    }
    int completed = 0;
    std::vector<std::string> taken;
    for (Run& run : runs) {
      run.ended = run.running->finish();
      SCOPED_TRACE(run.target + " " + run.code + "\n" + describe(run.ended));
      ASSERT_TRUE(run.ended.code == 0u || run.ended.code == 3u);
      const Printed printed = printedObject(run.ended.out);
      expectTellsCode(printed, static_cast<int>(*run.ended.code),
                      run.ended.err);
      if (run.ended.code == 3u) {
        EXPECT_EQ(printed.text("error"), kLocked);
        EXPECT_EQ(printed.text("backupFolder"), "<none>");
        continue;
      }
      ++completed;
      const std::string backup = printed.text("backupFolder");
      auto manifest = LoadAndValidateBackup(backup);
      ASSERT_TRUE(manifest) << manifest.error().message();
      EXPECT_TRUE(sameLocation(manifest->DataRoot, dataOf(run.target)));
      taken.push_back(std::string(baseName(backup)));
    }
    for (const std::string& target : targets) {
      const std::string line = state(target);
      EXPECT_TRUE(std::ranges::any_of(runs,
                                      [&](const Run& run) {
                                        return run.target == target &&
                                               run.ended.code == 0u &&
                                               line == installedLine(run.code);
                                      }))
          << target << ": " << line;
    }
    std::vector<std::string> added;
    std::ranges::set_difference(backups(), before, std::back_inserter(added));
    std::ranges::sort(taken);
    EXPECT_EQ(added, taken);
    expectBackupsSound(exeDir());
  }
  // Each target's backups, restored from the newest to the oldest, lead
  // back to the demo mod as it was.
  const std::vector<std::string> names = backups();
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      auto manifest = LoadAndValidateBackup(exeDir() + "\\backups\\" + *name);
      ASSERT_TRUE(manifest) << manifest.error().message();
      if (!sameLocation(manifest->DataRoot, dataOf(target))) continue;
      const Ended restored = runToEnd(
          launch({"restore", "--backup", *name, "--target", target, "--yes"}));
      ASSERT_EQ(restored.code, 0u) << describe(restored);
    }
    EXPECT_EQ(differences(original_, readTree(dataOf(target))), "");
  }
}

}  // namespace
}  // namespace bvl::cli
