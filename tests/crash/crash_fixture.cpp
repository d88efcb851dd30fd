/*
 * Support for crash tests that run an install or removal in a separate crash_runner process and
 * kill it at chosen moments. Runner starts that process with three named events, started, asked
 * and failing, and waits for the first; dropping a still-running Runner kills the process.
 * CrashFixture::SetUp writes the demo package and a target mod of generated class timelines, and
 * records each planned file's bytes before and after the install. setUpRemoval prepares the
 * matching states for removal runs. measureStages and calibrate time the stages of runs left
 * alone, and under Wine files are cleared by moving them to a graveyard that a host rm deletes.
 */
#include "tests/crash/crash_fixture.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/backup.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/ops/remove.h"
#include "core/path_rules.h"
#include "core/text/package_layout.h"
#include "core/text/timeline_pillars.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "tests/support/timeline_generator.h"
#include "tools/demo_package.h"

namespace bvl::crash {
namespace {

// The seed used when BVL_CRASH_SEED is unset or empty, as read in SetUp.
constexpr std::uint64_t kDefaultSeed = 20240808;
// Eight timelines of this size keep one run near half a second under Wine.
constexpr std::size_t kTimelineBytes = 320 * 1024;
// The time Runner::start waits for the runner to signal that it started, and the number of process
// starts tried when the start fails with ERROR_INTERNAL_ERROR.
constexpr DWORD kStartTimeoutMs = 30'000;
constexpr int kStartAttempts = 3;
// A process killed under Wine is signalled as ended before its threads
// have taken the kill signal; a system call under way may still finish.
constexpr DWORD kSettleMs = 50;

// The shapes the removal's timelines take, one a class in class order;
// sorceress has no timeline before the install.
using Shape = bool (*)(const testgen::GeneratedTimeline&);
// The target's timeline uses CRLF line ends.
bool crlf(const testgen::GeneratedTimeline& t) {
  return t.text.contains("\r\n");
}
bool hasHthDead(const testgen::GeneratedTimeline& t) {
  // The generator reports a negative start when the timeline has no hth_dead.
  return t.hthDeadStart >= 0;
}
// Besides the shipped event every hth_dead has, another mod's.
bool othersEvents(const testgen::GeneratedTimeline& t) {
  return hasHthDead(t) && t.keptEvents.size() > 1;
}
bool vanilla(const testgen::GeneratedTimeline& t) {
  return hasHthDead(t) && t.keptEvents.size() == 1;
}
// Entry i is the shape wanted for PlayerClasses[i] in setUpRemoval. The shapes are: CRLF with
// another mod's events; no hth_dead; LF vanilla; LF with another mod's events; CRLF without
// hth_dead; CRLF vanilla; no timeline at all (the null entry); and another mod's events with a
// line comment.
constexpr std::array<Shape, 8> kRemovalShapes = {
    [](const testgen::GeneratedTimeline& t) {
      return crlf(t) && othersEvents(t);
    },
    [](const testgen::GeneratedTimeline& t) { return !hasHthDead(t); },
    [](const testgen::GeneratedTimeline& t) { return !crlf(t) && vanilla(t); },
    [](const testgen::GeneratedTimeline& t) {
      return !crlf(t) && othersEvents(t);
    },
    [](const testgen::GeneratedTimeline& t) {
      return crlf(t) && !hasHthDead(t);
    },
    [](const testgen::GeneratedTimeline& t) { return crlf(t) && vanilla(t); },
    nullptr,
    [](const testgen::GeneratedTimeline& t) {
      return othersEvents(t) && t.text.contains("//");
    },
};

// What another mod does to a timeline after the install, away from
// hth_dead: a comment at the top and a timeline of its own first.
std::string editedByAnotherMod(std::string text) {
  // The new timeline goes first in the first object after "timelines". If either is not found,
  // only the comment line is added, which still changes the text.
  const std::size_t key = text.find("\"timelines\"");
  const std::size_t open = text.find('{', key);
  if (key != std::string::npos && open != std::string::npos) {
    text.insert(open + 1, "\"hth_fly\": {\"duration\": 2},");
  }
  return "// updated by another mod\n" + text;
}

// crash_runner.exe is expected next to the running test executable.
std::string runnerPath() {
  wchar_t self[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  return parentPath(fromWide(std::wstring_view(self, length))) +
         "\\crash_runner.exe";
}

// Manual reset, initially unset. A set event stays set, so asked() can poll it any number of times
// after the runner signals.
UniqueHandle namedEvent(const std::string& name) {
  return UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, toWide(name).c_str()));
}

}  // namespace

// Base 0 accepts decimal, 0x hex and leading-0 octal. Text strtoull cannot parse gives 0, not the
// fallback.
std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// Elapsed milliseconds as a double, so sub-millisecond stages are kept.
double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

bool exists(const std::string& path) {
  return fs::linkStatus(path).has_value();
}

// nullopt for a missing path, anything that is not a regular file, or a failed read. Callers treat
// all three as "no file".
std::optional<std::string> regularFileBytes(const std::string& path) {
  auto status = fs::linkStatus(path);
  if (!status || status->kind != fs::FileKind::Regular) return std::nullopt;
  auto bytes = fs::readFile(path);
  if (!bytes) return std::nullopt;
  return *bytes;
}

// --- Runner ------------------------------------------------------------------

std::optional<Runner> Runner::start(const std::vector<std::string>& args,
                                    std::string& why,
                                    const std::string& stderrPath) {
  // The counter and the process id together make the event names unique per start, even across
  // test processes running at once.
  static int serial = 0;
  // crash_runner sets the first when it starts, the second (its name with
  // "_asked" added) when an install asks for its confirmation, the third
  // when a failing install's planned failure happens.
  const std::string eventName = "Local\\bvl_crash_started_" +
                                std::to_string(GetCurrentProcessId()) + "_" +
                                std::to_string(serial++);
  const UniqueHandle started = namedEvent(eventName);
  UniqueHandle asked = namedEvent(eventName + "_asked");
  UniqueHandle failing = namedEvent(eventName + "_failing");
  // All three events are needed, since asked_ and failing_ are polled later and started is waited
  // on below.
  if (!started || !asked || !failing) {
    why = "CreateEventW failed: " + std::to_string(GetLastError());
    return std::nullopt;
  }
  // Arguments are passed in quotes. args[0] comes first and the started event's name second; the
  // runner derives the other two event names from it.
  std::string command =
      "\"" + runnerPath() + "\" \"" + args[0] + "\" \"" + eventName + "\"";
  for (std::size_t i = 1; i < args.size(); ++i) {
    command += " \"" + args[i] + "\"";
  }
  std::wstring wide = toWide(command);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  UniqueHandle errorFile;
  // With a stderr path, the runner's standard error goes to that file through an inheritable
  // handle. Handles are inherited only in this case.
  if (!stderrPath.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    errorFile = UniqueHandle(
        CreateFileW(toWide(stderrPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (errorFile.get() == INVALID_HANDLE_VALUE) {
      why = "cannot create " + stderrPath;
      return std::nullopt;
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = errorFile.get();
  }
  PROCESS_INFORMATION info{};
  // Under heavy load Wine now and then fails to start a process with an
  // internal error; that says nothing about the operation, so try again.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(nullptr, wide.data(), nullptr, nullptr,
                       stderrPath.empty() ? FALSE : TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
      break;
    }
    const DWORD code = GetLastError();
    // Only the internal error is retried, up to kStartAttempts tries 200 ms apart. Any other error
    // fails at once.
    if (code != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) {
      why = "CreateProcessW failed: " + std::to_string(code);
      return std::nullopt;
    }
    Sleep(200);
  }
  // Only the process handle is kept, and Runner owns it from here.
  CloseHandle(info.hThread);
  Runner runner{UniqueHandle(info.hProcess), std::move(asked),
                std::move(failing)};
  // Index 0 is the started event and index 1 the process. If the runner exits first, start fails
  // instead of waiting out the whole timeout.
  const HANDLE waitFor[] = {started.get(), info.hProcess};
  const DWORD woke = WaitForMultipleObjects(2, waitFor, FALSE, kStartTimeoutMs);
  // Stage timings count from the moment the runner signalled that it started, not from the process
  // launch.
  runner.startedAt_ = Clock::now();
  // On failure the Runner just built goes out of scope, and its destructor kills the runner if it
  // is still alive.
  if (woke != WAIT_OBJECT_0) {
    why = woke == WAIT_OBJECT_0 + 1 ? "the runner ended before starting"
                                    : "the runner did not start in time";
    return std::nullopt;
  }
  return runner;
}

// A default-constructed or moved-from Runner has no process and does nothing.
Runner::~Runner() {
  if (process_) killNow();
}

// True only if the process ended within timeoutMs. A timeout or a failed wait both give false.
bool Runner::waitEnd(DWORD timeoutMs) const {
  return WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

// Gives 0 if the query fails. A process still running reports STILL_ACTIVE.
DWORD Runner::exitCode() const {
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

bool Runner::asked() const {
  return WaitForSingleObject(asked_.get(), 0) == WAIT_OBJECT_0;
}

// WaitForMultipleObjects reports the lowest signalled index. So this is true when the asked event
// is set, even if the process has also ended, and false when only the process ended.
bool Runner::waitAsked(DWORD timeoutMs) const {
  const HANDLE waitFor[] = {asked_.get(), process_.get()};
  return WaitForMultipleObjects(2, waitFor, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

bool Runner::waitFailing(DWORD timeoutMs) const {
  const HANDLE waitFor[] = {failing_.get(), process_.get()};
  return WaitForMultipleObjects(2, waitFor, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

// Exit code 0xDEAD distinguishes a kill from the runner's own exit codes of 0 and 1. The extra
// settle time lets a system call under way finish before the test looks at the files.
void Runner::killNow() const {
  if (waitEnd(0)) return;
  TerminateProcess(process_.get(), 0xDEAD);
  waitEnd(kEndTimeoutMs);
  Sleep(kSettleMs);
}

// --- The target --------------------------------------------------------------

void CrashFixture::SetUp() {
  seed_ = envNumber("BVL_CRASH_SEED", kDefaultSeed);
  auto written = writeDemoSourcePackage(exeDir());
  ASSERT_TRUE(written) << written.error().message();
  auto source = ValidateSource(exeDir());
  ASSERT_TRUE(source) << source.error().message();
  source_ = *source;
  std::string lines;
  // The source state file lists one "digest file" line per source file.
  for (const auto& [file, digest] : source_.Files) {
    lines += digest + " " + file + "\n";
  }
  auto listed = fs::writeFile(sourceStateFile(), lines);
  ASSERT_TRUE(listed) << listed.error().message();

  // A mod that other mods already changed: eight big class timelines, an
  // older shared colour texture, and a file the install does not touch.
  for (std::uint32_t i = 0; i < PlayerClasses.size(); ++i) {
    original_[classTimelineRel(PlayerClasses[i])] =
        testgen::generateRealisticTimeline(
            static_cast<std::uint32_t>(seed_) + i, kTimelineBytes)
            .text;
  }
  original_["hd\\vfx\\colorlight\\color_light.texture"] =
      "an older colour texture of an earlier install";
  putTarget(original_);

  auto plan = BuildInstallPlan(exeDir(), dataRoot(), "gold2");
  ASSERT_TRUE(plan) << plan.error().message();
  for (const WriteOp& op : plan->Writes) {
    // A file the plan writes that the target lacks is recorded as absent, so expectTargetIs then
    // requires it to be missing.
    original_.try_emplace(op.Rel);  // absent before the install
    installed_[op.Rel] = op.Data;
  }
  // Equal sizes mean every file in original_ is also written by the plan, so each one can be
  // checked before and after.
  ASSERT_EQ(original_.size(), installed_.size());
  for (const auto& [rel, bytes] : original_) {
    // Otherwise old and new could not be told apart.
    ASSERT_NE(bytes, installed_[rel]) << rel;
  }
}

// sweep hands the last batch to the host first. The wait then covers every batch still being
// deleted.
void CrashFixture::TearDown() {
  sweep();
  // The host's removals started last may still run; they must end before
  // the scratch folder goes.
  const auto empty = [&] {
    auto listed = fs::listDirectory(graveyard());
    return !listed || listed->empty();
  };
  EXPECT_TRUE(test::waitUntil(empty)) << "the graveyard is not empty";
}

// Off Wine the tree is deleted at once. Under Wine it is renamed into the current batch folder
// with a fresh number, which frees the path immediately and leaves deletion to sweep.
void CrashFixture::bury(const std::string& path) {
  if (!exists(path)) return;
  if (!test::underWine()) {
    auto removed = fs::removeTree(path);
    ASSERT_TRUE(removed) << removed.error().message();
    return;
  }
  const std::string batch = graveyard() + "\\" + std::to_string(sweeps_);
  auto made = fs::createDirectories(batch);
  ASSERT_TRUE(made) << made.error().message();
  auto moved = fs::renameNew(path, batch + "\\" + std::to_string(graves_++));
  ASSERT_TRUE(moved) << moved.error().message();
}

// The current batch goes to the host's rm -rf, and the counter moves on so later burials start a
// new batch. A batch that was never made is skipped.
void CrashFixture::sweep() {
  const std::string batch = graveyard() + "\\" + std::to_string(sweeps_);
  if (!exists(batch)) return;
  ++sweeps_;
  ASSERT_TRUE(
      test::startHostProgram("/bin/rm -rf \"" + test::hostPath(batch) + "\""));
}

// The whole mod folder is replaced, so no file from an earlier state survives. The bystander file
// is always added. Entries with no bytes are left absent.
void CrashFixture::putTarget(const TargetState& state) {
  bury(modDir());
  // An ASSERT inside bury only returns from bury, so its fatal failure is checked here.
  if (HasFatalFailure()) return;
  TargetState files = state;
  files[kBystander] = kBystanderBytes;
  for (const auto& [rel, bytes] : files) {
    if (!bytes) continue;
    auto made = fs::createDirectories(parentPath(destOf(rel)));
    ASSERT_TRUE(made) << made.error().message();
    auto written = fs::writeFile(destOf(rel), *bytes);
    ASSERT_TRUE(written) << written.error().message();
  }
}

// Every backup folder except keep is buried, then deleted in one sweep.
void CrashFixture::clearBackups(const std::string& keep) {
  for (const std::string& name : backupFolders()) {
    if (name == keep) continue;
    bury(backupsDir() + "\\" + name);
  }
  sweep();
}

std::vector<std::string> CrashFixture::backupFolders() const {
  std::vector<std::string> names;
  auto listed = fs::listDirectory(backupsDir());
  if (!listed) return names;
  for (const fs::DirEntry& entry : *listed) names.push_back(entry.name);
  // Sorted, so callers see the same order whatever order the listing gives.
  std::ranges::sort(names);
  return names;
}

bool CrashFixture::markedComplete(const std::string& name) const {
  return exists(backupsDir() + "\\" + name + "\\" +
                std::string(kCompleteMarker));
}

std::vector<std::string> CrashFixture::failureLogs() const {
  std::vector<std::string> names;
  auto listed = fs::listDirectory(exeDir());
  if (!listed) return names;
  for (const fs::DirEntry& entry : *listed) {
    if (entry.name.ends_with("_FAILED.log")) names.push_back(entry.name);
  }
  return names;
}

void CrashFixture::removeFailureLogs() {
  for (const std::string& name : failureLogs()) {
    auto removed = fs::remove(exeDir() + "\\" + name);
    ASSERT_TRUE(removed) << removed.error().message();
  }
}

// An entry with no bytes requires the file to be missing or not a regular file. Every call also
// requires the bystander file to be untouched.
void CrashFixture::expectTargetIs(const TargetState& state,
                                  const std::string& what) const {
  for (const auto& [rel, bytes] : state) {
    const auto found = regularFileBytes(destOf(rel));
    EXPECT_EQ(found.has_value(), bytes.has_value()) << what << ": " << rel;
    if (found && bytes) {
      EXPECT_TRUE(*found == *bytes) << what << ": " << rel;
    }
  }
  EXPECT_EQ(regularFileBytes(bystander()), kBystanderBytes) << what;
}

// Counts, over the state's files, how many have a sibling named with the given suffix added.
int CrashFixture::leftoverSiblings(const TargetState& state,
                                   std::string_view suffix) const {
  int count = 0;
  for (const auto& [rel, bytes] : state) {
    if (exists(destOf(rel) + std::string(suffix))) ++count;
  }
  return count;
}

void CrashFixture::setUpRemoval() {
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    const std::string rel = classTimelineRel(PlayerClasses[i]);
    removalOriginal_[rel] = std::nullopt;
    // The class with no shape keeps no timeline before the install.
    if (kRemovalShapes[i] == nullptr) continue;
    // The first seed from here that gives the shape, with no pillar event
    // of an earlier install: the removal then goes back to exactly it.
    const auto first = static_cast<std::uint32_t>(seed_ + 1000 * (i + 1));
    for (std::uint32_t seed = first; seed < first + 500; ++seed) {
      auto made = testgen::generateRealisticTimeline(seed, kTimelineBytes);
      auto pillars = timelinePillars(made.text, PlayerClasses[i]);
      if (kRemovalShapes[i](made) && pillars &&
          pillars->kind == ClassPillars::Kind::None) {
        removalOriginal_[rel] = std::move(made.text);
        break;
      }
    }
    ASSERT_TRUE(removalOriginal_[rel]) << "no seed gave the shape for " << rel;
  }
  for (const auto& [rel, bytes] : installed_) {
    // Other planned files, such as the colour texture, keep their bytes from SetUp.
    if (!removalOriginal_.contains(rel)) removalOriginal_[rel] = original_[rel];
  }
  putTarget(removalOriginal_);
  if (HasFatalFailure()) return;
  // Older backups are cleared first, so after the install the only backup is the one named by
  // removalKept_.
  clearBackups();
  const opResult installed = installHere("gold2");
  ASSERT_FALSE(installed.Err) << installed.Err->message();
  removalKept_ = std::string(baseName(installed.BackupPath));

  // Before the removal, each file is the installed file edited by another mod. Afterwards it
  // should be the pre-install file with the same edit. The class that had no timeline keeps the
  // installed file unedited and expects it gone.
  for (const auto& [rel, old] : removalOriginal_) {
    const auto now = regularFileBytes(destOf(rel));
    ASSERT_TRUE(now) << rel;
    const bool timeline = rel.contains("\\character\\");
    // The sorceress timeline the install made is left as it made it: the
    // removal takes that file away again.
    removalBefore_[rel] = timeline && old ? editedByAnotherMod(*now) : *now;
    removalAfter_[rel] = timeline && old ? editedByAnotherMod(*old) : old;
    // Every file must differ before and after, so a removal that leaves one untouched is caught.
    ASSERT_NE(removalBefore_[rel], removalAfter_[rel]) << rel;
  }
  putTarget(removalBefore_);
}

// Runs the removal in this process and answers yes to every question. A missing outcome fails the
// test and returns a default outcome.
ops::OpOutcome CrashFixture::removeHere() {
  std::optional<ops::OpOutcome> stored;
  ops::RunRemove(
      {exeDir(), modDir(), false, source_},
      {[](const ops::RemoveQuestion&) { return true; },
       [&](ops::OpOutcome outcome) { stored = std::move(outcome); }});
  EXPECT_TRUE(stored) << "the removal stored no outcome";
  return stored.value_or(ops::OpOutcome{});
}

// Runs the install in this process, confirming every prompt. A missing result fails the test and
// returns a default result.
opResult CrashFixture::installHere(const std::string& pillar) {
  std::optional<opResult> stored;
  installWorker({exeDir(), modDir(), false, pillar, source_},
                {[](const std::string&) { return true; },
                 [&](opResult result) { stored = std::move(result); }});
  EXPECT_TRUE(stored) << "the install stored no result";
  return stored.value_or(opResult{});
}

// --- Stages of a full run ---------------------------------------------------

// Times one run of the operation left alone. Watching for its backup folder
// (any but ignore) and the folder's completion marker takes CPU time from
// the run, so an unwatched run gives the true length.
Stages CrashFixture::measureStages(const std::vector<std::string>& args,
                                   const std::string& ignore, bool watch,
                                   const RollbackSeen& rollbackSeen) {
  // -1 marks a stage not yet seen. The order is asked, backupStarts, backupComplete, ended,
  // failed, rollbackStarts, rollbackEnds, matching what calibrate returns.
  Stages stages{-1, -1, -1, -1, -1, -1, -1};
  std::string why;
  auto runner = Runner::start(args, why);
  EXPECT_TRUE(runner) << why;
  if (!runner) return stages;
  // An unwatched failing run first blocks on the failing event, so the failure gets a time without
  // any polling.
  if (!watch && rollbackSeen && runner->waitFailing(kEndTimeoutMs)) {
    stages.failed = msSince(runner->startedAt());
  }
  for (;;) {
    // A watched run polls every millisecond. An unwatched run just waits for the end.
    const bool ended = runner->waitEnd(watch ? 1 : kEndTimeoutMs);
    const double now = msSince(runner->startedAt());
    if (watch && stages.asked < 0 && runner->asked()) stages.asked = now;
    for (const std::string& name :
         watch ? backupFolders() : std::vector<std::string>{}) {
      if (name == ignore) continue;
      if (stages.backupStarts < 0) stages.backupStarts = now;
      if (stages.backupComplete < 0 && markedComplete(name)) {
        stages.backupComplete = now;
      }
    }
    // Rollback stages are looked for only once the backup is complete, since a rollback cannot
    // come before that.
    if (watch && rollbackSeen && stages.backupComplete >= 0) {
      if (stages.failed < 0 && runner->waitFailing(0)) stages.failed = now;
      if (stages.rollbackStarts < 0 && rollbackSeen()) {
        stages.rollbackStarts = now;
      }
      if (stages.rollbackEnds < 0 && !failureLogs().empty()) {
        stages.rollbackEnds = now;
      }
    }
    if (ended) {
      stages.ended = now;
      break;
    }
    if (now >= kEndTimeoutMs) {
      ADD_FAILURE() << "a full run did not end in time";
      return stages;
    }
  }
  // A failing run must exit with 1 and leave exactly one failure log. Any other run must exit with
  // 0.
  if (rollbackSeen) {
    EXPECT_EQ(runner->exitCode(), 1u) << "a full run did not fail";
    EXPECT_EQ(failureLogs().size(), 1u) << "a failed run left no failure log";
  } else {
    EXPECT_EQ(runner->exitCode(), 0u) << "a full run failed";
  }
  // Stages never seen take the time of the stage after them, keeping the stages in order. For
  // example, a run that asks nothing gets asked equal to backupStarts.
  if (stages.backupStarts < 0) stages.backupStarts = stages.ended;
  if (stages.backupComplete < 0) stages.backupComplete = stages.ended;
  if (stages.asked < 0) stages.asked = stages.backupStarts;
  if (stages.rollbackEnds < 0) stages.rollbackEnds = stages.ended;
  if (stages.rollbackStarts < 0) stages.rollbackStarts = stages.rollbackEnds;
  if (stages.failed < 0) stages.failed = stages.rollbackStarts;
  return stages;
}

// Takes three watched and three unwatched runs, calling reset before each. The median is the
// middle of the three sorted values.
Stages CrashFixture::calibrate(const std::vector<std::string>& args,
                               const std::string& ignore,
                               const std::function<void()>& reset,
                               const RollbackSeen& rollbackSeen) {
  std::vector<Stages> watched, unwatched;
  for (int i = 0; i < 3; ++i) {
    reset();
    watched.push_back(measureStages(args, ignore, true, rollbackSeen));
    reset();
    unwatched.push_back(measureStages(args, ignore, false, rollbackSeen));
  }
  const auto median = [](const std::vector<Stages>& runs,
                         double Stages::*field) {
    std::vector<double> values;
    for (const Stages& s : runs) values.push_back(s.*field);
    std::ranges::sort(values);
    return values[1];
  };
  const double length = median(unwatched, &Stages::ended);
  // scale maps watched times to unwatched ones. For example, a watched end at 800 ms and an
  // unwatched end at 500 ms give 0.625, so a backup seen starting at 400 ms is placed at 250 ms.
  // The max with 1.0 keeps the divisor from reaching 0.
  const double scale = length / std::max(1.0, median(watched, &Stages::ended));
  // Watching slows a rollback more than the rest, so the time from the
  // planned failure on is scaled on its own: the failure is signalled, and
  // unwatched runs time it too.
  const auto sinceFailure = [](double Stages::*field) {
    return [field](const Stages& s) { return s.*field - s.failed; };
  };
  const auto medianOf = [](const std::vector<Stages>& runs,
                           const std::function<double(const Stages&)>& of) {
    std::vector<double> values;
    for (const Stages& s : runs) values.push_back(of(s));
    std::ranges::sort(values);
    return values[1];
  };
  const double failed = median(unwatched, &Stages::failed);
  // tail scales, the same way, only the time from the planned failure onwards, measured against
  // the unwatched failure time.
  const double tail =
      medianOf(unwatched, sinceFailure(&Stages::ended)) /
      std::max(1.0, medianOf(watched, sinceFailure(&Stages::ended)));
  // Stages before the failure are scaled watched medians. ended and failed are unwatched medians.
  // The rollback stages are the failure time plus their scaled distance from it.
  return {
      median(watched, &Stages::asked) * scale,
      median(watched, &Stages::backupStarts) * scale,
      median(watched, &Stages::backupComplete) * scale,
      length,
      failed,
      failed + medianOf(watched, sinceFailure(&Stages::rollbackStarts)) * tail,
      failed + medianOf(watched, sinceFailure(&Stages::rollbackEnds)) * tail};
}

}  // namespace bvl::crash
