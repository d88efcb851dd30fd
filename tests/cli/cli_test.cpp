// The command line as a script or a prompt meets it: the real
// BrisvelVeldrinCli.exe started as another process on pipes (or with no
// input at all), from a scratch exe folder holding a copy of it and the
// demo package, against a scratch copy of the demo mods folder. Its exit
// code, its standard output and error, and what it left on disk are
// checked; the window's exe started with arguments is checked to do the
// same. The exit codes of failures that no other process can cause
// reliably are checked by running the command line in this process with
// the file-system fault seam.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bvl_version.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/target.h"
#include "core/target_state.h"
#include "core/text/command_line.h"
#include "core/text/json_reader.h"
#include "core/text/path_text.h"
#include "core/text/pillar_code.h"
#include "core/win_text.h"
#include "main_console/command_run.h"
#include "main_console/console.h"
#include "main_windows/shown_text.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_mods.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using fs::faults::Op;

constexpr std::string_view kCliName = "BrisvelVeldrinCli.exe";
constexpr std::string_view kWindowName = "BrisvelVeldrinInstaller.exe";
constexpr std::string_view kLockMessage =
    "같은 target을 다른 자동병합기가 사용 중입니다";
constexpr std::string_view kNoOneToAsk =
    "확인할 콘솔이 없어 진행하지 않았습니다. 묻지 않고 진행하려면 --yes "
    "옵션을 주세요.";
constexpr std::string_view kAsk = "[y/N] ";
constexpr std::string_view kStateNone = "대상 상태: 빛기둥 없음";
constexpr std::string_view kStateGold2 = "대상 상태: gold2 설치됨 (8/8 클래스)";
// Far above a run's time under Wine (well under a second): only a run that
// hangs reaches it.
constexpr DWORD kRunTimeoutMs = 60'000;

// --- The built programs ------------------------------------------------------

std::string environment(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return {};
  return fromWide(std::wstring_view(value, length));
}

// ctest names the built exes by their host paths; Wine maps them.
std::string windowsPath(const std::string& path) {
  if (!path.starts_with('/')) return path;
  using Convert = wchar_t*(CDECL*)(const char*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_dos_file_name")));
  if (convert == nullptr) return path;
  wchar_t* converted = convert(path.c_str());
  if (converted == nullptr) return path;
  std::string result = fromWide(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

std::string builtExe(const wchar_t* variable) {
  return windowsPath(environment(variable));
}

// --- Another process on pipes ------------------------------------------------

enum class Input {
  Pipe,  // a pipe this test writes the answer into
  None,  // no standard input handle at all
  Nul,   // the null device: a character device that is no console
  File,  // a file holding the answer
  // No input handle given, and a console made without a window
  // (CREATE_NO_WINDOW), whose input the system puts in its place.
  HiddenConsole,
};

// One pipe's bytes as they arrive, read on a thread of their own so that
// neither output can fill up and stall the child.
class Reader {
 public:
  explicit Reader(HANDLE pipe) : pipe_(pipe), thread_([this] { drain(); }) {}
  ~Reader() {
    thread_.join();
    CloseHandle(pipe_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::string text() {
    std::scoped_lock lock(mutex_);
    return text_;
  }
  // Waits until the bytes read contain needle; false when the pipe ended
  // or the time ran out first.
  bool waitFor(std::string_view needle, DWORD timeoutMs) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return ended_ || text_.find(needle) != std::string::npos;
    }) && text_.find(needle) != std::string::npos;
  }
  // After the child ended: every byte it wrote.
  std::string all() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return ended_; });
    return text_;
  }

 private:
  void drain() {
    for (;;) {
      char buffer[4096];
      DWORD read = 0;
      if (!ReadFile(pipe_, buffer, sizeof buffer, &read, nullptr) ||
          read == 0) {
        break;
      }
      std::scoped_lock lock(mutex_);
      text_.append(buffer, read);
      arrived_.notify_all();
    }
    std::scoped_lock lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
  }

  HANDLE pipe_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string text_;
  bool ended_ = false;
  std::thread thread_;
};

// A command line as CommandLineToArgvW and the C runtime read it back.
std::wstring commandArg(std::string_view arg) {
  const std::wstring wide = toWide(arg);
  if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
    return wide;
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : wide) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

struct Ran {
  DWORD code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// One started program: its exit code, its outputs and, with Input::Pipe,
// its input.
class Child {
 public:
  // Started suspended, the child runs only once resume() is called.
  // With Input::File, the input is the file at inputFile.
  static std::unique_ptr<Child> start(const std::string& exe,
                                      const std::vector<std::string>& args,
                                      Input input, bool suspended = false,
                                      const std::string& inputFile = {}) {
    std::wstring command = commandArg(exe);
    for (const std::string& arg : args) command += L" " + commandArg(arg);
    // Every handle the child is to inherit is inheritable only while it
    // starts, so that no child keeps another's pipe open.
    static std::mutex starting;
    std::scoped_lock lock(starting);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    HANDLE errRead = nullptr, errWrite = nullptr;
    HANDLE inRead = nullptr, inWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
      return nullptr;
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    switch (input) {
      case Input::Pipe:
        if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) {
          ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
          return nullptr;
        }
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        break;
      case Input::Nul:
      case Input::File:
        inRead = CreateFileW(
            input == Input::Nul ? L"NUL" : toWide(inputFile).c_str(),
            GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
            OPEN_EXISTING, 0, nullptr);
        if (inRead == INVALID_HANDLE_VALUE) {
          ADD_FAILURE() << "cannot open the input: " << GetLastError();
          return nullptr;
        }
        break;
      case Input::None:
      case Input::HiddenConsole:
        break;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    // Otherwise no console at all, as when a scheduler or a service starts
    // the program.
    const DWORD flags =
        (input == Input::HiddenConsole ? CREATE_NO_WINDOW : DETACHED_PROCESS) |
        (suspended ? CREATE_SUSPENDED : 0);
    bool started = false;
    // Under load Wine now and then fails a start with an internal error,
    // which says nothing about the program.
    for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
      started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                               flags, nullptr, nullptr, &startup, &info) != 0;
      if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
      if (!started) Sleep(200);
    }
    const DWORD why = GetLastError();
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (inRead != nullptr) CloseHandle(inRead);
    if (!started) {
      ADD_FAILURE() << "CreateProcessW failed: " << why << " for "
                    << fromWide(command);
      CloseHandle(outRead);
      CloseHandle(errRead);
      if (inWrite != nullptr) CloseHandle(inWrite);
      return nullptr;
    }
    return std::unique_ptr<Child>(new Child(info, inWrite, outRead, errRead));
  }

  ~Child() {
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 0xDEAD);
      WaitForSingleObject(process_, kRunTimeoutMs);
    }
    closeInput();
    out_.reset();
    err_.reset();
    CloseHandle(thread_);
    CloseHandle(process_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void resume() { ResumeThread(thread_); }

  // Writes to the child's standard input.
  void send(std::string_view text) {
    ASSERT_NE(input_, nullptr);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(input_, text.data(), static_cast<DWORD>(text.size()),
                          &written, nullptr));
    ASSERT_EQ(written, text.size());
  }
  // The end of the input: a read after it ends the stream.
  void closeInput() {
    if (input_ != nullptr) CloseHandle(input_);
    input_ = nullptr;
  }

  Reader& out() { return *out_; }
  Reader& err() { return *err_; }

  // Waits for the end; a run that hangs is ended and fails the test.
  Ran finish(DWORD timeoutMs = kRunTimeoutMs) {
    Ran ran;
    if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the program did not end within " << timeoutMs << " ms";
      TerminateProcess(process_, 0xDEAD);
      WaitForSingleObject(process_, kRunTimeoutMs);
    }
    GetExitCodeProcess(process_, &ran.code);
    ran.out = out_->all();
    ran.err = err_->all();
    return ran;
  }

 private:
  Child(const PROCESS_INFORMATION& info, HANDLE input, HANDLE out, HANDLE err)
      : process_(info.hProcess),
        thread_(info.hThread),
        input_(input),
        out_(std::make_unique<Reader>(out)),
        err_(std::make_unique<Reader>(err)) {}

  HANDLE process_;
  HANDLE thread_;
  HANDLE input_;
  std::unique_ptr<Reader> out_;
  std::unique_ptr<Reader> err_;
};

// --- What a run said ---------------------------------------------------------

const JSONValue* member(const JSONValue& value, std::string_view key) {
  const JSONObject* object = value.object();
  return object == nullptr ? nullptr : object->find(key);
}

// A member that is text, or nothing when it is null; "<absent>" or
// "<not text>" otherwise, so that a comparison fails visibly.
std::optional<std::string> textOrNull(const JSONValue& value,
                                      std::string_view key) {
  const JSONValue* found = member(value, key);
  if (found == nullptr) return "<absent>";
  if (found->isNull()) return std::nullopt;
  if (const std::string* text = found->text()) return *text;
  return "<not text>";
}

std::vector<std::string> texts(const JSONValue& value, std::string_view key) {
  std::vector<std::string> found;
  const JSONValue* list = member(value, key);
  if (list == nullptr || list->list() == nullptr) {
    ADD_FAILURE() << key << " is no list";
    return found;
  }
  for (const JSONValue& item : *list->list()) {
    found.push_back(item.text() != nullptr ? *item.text() : "<not text>");
  }
  return found;
}

// What every JSON object a run prints holds.
struct JsonHead {
  std::optional<std::string> command;  // nothing: null
  std::string kind;
  int exitCode = 0;
  std::optional<std::string> error;
  std::optional<std::string> dataRoot;
  std::optional<std::string> backupFolder;
};

// Parses the standard output as exactly one JSON object on one line, checks
// its common members against head, and returns it.
JSONValue expectJson(const std::string& out, const JsonHead& head) {
  EXPECT_TRUE(out.ends_with('\n')) << out;
  EXPECT_EQ(std::ranges::count(out, '\n'), 1) << out;
  auto parsed = parseJSON(out);
  if (!parsed) {
    ADD_FAILURE() << parsed.error().message() << "\n" << out;
    return JSONValue();
  }
  const JSONValue& value = *parsed;
  EXPECT_NE(value.object(), nullptr) << out;
  EXPECT_EQ(textOrNull(value, "command"), head.command) << out;
  EXPECT_EQ(textOrNull(value, "kind"), head.kind) << out;
  const JSONValue* code = member(value, "exitCode");
  EXPECT_TRUE(code != nullptr && code->number() != nullptr &&
              *code->number() == std::to_string(head.exitCode))
      << out;
  EXPECT_EQ(textOrNull(value, "error"), head.error) << out;
  EXPECT_EQ(textOrNull(value, "dataRoot"), head.dataRoot) << out;
  EXPECT_EQ(textOrNull(value, "backupFolder"), head.backupFolder) << out;
  const JSONValue* notBack = member(value, "notRolledBack");
  EXPECT_TRUE(notBack != nullptr && notBack->list() != nullptr) << out;
  return *parsed;
}

// The window's "\r\n" line breaks as a pipe gets them.
std::string lineFeeds(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string usage(std::string_view program = kCliName) {
  return cli::usageText(program);
}

// --- A folder as it stands ---------------------------------------------------

// Every file's bytes below a folder, and every folder (as nothing), by
// relative path; the folder itself need not exist.
using Tree = std::map<std::string, std::optional<std::string>>;

void collect(const std::string& root, const std::string& rel, Tree& tree) {
  const std::string folder = rel.empty() ? root : root + "\\" + rel;
  auto entries = fs::listDirectory(folder);
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    const std::string path = rel.empty() ? entry.name : rel + "\\" + entry.name;
    if (entry.kind == fs::FileKind::Directory) {
      tree[path] = std::nullopt;
      collect(root, path, tree);
    } else {
      auto bytes = fs::readFile(root + "\\" + path);
      tree[path] = bytes ? *bytes : "<unreadable>";
    }
  }
}

Tree snapshot(const std::string& root) {
  Tree tree;
  collect(root, "", tree);
  return tree;
}

// Only the files of a tree.
Tree filesOf(const Tree& tree) {
  Tree files;
  for (const auto& [path, bytes] : tree) {
    if (bytes) files[path] = bytes;
  }
  return files;
}

// The demo package's and the demo mods folder's files, made once.
const std::vector<PackageFile>& demoPackage() {
  static const std::vector<PackageFile> files =
      demoSourcePackage().value_or(std::vector<PackageFile>{});
  return files;
}
const std::vector<PackageFile>& demoMods() {
  static const std::vector<PackageFile> files =
      demoModsFolder().value_or(std::vector<PackageFile>{});
  return files;
}

// --- The fixture -------------------------------------------------------------

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::faults::reset();
    const std::string built = builtExe(L"BVL_CLI_EXE");
    ASSERT_FALSE(built.empty()) << "BVL_CLI_EXE names no exe";
    ASSERT_TRUE(fs::createDirectories(exeDir()));
    ASSERT_TRUE(
        CopyFileW(toWide(built).c_str(), toWide(cliExe()).c_str(), FALSE))
        << "cannot copy " << built << ": " << GetLastError();
    ASSERT_FALSE(demoPackage().empty());
    ASSERT_FALSE(demoMods().empty());
    auto written = writePackageFiles(exeDir(), demoPackage());
    ASSERT_TRUE(written) << written.error().message();
    auto mods = writePackageFiles(modsDir(), demoMods());
    ASSERT_TRUE(mods) << mods.error().message();
    original_ = snapshot(modsDir());
  }
  // Removing a test's folders (a few hundred files with the backups) took
  // up to a second each, file by file: each is moved into a graveyard by
  // one rename instead, and under Wine the host removes the graveyard after
  // the suite, without this process waiting for it.
  static std::string graveyard() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return fromWide(std::wstring_view(temp, length)) + "bvl_cli_graveyard_" +
           std::to_string(GetCurrentProcessId());
  }
  static void SetUpTestSuite() {
    (void)fs::removeTree(graveyard());
    ASSERT_TRUE(fs::createDirectories(graveyard()));
  }
  static void TearDownTestSuite() {
    const std::string host =
        test::underWine() ? test::hostPath(graveyard()) : std::string();
    // In the background and away from this process's outputs, which ctest
    // reads to their end.
    if (host.empty() ||
        !test::startHostProgram("/bin/sh -c \"rm -rf '" + host +
                                "' </dev/null >/dev/null 2>&1 &\"")) {
      (void)fs::removeTree(graveyard());
    }
  }
  void TearDown() override {
    fs::faults::reset();
    static int buried = 0;
    const std::string grave =
        graveyard() + "\\test_" + std::to_string(buried++);
    // Whatever did not move is removed with the scratch folder.
    MoveFileExW(toWide(tmp_.root()).c_str(), toWide(grave).c_str(), 0);
  }

  // Folders as players name them: Hangul, spaces and brackets, which the
  // arguments and every text carry through.
  std::string exeDir() const { return tmp_.path("받은 파일 (exe)"); }
  std::string cliExe() const { return exeDir() + "\\" + std::string(kCliName); }
  std::string backupsDir() const { return exeDir() + "\\backups"; }
  std::string backupPath(const std::string& name) const {
    return backupsDir() + "\\" + name;
  }
  std::string modsDir() const { return tmp_.path("게임 mods"); }
  std::string target() const {
    return modsDir() + "\\" + std::string(kDemoModName);
  }
  std::string dataRoot() const {
    return target() + "\\" + std::string(kDemoModName) + ".mpq\\data";
  }
  // The data root's path relative to the mods folder.
  static std::string dataRel(std::string_view rel) {
    return std::string(kDemoModName) + "\\" + std::string(kDemoModName) +
           ".mpq\\data\\" + std::string(rel);
  }

  // The backup folders' names, newest first (their names sort by time).
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    auto entries = fs::listDirectory(backupsDir());
    if (!entries) return names;
    for (const fs::DirEntry& entry : *entries) names.push_back(entry.name);
    std::ranges::sort(names, std::greater<>());
    return names;
  }

  // The exe folder's entries but the exe and the package: backups and
  // failure logs.
  std::vector<std::string> written() const {
    std::vector<std::string> found;
    auto entries = fs::listDirectory(exeDir());
    if (!entries) return found;
    for (const fs::DirEntry& entry : *entries) {
      if (entry.name != kCliName && entry.name != kWindowName &&
          entry.name != "data" && entry.name != "installer_sources" &&
          entry.name != "modinfo.json") {
        found.push_back(entry.name);
      }
    }
    return found;
  }

  // The mods folder's files after one install of gold2 into the demo mod
  // as it was laid out.
  Tree installedFiles() const {
    Tree files = filesOf(original_);
    auto plan = BuildInstallPlan(exeDir(), dataRoot(), "gold2");
    EXPECT_TRUE(plan) << plan.error().message();
    if (!plan) return files;
    for (const WriteOp& write : plan->Writes)
      files[dataRel(write.Rel)] = write.Data;
    return files;
  }

  // Nothing changed: the mods folder as laid out (or as given) and no
  // backup or log written.
  void expectNothingWritten(const Tree& mods,
                            const std::vector<std::string>& exeEntries) {
    EXPECT_EQ(snapshot(modsDir()), mods);
    EXPECT_EQ(written(), exeEntries);
  }

  std::unique_ptr<Child> start(const std::vector<std::string>& args,
                               Input input = Input::Pipe,
                               bool suspended = false) const {
    return Child::start(exe_.empty() ? cliExe() : exe_, args, input, suspended,
                        tmp_.path("input.txt"));
  }
  // Runs the program to its end, with input written to its standard input
  // (a pipe, or a file with Input::File) and the input then closed.
  Ran run(const std::vector<std::string>& args, std::string_view input = {},
          Input how = Input::Pipe) const {
    if (how == Input::File) tmp_.put("input.txt", input);
    const std::unique_ptr<Child> child = start(args, how);
    if (!child) return {};
    if (how == Input::Pipe) {
      if (!input.empty()) child->send(input);
      child->closeInput();
    }
    return child->finish();
  }
  // Runs that write nothing, all at once to save time, each with its input
  // closed; their results in the order given.
  std::vector<Ran> runAll(
      const std::vector<std::vector<std::string>>& argsList) const {
    std::vector<std::unique_ptr<Child>> children;
    for (const auto& args : argsList) {
      children.push_back(start(args));
      if (children.back()) children.back()->closeInput();
    }
    std::vector<Ran> results;
    for (const auto& child : children) {
      results.push_back(child ? child->finish() : Ran{});
    }
    return results;
  }
  // A run that must succeed, quietly on the error output.
  Ran runOk(const std::vector<std::string>& args) const {
    Ran ran = run(args);
    EXPECT_EQ(ran.code, 0u) << ran.err;
    EXPECT_EQ(ran.err, "");
    return ran;
  }
  // An install of gold2 with --yes; returns its backup folder's name.
  std::string installed() {
    const std::vector<std::string> before = backups();
    runOk({"install", "--target", target(), "--pillar", "gold2", "--yes"});
    const std::vector<std::string> after = backups();
    EXPECT_EQ(after.size(), before.size() + 1);
    return after.empty() ? std::string() : after.front();
  }

  std::string installQuestion() const {
    return "다음 설정으로 설치합니다.\n\nVeldrin: gold2\n대상 data: " +
           dataRoot() + "\n수정/추가 파일: 11개\n\n계속하시겠습니까? [y/N] ";
  }
  std::string removeQuestion() const {
    return "다음 빛기둥을 제거합니다.\n\nVeldrin: gold2\n대상 data: " +
           dataRoot() +
           "\n수정할 파일: 6개\n삭제할 파일: 5개\n\n다른 모드가 바꾼 내용은 "
           "그대로 둡니다.\n계속하시겠습니까? [y/N] ";
  }
  static std::string restoreQuestion() {
    return "선택한 백업 상태로 복구합니다.\n\n이 백업 이후 같은 파일에 적용한 "
           "다른 모드의 수정도 함께 되돌아갑니다.\n복구 전에 현재 상태는 "
           "BeforeRestore로 다시 백업합니다.\n\n계속하시겠습니까? [y/N] ";
  }
  std::string installDone(const std::string& backup) const {
    return "설치 완료\n빛기둥: gold2\n대상: " + dataRoot() +
           "\n백업: " + backupPath(backup) + "\n";
  }
  std::string removeDone(const std::string& backup) const {
    return "빛기둥 제거 완료\n빛기둥: gold2\n대상: " + dataRoot() +
           "\n백업: " + backupPath(backup) + "\n";
  }
  std::string restoreDone(const std::string& backup) const {
    return "복구 완료\n복구 전 현재 상태 백업: " + backupPath(backup) + "\n";
  }

  test::TempFolder tmp_{"bvl_cli_test"};
  Tree original_;    // the mods folder as laid out
  std::string exe_;  // another exe to start than the command line's copy
};

// --- Every command's success -------------------------------------------------

// What needs no target prints its text on the standard output and ends
// with 0; help wins wherever it stands.
TEST_F(CliTest, HelpVersionAndCheckPrintTheirTexts) {
  const std::string version =
      std::string(BVL_APP_NAME) + " " + BVL_APP_VERSION + "\n";
  const std::string checked =
      "검사 완료\n필수 source 93개와 모든 색상 variant를 확인했습니다.\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, usage()},
      {{"--help"}, usage()},
      {{"/?"}, usage()},
      {{"-h"}, usage()},
      {{"install", "--target", "nowhere", "/?"}, usage()},
      {{"--version"}, version},
      {{"-V"}, version},
      {{"check"}, checked},
  };
  std::vector<std::vector<std::string>> argsList;
  for (const auto& c : cases) argsList.push_back(c.args);
  const std::vector<Ran> results = runAll(argsList);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& c = cases[i];
    const Ran& ran = results[i];
    SCOPED_TRACE(c.args.empty() ? "<no arguments>" : c.args[0]);
    EXPECT_EQ(ran.code, 0u);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, "");
  }
  EXPECT_EQ(written(), std::vector<std::string>{});
}

// status, install, status, remove, list, restore and list again: each ends
// with 0 and its text, and leaves the disk as it says.
TEST_F(CliTest, EachCommandSucceedsWithItsText) {
  // Nothing installed, nothing to remove: the removal asks nothing.
  const std::vector<Ran> first = runAll({{"status", "--target", target()},
                                         {"list"},
                                         {"remove", "--target", target()}});
  for (const Ran& ran : first) {
    EXPECT_EQ(ran.code, 0u) << ran.err;
    EXPECT_EQ(ran.err, "");
  }
  EXPECT_EQ(first[0].out, std::string(kStateNone) + "\n");
  EXPECT_EQ(first[1].out, "백업이 없습니다.\n");
  EXPECT_EQ(first[2].out,
            "제거할 빛기둥이 없습니다.\n대상: " + dataRoot() + "\n");
  expectNothingWritten(original_, {});

  Ran ran =
      runOk({"install", "--target", target(), "--pillar", " Gold2 ", "-y"});
  const std::vector<std::string> afterInstall = backups();
  ASSERT_EQ(afterInstall.size(), 1u);
  EXPECT_TRUE(afterInstall[0].ends_with("_BeforeInstall")) << afterInstall[0];
  EXPECT_EQ(ran.out, installDone(afterInstall[0]));
  const Tree installedTree = snapshot(modsDir());
  EXPECT_EQ(filesOf(installedTree), installedFiles());

  ran = runOk({"status", "--target", target()});
  EXPECT_EQ(ran.out, std::string(kStateGold2) + "\n");

  ran = runOk({"remove", "--target=" + target(), "--yes"});
  const std::vector<std::string> afterRemove = backups();
  ASSERT_EQ(afterRemove.size(), 2u);
  EXPECT_TRUE(afterRemove[0].ends_with("_BeforeRemove")) << afterRemove[0];
  EXPECT_EQ(ran.out, removeDone(afterRemove[0]));
  EXPECT_EQ(filesOf(snapshot(modsDir())), filesOf(original_));

  ran = runOk({"list"});
  EXPECT_EQ(ran.out, afterRemove[0] + "\n" + afterRemove[1] + "\n");

  // Back to the state before the removal: installed.
  ran = runOk(
      {"restore", "--backup", afterRemove[0], "--target", target(), "--yes"});
  const std::vector<std::string> afterRestore = backups();
  ASSERT_EQ(afterRestore.size(), 3u);
  EXPECT_TRUE(afterRestore[0].ends_with("_BeforeRestore")) << afterRestore[0];
  EXPECT_EQ(ran.out, restoreDone(afterRestore[0]));
  EXPECT_EQ(filesOf(snapshot(modsDir())), filesOf(installedTree));

  ran = runOk({"list"});
  EXPECT_EQ(ran.out, afterRestore[0] + "\n" + afterRestore[1] + "\n" +
                         afterRestore[2] + "\n");
}

// A first install makes its own mod folder in the mods folder; status,
// remove and restore in first-install mode find it there, and the removal
// takes it away.
TEST_F(CliTest, AFirstInstallsModFolderIsFoundInFirstInstallMode) {
  const std::string modFolder = modsDir() + "\\Brisvel";
  const std::string data = modFolder + "\\Brisvel.mpq\\data";
  Ran ran = runOk({"install", "--first-install", "--target", modsDir(),
                   "--pillar", "gold2", "--yes"});
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(ran.out, "설치 완료\n빛기둥: gold2\n대상: " + data +
                         "\n백업: " + backupPath(backups()[0]) + "\n");
  EXPECT_TRUE(fs::linkStatus(data + "\\hd\\character\\player\\amazon\\"
                                    "animation\\combined.timelines"));
  // The demo mod beside it is not touched.
  Tree others = snapshot(modsDir());
  std::erase_if(others, [](const auto& entry) {
    return entry.first.starts_with("Brisvel");
  });
  EXPECT_EQ(others, original_);

  ran = runOk({"status", "--first-install", "--target", modsDir()});
  EXPECT_TRUE(ran.out.starts_with(std::string(kStateGold2) + " — ")) << ran.out;
  EXPECT_TRUE(ran.out.ends_with(modFolder + "\n")) << ran.out;

  ran = runOk({"remove", "--first-install", "--target", modsDir(), "--yes"});
  ASSERT_EQ(backups().size(), 2u);
  EXPECT_EQ(ran.out,
            "빛기둥 제거 완료\n빛기둥: gold2\n대상: " + data +
                "\n백업: " + backupPath(backups()[0]) +
                "\n첫 설치로 만든 모드폴더도 지웠습니다: " + modFolder + "\n");
  EXPECT_EQ(snapshot(modsDir()), original_);

  // A restore in first-install mode finds the mod folder a first install
  // made, and puts it back as the backup before that install found it:
  // without any of the planned files.
  runOk({"install", "--first-install", "--target", modsDir(), "--pillar",
         "gold2", "--yes"});
  ASSERT_EQ(backups().size(), 3u);
  const std::string beforeInstall = backups()[0];
  ran = runOk({"restore", "--first-install", "--target", modsDir(), "--backup",
               beforeInstall, "--yes"});
  ASSERT_EQ(backups().size(), 4u);
  EXPECT_EQ(ran.out, restoreDone(backups()[0]));
  for (const std::string& rel : test::kGold2PlannedFiles) {
    EXPECT_FALSE(fs::linkStatus(data + "\\" + rel)) << rel;
  }
}

// --- Bad arguments -----------------------------------------------------------

// Every mistake ends with 2, its reason and the usage text on the error
// output, nothing on the standard output, and nothing written.
TEST_F(CliTest, BadArgumentsEndWith2AndWriteNothing) {
  const std::string kept = installed();
  // A folder in the backups folder that is no valid backup: not listed.
  const std::string unsealed = "20000101_000000.000_BeforeInstall";
  ASSERT_TRUE(fs::createDirectories(backupPath(unsealed)));
  ASSERT_TRUE(
      fs::writeFile(backupPath(unsealed) + "\\BACKUP_INCOMPLETE.txt", ""));
  const Tree mods = snapshot(modsDir());
  const std::vector<std::string> exeEntries = written();
  const std::string missing = modsDir() + "\\NoSuchMod";
  const std::string t = target();
  const auto unresolved = ResolveTarget(missing, false);
  ASSERT_FALSE(unresolved);
  const std::string notResolved = unresolved.error().message();
  auto notFound = [](const std::string& name) {
    return "백업을 찾을 수 없습니다: " + name +
           " (list 명령으로 백업 이름을 확인하세요)";
  };
  auto pillarError = [](const std::string& code) {
    auto parsed = ParsePillarCode(code);
    return parsed ? std::string("<accepted>")
                  : "--pillar 값을 쓸 수 없습니다: " + parsed.error().message();
  };
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"bogus"}, "알 수 없는 명령입니다: bogus"},
      {{"--yes"}, "알 수 없는 명령입니다: --yes"},
      {{"install", "--target", t, "--pillar", "gold2", "--bogus", "--yes"},
       "알 수 없는 옵션입니다: --bogus"},
      {{"install", "--target", t, "--pillar"}, "--pillar 옵션에 값이 없습니다"},
      {{"install", "--target=", "--pillar", "gold2", "--yes"},
       "--target 옵션에 값이 없습니다"},
      {{"install", "--target", t, "--yes"},
       "install 명령에는 --pillar 옵션이 필요합니다"},
      {{"list", "--target", t}, "list 명령에는 --target 옵션을 쓸 수 없습니다"},
      {{"remove", "--target", t, "--target", t, "--yes"},
       "--target 옵션을 두 번 지정했습니다"},
      {{"remove", "--first-install=yes", "--target", t, "--yes"},
       "--first-install 옵션은 값을 받지 않습니다"},
      {{"install", "--target", t, "--pillar", "gold9", "--yes"},
       pillarError("gold9")},
      {{"install", "--target", t, "--pillar", "..\\gold2", "--yes"},
       pillarError("..\\gold2")},
      {{"install", "--target", missing, "--pillar", "gold2", "--yes"},
       notResolved},
      {{"remove", "--target", missing, "--yes"}, notResolved},
      {{"restore", "--backup", kept, "--target", missing, "--yes"},
       notResolved},
      {{"restore", "--backup", "20010101_000000.000_BeforeInstall", "--target",
        t, "--yes"},
       notFound("20010101_000000.000_BeforeInstall")},
      {{"restore", "--backup", unsealed, "--target", t, "--yes"},
       notFound(unsealed)},
      {{"restore", "--backup", backupPath(kept), "--target", t, "--yes"},
       notFound(backupPath(kept))},
      {{"restore", "--backup", "..\\backups\\" + kept, "--target", t, "--yes"},
       notFound("..\\backups\\" + kept)},
      {{"restore", "--backup", "backups/" + kept, "--target", t, "--yes"},
       notFound("backups/" + kept)},
      {{"restore", "--backup", ".\\" + kept, "--target", t, "--yes"},
       notFound(".\\" + kept)},
      {{"restore", "--backup", kept + "\\..\\" + kept, "--target", t, "--yes"},
       notFound(kept + "\\..\\" + kept)},
      {{"restore", "--backup", "..", "--target", t, "--yes"}, notFound("..")},
  };
  std::vector<std::vector<std::string>> argsList;
  for (const auto& c : cases) argsList.push_back(c.args);
  // status words a target that does not resolve as its status line.
  argsList.push_back({"status", "--target", missing});
  const std::vector<Ran> results = runAll(argsList);
  for (std::size_t i = 0; i + 1 < results.size(); ++i) {
    const auto& c = cases[i];
    const Ran& ran = results[i];
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(ran.code, 2u);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.message + "\n\n" + usage());
  }
  const Ran& status = results.back();
  EXPECT_EQ(status.code, 2u);
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, targetStateLine(std::unexpected(unresolved.error())) +
                            "\n\n" + usage());
  expectNothingWritten(mods, exeEntries);
}

// --- Refusals ----------------------------------------------------------------

// A package that no longer checks out fails the check, and every command
// that writes refuses with 3 before writing anything.
TEST_F(CliTest, APackageThatFailsTheCheckIsRefusedWith3) {
  const Tree mods = snapshot(modsDir());
  const std::vector<std::string> exeEntries = written();
  const std::vector<PackageFile>* package = &demoPackage();
  const std::string firstFile =
      exeDir() + "\\" + withBackslashes((*package)[0].path);
  // A shipped class timeline: its structure is checked, not only that it
  // is there.
  const auto shipped = std::ranges::find_if(*package, [](const PackageFile& f) {
    return f.path.starts_with("data/") &&
           f.path.ends_with("/combined.timelines");
  });
  ASSERT_NE(shipped, package->end());
  const std::string timeline = exeDir() + "\\" + withBackslashes(shipped->path);
  const struct {
    const char* what;
    std::function<void()> breakIt;
  } breakages[] = {
      {"a required file missing", [&] { ASSERT_TRUE(fs::remove(firstFile)); }},
      {"a file's bytes changed",
       [&] { ASSERT_TRUE(fs::writeFile(timeline, "{ not what it was")); }},
  };
  for (const auto& breakage : breakages) {
    SCOPED_TRACE(breakage.what);
    ASSERT_TRUE(writePackageFiles(exeDir(), *package));
    breakage.breakIt();
    auto checked = ValidateSource(exeDir());
    ASSERT_FALSE(checked);
    const std::string message = checked.error().message();
    const std::string shown = "검사 실패\n" + lineFeeds(message) + "\n";
    const std::vector<std::vector<std::string>> commands = {
        {"check"},
        {"install", "--target", target(), "--pillar", "gold2", "--yes"},
        {"remove", "--target", target(), "--yes"},
        {"install", "--target", target(), "--pillar", "gold2", "--yes",
         "--json"},
    };
    const std::vector<Ran> results = runAll(commands);
    for (std::size_t i = 0; i + 1 < results.size(); ++i) {
      SCOPED_TRACE(commands[i][0]);
      const Ran& ran = results[i];
      EXPECT_EQ(ran.code, 3u);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, shown);
    }
    const Ran& json = results.back();
    EXPECT_EQ(json.code, 3u);
    EXPECT_EQ(json.err, shown);
    expectJson(json.out, {"install", "refused", 3, message, {}, {}});
    expectNothingWritten(mods, exeEntries);
  }
}

// Another run holding the target's lock (here this process) refuses every
// command that writes, with 3 and the lock's message; reading ones go on.
TEST_F(CliTest, ATargetLockedByAnotherRunIsRefusedWith3) {
  const std::string kept = installed();
  const Tree mods = snapshot(modsDir());
  const std::vector<std::string> exeEntries = written();
  {
    auto lock = acquireTargetMutex(dataRoot());
    ASSERT_TRUE(lock) << lock.error().message();
    const struct {
      std::vector<std::string> args;
      std::string head;
    } cases[] = {
        {{"install", "--target", target(), "--pillar", "gold2", "--yes"},
         "설치 실패\n"},
        {{"remove", "--target", target(), "--yes"}, "빛기둥 제거 실패\n"},
        {{"restore", "--backup", kept, "--target", target(), "--yes"},
         "복구 실패\n"},
    };
    std::vector<std::vector<std::string>> argsList;
    for (const auto& c : cases) argsList.push_back(c.args);
    argsList.push_back({"remove", "--target", target(), "--yes", "--json"});
    argsList.push_back({"status", "--target", target()});
    const std::vector<Ran> results = runAll(argsList);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      const Ran& ran = results[i];
      SCOPED_TRACE(c.args[0]);
      EXPECT_EQ(ran.code, 3u);
      EXPECT_EQ(ran.out, "");
      EXPECT_EQ(ran.err, c.head + std::string(kLockMessage) + "\n");
    }
    const Ran& json = results[std::size(cases)];
    EXPECT_EQ(json.code, 3u);
    const JSONValue value = expectJson(
        json.out, {"remove", "refused", 3, std::string(kLockMessage), {}, {}});
    EXPECT_EQ(texts(value, "codes"), std::vector<std::string>{});
    // Reading takes no lock.
    const Ran& status = results.back();
    EXPECT_EQ(status.code, 0u);
    EXPECT_EQ(status.out, std::string(kStateGold2) + "\n");
    expectNothingWritten(mods, exeEntries);
  }
}

// A timeline another program holds without read sharing cannot be read:
// status says so and ends with 3, and an install is refused with 3 before
// writing anything.
TEST_F(CliTest, ATargetThatCannotBeReadIsRefusedWith3) {
  const std::string amazon = dataRoot() + "\\" + test::kGold2PlannedFiles[0];
  const HANDLE held =
      CreateFileW(toWide(amazon).c_str(), GENERIC_READ, 0, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << amazon;
  const std::vector<Ran> results =
      runAll({{"status", "--target", target()},
              {"install", "--target", target(), "--pillar", "gold2", "--yes",
               "--json"}});
  CloseHandle(held);
  const auto state = ReadTargetState(target(), false);
  EXPECT_TRUE(state) << "readable again";

  EXPECT_EQ(results[0].code, 3u);
  EXPECT_EQ(results[0].out, "");
  EXPECT_TRUE(results[0].err.starts_with("대상 상태: ")) << results[0].err;
  EXPECT_NE(results[0].err.find(test::kGold2PlannedFiles[0]), std::string::npos)
      << results[0].err;

  EXPECT_EQ(results[1].code, 3u) << results[1].out << results[1].err;
  auto parsed = parseJSON(results[1].out);
  ASSERT_TRUE(parsed) << results[1].out;
  const std::optional<std::string> error = textOrNull(*parsed, "error");
  ASSERT_TRUE(error);
  expectJson(results[1].out, {"install", "refused", 3, error, dataRoot(), {}});
  EXPECT_EQ(results[1].err, "설치 실패\n" + lineFeeds(*error) + "\n");
  expectNothingWritten(original_, {});
}

// --- JSON --------------------------------------------------------------------

// Each command's one JSON object: the common members and its own.
TEST_F(CliTest, JsonGivesEachCommandsObject) {
  Ran ran = runOk({"check", "--json"});
  JSONValue value = expectJson(ran.out, {"check", "done", 0, {}, {}, {}});
  const JSONValue* files = member(value, "files");
  EXPECT_TRUE(files != nullptr && files->number() != nullptr &&
              *files->number() == "93")
      << ran.out;
  // The text as the window words it (its line ends as the window's).
  const std::optional<std::string> text = textOrNull(value, "text");
  EXPECT_EQ(text ? lineFeeds(*text) : "<null>",
            "검사 완료\n필수 source 93개와 모든 색상 variant를 확인했습니다.");

  ran = runOk({"status", "--json", "--target", target()});
  value = expectJson(ran.out, {"status", "done", 0, {}, {}, {}});
  EXPECT_EQ(textOrNull(value, "state"), std::string(kStateNone));

  ran = runOk({"list", "--json"});
  value = expectJson(ran.out, {"list", "done", 0, {}, {}, {}});
  EXPECT_EQ(texts(value, "backups"), std::vector<std::string>{});

  ran = runOk({"install", "--json", "--target", target(), "--pillar", "gold2",
               "--yes"});
  ASSERT_EQ(backups().size(), 1u);
  const std::string install = backups()[0];
  expectJson(ran.out,
             {"install", "done", 0, {}, dataRoot(), backupPath(install)});

  ran = runOk({"status", "--target", target(), "--json"});
  value = expectJson(ran.out, {"status", "done", 0, {}, {}, {}});
  EXPECT_EQ(textOrNull(value, "state"), std::string(kStateGold2));

  ran = runOk({"remove", "--target", target(), "--yes", "--json"});
  ASSERT_EQ(backups().size(), 2u);
  const std::string removal = backups()[0];
  value = expectJson(
      ran.out, {"remove", "done", 0, {}, dataRoot(), backupPath(removal)});
  EXPECT_EQ(texts(value, "codes"), std::vector<std::string>{"gold2"});

  ran = runOk({"list", "--json"});
  value = expectJson(ran.out, {"list", "done", 0, {}, {}, {}});
  EXPECT_EQ(texts(value, "backups"),
            (std::vector<std::string>{removal, install}));

  ran = runOk({"restore", "--backup", install, "--target", target(), "--yes",
               "--json"});
  ASSERT_EQ(backups().size(), 3u);
  expectJson(ran.out,
             {"restore", "done", 0, {}, dataRoot(), backupPath(backups()[0])});
  EXPECT_EQ(filesOf(snapshot(modsDir())), filesOf(original_));

  // A mistake is an object too, its command null; the reason and the usage
  // go to the error output beside it.
  ran = run({"bogus", "--json"});
  EXPECT_EQ(ran.code, 2u);
  expectJson(ran.out, {std::nullopt,
                       "badArguments",
                       2,
                       std::string("알 수 없는 명령입니다: bogus"),
                       {},
                       {}});
  EXPECT_EQ(ran.err, "알 수 없는 명령입니다: bogus\n\n" + usage());

  ran = run({"restore", "--backup", "nothing", "--target", target(), "--json"});
  EXPECT_EQ(ran.code, 2u);
  const std::string notFound =
      "백업을 찾을 수 없습니다: nothing (list 명령으로 백업 이름을 확인하세요)";
  expectJson(ran.out, {"restore", "badArguments", 2, notFound, {}, {}});
  EXPECT_EQ(ran.err, notFound + "\n\n" + usage());
}

// --- The question ------------------------------------------------------------

// Without --yes the question is asked on the standard output and answered
// on a piped input (or a file): yes writes, anything else cancels with 6
// and writes nothing.
TEST_F(CliTest, TheQuestionIsAnsweredOnPipedInput) {
  const std::vector<std::string> install = {"install", "--target", target(),
                                            "--pillar", "gold2"};
  const std::vector<std::string> remove = {"remove", "--target", target()};
  for (const char* answer : {"n\n", "", "yes please\n"}) {
    SCOPED_TRACE(std::string("answer: ") + answer);
    const Ran ran = run(install, answer);
    EXPECT_EQ(ran.code, 6u);
    EXPECT_EQ(ran.out, installQuestion() + "\n설치를 취소했습니다.\n");
    EXPECT_EQ(ran.err, "");
    expectNothingWritten(original_, {});
  }
  Ran ran = run(install, " Y \r\nmore input that is not read\n");
  EXPECT_EQ(ran.code, 0u) << ran.err;
  ASSERT_EQ(backups().size(), 1u);
  const std::string kept = backups()[0];
  EXPECT_EQ(ran.out, installQuestion() + "\n" + installDone(kept));
  EXPECT_EQ(filesOf(snapshot(modsDir())), installedFiles());
  const Tree installedTree = snapshot(modsDir());

  ran = run(remove, "no\n");
  EXPECT_EQ(ran.code, 6u);
  EXPECT_EQ(ran.out, removeQuestion() + "\n빛기둥 제거를 취소했습니다.\n");
  expectNothingWritten(installedTree, {"backups"});
  EXPECT_EQ(backups().size(), 1u);

  const std::vector<std::string> restore = {"restore", "--backup", kept,
                                            "--target", target()};
  ran = run(restore, "n\n");
  EXPECT_EQ(ran.code, 6u);
  EXPECT_EQ(ran.out, restoreQuestion() + "\n복구를 취소했습니다.\n");
  expectNothingWritten(installedTree, {"backups"});
  EXPECT_EQ(backups().size(), 1u);

  // With --json the question goes to the error output, so that the object
  // stands alone on the standard output.
  ran =
      run({"restore", "--backup", kept, "--target", target(), "--json"}, "n\n");
  EXPECT_EQ(ran.code, 6u);
  EXPECT_EQ(ran.err, restoreQuestion() + "\n");
  expectJson(ran.out, {"restore", "canceled", 6, {}, {}, {}});
  expectNothingWritten(installedTree, {"backups"});

  // A file answers as a pipe does.
  ran = run(restore, "yes\n", Input::File);
  EXPECT_EQ(ran.code, 0u) << ran.err;
  ASSERT_EQ(backups().size(), 2u);
  EXPECT_EQ(ran.out, restoreQuestion() + "\n" + restoreDone(backups()[0]));
  EXPECT_EQ(filesOf(snapshot(modsDir())), filesOf(original_));

  // Installed again, then removed on yes.
  ASSERT_EQ(run(install, "y\n").code, 0u);
  ran = run(remove, "y\n");
  EXPECT_EQ(ran.code, 0u) << ran.err;
  ASSERT_EQ(backups().size(), 4u);
  EXPECT_EQ(ran.out, removeQuestion() + "\n" + removeDone(backups()[0]));
  EXPECT_EQ(filesOf(snapshot(modsDir())), filesOf(original_));
}

// With no input to ask on (no standard input handle at all, or the null
// device), a command that writes is refused with 6 and its own text, and
// nothing is written; --yes needs no input.
TEST_F(CliTest, WithoutAConsoleTheQuestionIsNotAskedAndNothingIsWritten) {
  const std::string told = std::string(kNoOneToAsk) + "\n";
  Ran ran = run({"install", "--target", target(), "--pillar", "gold2"}, {},
                Input::None);
  EXPECT_EQ(ran.code, 6u);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, told);
  expectNothingWritten(original_, {});

  ran = run({"install", "--target", target(), "--pillar", "gold2", "--json"},
            {}, Input::Nul);
  EXPECT_EQ(ran.code, 6u);
  EXPECT_EQ(ran.err, told);
  // Asked under the lock, once the target had resolved.
  expectJson(
      ran.out,
      {"install", "canceled", 6, std::string(kNoOneToAsk), dataRoot(), {}});
  expectNothingWritten(original_, {});

  const std::string kept = installed();
  const Tree installedTree = snapshot(modsDir());
  for (const Input input : {Input::None, Input::Nul}) {
    SCOPED_TRACE(input == Input::None ? "no input handle" : "NUL");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"remove", "--target", target()},
             {"restore", "--backup", kept, "--target", target()}}) {
      SCOPED_TRACE(args[0]);
      const Ran refused = run(args, {}, input);
      EXPECT_EQ(refused.code, 6u);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, told);
      expectNothingWritten(installedTree, {"backups"});
      EXPECT_EQ(backups().size(), 1u);
    }
  }
  ran = run({"remove", "--target", target(), "--yes"}, {}, Input::Nul);
  EXPECT_EQ(ran.code, 0u) << ran.err;
  EXPECT_EQ(filesOf(snapshot(modsDir())), filesOf(original_));
}

// Started with CREATE_NO_WINDOW and no input handle, as a launcher that
// hides the program and reads only its output starts it, the program gets
// the input of a console that has no window in its place. Nobody can type
// there: the question is not asked (it would wait for ever), the run is
// refused with 6 as without any input, and nothing is written; --yes runs.
TEST_F(CliTest, AConsoleWithoutAWindowCannotAnswer) {
  const std::unique_ptr<Child> child =
      start({"install", "--target", target(), "--pillar", "gold2"},
            Input::HiddenConsole);
  ASSERT_TRUE(child);
  // Far above the run's time: only a run waiting on that console reaches it.
  Ran ran = child->finish(20'000);
  EXPECT_EQ(ran.code, 6u);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, std::string(kNoOneToAsk) + "\n");
  expectNothingWritten(original_, {});

  ran = run({"install", "--target", target(), "--pillar", "gold2", "--yes"}, {},
            Input::HiddenConsole);
  EXPECT_EQ(ran.code, 0u) << ran.err;
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(ran.out, installDone(backups()[0]));
  EXPECT_EQ(filesOf(snapshot(modsDir())), installedFiles());
}

// --- Two runs on one target --------------------------------------------------

// A run waiting for its answer holds the target's lock: a second run on the
// target is refused with 3 and writes nothing; the first, answered yes,
// then installs.
TEST_F(CliTest, ARunWaitingForItsAnswerHoldsTheTarget) {
  const std::unique_ptr<Child> first =
      start({"install", "--target", target(), "--pillar", "gold2"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->out().waitFor(kAsk, kRunTimeoutMs))
      << first->out().text() << first->err().text();

  Ran second = run({"install", "--target", target(), "--pillar", "gold2",
                    "--yes", "--json"});
  EXPECT_EQ(second.code, 3u);
  expectJson(second.out,
             {"install", "refused", 3, std::string(kLockMessage), {}, {}});
  EXPECT_EQ(second.err, "설치 실패\n" + std::string(kLockMessage) + "\n");
  // The same target named another way meets the same lock.
  second = run({"remove", "--target", dataRoot() + "\\", "--yes"});
  EXPECT_EQ(second.code, 3u);
  EXPECT_EQ(second.err,
            "빛기둥 제거 실패\n" + std::string(kLockMessage) + "\n");
  expectNothingWritten(original_, {});

  first->send("y\n");
  const Ran ran = first->finish();
  EXPECT_EQ(ran.code, 0u) << ran.err;
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(ran.out, installQuestion() + "\n" + installDone(backups()[0]));
  EXPECT_EQ(filesOf(snapshot(modsDir())), installedFiles());
}

// Installs started at once: each either completes or is refused by the
// lock, and the target ends exactly as one install leaves it, with one
// backup for each install that completed.
TEST_F(CliTest, InstallsStartedAtOnceEndAsOneInstall) {
  constexpr int kRounds = 2;
  constexpr int kAtOnce = 4;
  const Tree expected = installedFiles();
  int done = 0;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < kAtOnce; ++i) {
      children.push_back(start({"install", "--target", target(), "--pillar",
                                "gold2", "--yes", "--json"},
                               Input::Pipe, true));
      ASSERT_TRUE(children.back());
    }
    for (const auto& child : children) child->resume();
    for (const auto& child : children) {
      child->closeInput();
      const Ran ran = child->finish();
      if (ran.code == 0) {
        ++done;
        auto parsed = parseJSON(ran.out);
        ASSERT_TRUE(parsed) << ran.out;
        const std::optional<std::string> folder =
            textOrNull(*parsed, "backupFolder");
        EXPECT_TRUE(folder && folder->starts_with(backupsDir() + "\\"))
            << ran.out;
        expectJson(ran.out, {"install", "done", 0, {}, dataRoot(), folder});
      } else {
        ++refused;
        EXPECT_EQ(ran.code, 3u) << ran.out << ran.err;
        expectJson(
            ran.out,
            {"install", "refused", 3, std::string(kLockMessage), {}, {}});
      }
    }
    EXPECT_EQ(filesOf(snapshot(modsDir())), expected) << "round " << round;
  }
  EXPECT_GE(done, kRounds);
  EXPECT_EQ(backups().size(), static_cast<std::size_t>(done));
  for (const std::string& rel : test::kGold2PlannedFiles) {
    for (const char* suffix : {".bvl_installer_tmp", ".bvl_installer_old"}) {
      EXPECT_FALSE(fs::linkStatus(dataRoot() + "\\" + rel + suffix)) << rel;
    }
  }
  std::cout << "[          ] " << done << " installs completed, " << refused
            << " refused by the lock\n";
}

// --- A failure after writing began -------------------------------------------

// Another program opens a late-written timeline without delete sharing
// after the question was asked: its write fails, everything written is put
// back, and the run ends with 4.
TEST_F(CliTest, AFailureAfterWritingBeganIsRolledBackWith4) {
  const std::string paladin = dataRoot() + "\\" + test::kGold2PlannedFiles[5];
  const std::unique_ptr<Child> child =
      start({"install", "--target", target(), "--pillar", "gold2", "--json"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->err().waitFor(kAsk, kRunTimeoutMs))
      << child->out().text() << child->err().text();
  const HANDLE held = CreateFileW(
      toWide(paladin).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << paladin;
  child->send("y\n");
  const Ran ran = child->finish();
  CloseHandle(held);

  EXPECT_EQ(ran.code, 4u) << ran.out << ran.err;
  auto parsed = parseJSON(ran.out);
  ASSERT_TRUE(parsed) << ran.out;
  const std::optional<std::string> error = textOrNull(*parsed, "error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(test::kGold2PlannedFiles[5] + " 쓰기 실패: "))
      << *error;
  const std::vector<std::string> kept = backups();
  ASSERT_EQ(kept.size(), 1u);
  const JSONValue value = expectJson(
      ran.out,
      {"install", "rolledBack", 4, error, dataRoot(), backupPath(kept[0])});
  EXPECT_EQ(member(value, "notRolledBack")->list()->size(), 0u);
  EXPECT_EQ(ran.err, installQuestion() + "\n설치 실패\n" + *error +
                         "\n자동 롤백 완료\n");
  EXPECT_EQ(snapshot(modsDir()), original_);
  // The failure is logged beside the exe.
  const std::vector<std::string> logs = written();
  EXPECT_EQ(
      std::ranges::count_if(logs,
                            [](const std::string& name) {
                              return name.ends_with("_INSTALL_FAILED.log");
                            }),
      1)
      << ::testing::PrintToString(logs);
}

// --- Exit codes of failures inside a run, in this process --------------------

// A console that answers as told and remembers what was said.
class FakeConsole final : public cli::Console {
 public:
  explicit FakeConsole(std::function<cli::Answer()> answer)
      : answer_(std::move(answer)) {}
  void out(std::string_view text) override { out_ += text; }
  void err(std::string_view text) override { err_ += text; }
  cli::Answer ask(std::string_view question, bool onError) override {
    (onError ? err_ : out_) += question;
    return answer_();
  }
  void holdInterrupts(bool hold) override { holds_.push_back(hold); }

  std::string out_;
  std::string err_;
  std::vector<bool> holds_;

 private:
  std::function<cli::Answer()> answer_;
};

// Another program holds a file open without delete sharing: it can be read
// but not renamed or removed.
HANDLE hold(const std::string& path) {
  return CreateFileW(toWide(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The paladin timeline's write fails on a held file; by then the assassin
// timeline, already written, is held too, so the rollback cannot put it
// back: 5, with the file named in notRolledBack. The interrupts are held
// from the answer to the end of the writes.
TEST_F(CliTest, ARollbackThatLeavesAFileIsExit5) {
  const std::string paladin = dataRoot() + "\\" + test::kGold2PlannedFiles[5];
  const std::string assassin = dataRoot() + "\\" + test::kGold2PlannedFiles[1];
  std::vector<HANDLE> held;
  FakeConsole console([&] {
    fs::faults::reset();
    held.push_back(hold(paladin));
    // Two renames for each of the five timelines before the paladin one,
    // which all exist in the demo mod; the eleventh is the paladin's. The
    // action asks the system directly, never through the seam.
    fs::faults::runAt(Op::Rename, 11, [&] { held.push_back(hold(assassin)); });
    return cli::Answer::Yes;
  });
  const std::vector<std::string> args = {"install",  "--target", target(),
                                         "--pillar", "gold2",    "--json"};
  const int code = cli::runCommandLine(args, cliExe(), console);
  fs::faults::reset();
  for (const HANDLE handle : held) {
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
  }
  EXPECT_EQ(code, 5) << console.out_ << console.err_;
  auto parsed = parseJSON(console.out_);
  ASSERT_TRUE(parsed) << console.out_;
  const std::optional<std::string> error = textOrNull(*parsed, "error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with(test::kGold2PlannedFiles[5] + " 쓰기 실패: "))
      << *error;
  ASSERT_EQ(backups().size(), 1u);
  const JSONValue value =
      expectJson(console.out_, {"install", "rollbackIncomplete", 5, error,
                                dataRoot(), backupPath(backups()[0])});
  const JSONList* notBack = member(value, "notRolledBack")->list();
  ASSERT_EQ(notBack->size(), 1u) << console.out_;
  EXPECT_EQ(textOrNull((*notBack)[0], "file"),
            "hd/character/player/assassin/animation/combined.timelines");
  const std::optional<std::string> reason = textOrNull((*notBack)[0], "reason");
  EXPECT_TRUE(reason && !reason->empty()) << console.out_;
  EXPECT_TRUE(console.err_.starts_with(installQuestion()));
  EXPECT_NE(console.err_.find("설치 실패\n" + *error + "\n롤백 실패: "),
            std::string::npos)
      << console.err_;
  EXPECT_EQ(console.holds_, (std::vector<bool>{true, false}));
  // Every file but the assassin timeline is back.
  Tree expected = original_;
  Tree now = snapshot(modsDir());
  expected.erase(dataRel(test::kGold2PlannedFiles[1]));
  now.erase(dataRel(test::kGold2PlannedFiles[1]));
  EXPECT_EQ(now, expected);
}

// The same failure without the second hold: every file back, 4, and
// nothing held after the run.
TEST_F(CliTest, ARollbackThatPutsAllBackIsExit4) {
  const std::string paladin = dataRoot() + "\\" + test::kGold2PlannedFiles[5];
  HANDLE held = INVALID_HANDLE_VALUE;
  FakeConsole console([&] {
    held = hold(paladin);
    return cli::Answer::Yes;
  });
  const std::vector<std::string> args = {"install", "--target", target(),
                                         "--pillar", "gold2"};
  const int code = cli::runCommandLine(args, cliExe(), console);
  EXPECT_NE(held, INVALID_HANDLE_VALUE);
  CloseHandle(held);
  EXPECT_EQ(code, 4) << console.out_ << console.err_;
  EXPECT_TRUE(console.err_.starts_with("설치 실패\n")) << console.err_;
  EXPECT_TRUE(console.err_.ends_with("\n자동 롤백 완료\n")) << console.err_;
  EXPECT_EQ(console.holds_, (std::vector<bool>{true, false}));
  EXPECT_EQ(snapshot(modsDir()), original_);
}

// --- The window's exe with arguments -----------------------------------------

// Started with arguments, the window's exe runs the same command line on
// the handles it was given, and shows no window.
TEST_F(CliTest, TheWindowsExeWithArgumentsRunsTheCommandLine) {
  const std::string built = builtExe(L"BVL_WINDOW_EXE");
  ASSERT_FALSE(built.empty()) << "BVL_WINDOW_EXE names no exe";
  exe_ = exeDir() + "\\" + std::string(kWindowName);
  ASSERT_TRUE(CopyFileW(toWide(built).c_str(), toWide(exe_).c_str(), FALSE))
      << GetLastError();

  // Each start of it costs over a second under Wine: two runs.
  Ran ran = run({"install", "--target", target(), "--pillar", "gold2"}, "y\n");
  EXPECT_EQ(ran.code, 0u) << ran.err;
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(ran.out, installQuestion() + "\n" + installDone(backups()[0]));
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(filesOf(snapshot(modsDir())), installedFiles());

  ran = run({"bogus", "--json"});
  EXPECT_EQ(ran.code, 2u);
  expectJson(ran.out, {std::nullopt,
                       "badArguments",
                       2,
                       std::string("알 수 없는 명령입니다: bogus"),
                       {},
                       {}});
  EXPECT_EQ(ran.err, "알 수 없는 명령입니다: bogus\n\n" + usage(kWindowName));
}

}  // namespace
}  // namespace bvl
