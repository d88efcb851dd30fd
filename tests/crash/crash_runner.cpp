// The process the crash test kills: one real install, restore or removal,
// with the confirmation answered yes. The install and the restore run by
// the same worker code the window's worker thread runs; the removal is the
// operations layer's own, as the worker will call it. It sets the named
// event it is given right before the operation starts, so the test can
// time its kill from there, and the event of that name with "_asked" added,
// when it exists, when an install or a removal asks for its confirmation
// ("_failing" added: when the planned failure below happens).
//
//   crash_runner install EVENT EXEDIR TARGET [SOURCE [PILLAR [MODE]]]
//   crash_runner install-failing EVENT EXEDIR TARGET RENAMES [SOURCE]
//   crash_runner restore EVENT EXEDIR TARGET BACKUP
//   crash_runner remove EVENT EXEDIR TARGET [SOURCE [MODE]]
//
// PILLAR is the install's code (gold2 without it); MODE is "first" for the
// first-install mode, "normal" (the default) otherwise. SOURCE names a file
// holding the source check's result, one line
// "<sha256> <path>" a file, as a check made earlier leaves it; without it
// the runner checks the source itself first, which every one of hundreds
// of kills would pay for again. (The removal compares the package with it
// again itself, as it does with the window's last check.)
//
// install-failing makes the RENAMES-th rename after the confirmation fail:
// given the renames a whole install makes from there, its last write fails
// and the process spends its end rolling every other file back.
//
// Exit code: 0 when the operation succeeded, 1 when it reported a failure
// (its message on stderr), 2 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/ops/remove.h"
#include "core/source_check.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "main_windows/restore_worker.h"

namespace {

int usage() {
  std::fputs(
      "crash_runner install EVENT EXEDIR TARGET [SOURCE [PILLAR [MODE]]]\n"
      "crash_runner install-failing EVENT EXEDIR TARGET RENAMES [SOURCE]\n"
      "crash_runner restore EVENT EXEDIR TARGET BACKUP\n"
      "crash_runner remove EVENT EXEDIR TARGET [SOURCE [MODE]]\n",
      stderr);
  return 2;
}

bool signalEvent(const std::string& eventName) {
  HANDLE event =
      OpenEventW(EVENT_MODIFY_STATE, FALSE, bvl::toWide(eventName).c_str());
  if (event == nullptr) return false;
  const bool set = SetEvent(event) != 0;
  CloseHandle(event);
  return set;
}

bvl::Result<bvl::SourceState> readSourceState(const std::string& path) {
  auto text = bvl::fs::readFile(path);
  if (!text) return std::unexpected(text.error());
  bvl::SourceState state;
  std::istringstream lines(*text);
  std::string digest;
  std::string file;
  while (lines >> digest && std::getline(lines >> std::ws, file)) {
    state.Files[file] = digest;
  }
  return state;
}

// The optional MODE argument at index: true for "first"; none for a word
// that is neither mode.
std::optional<bool> firstInstallMode(const std::vector<std::string>& args,
                                     std::size_t index) {
  if (args.size() <= index || args[index] == "normal") return false;
  if (args[index] == "first") return true;
  return std::nullopt;
}

constexpr std::string_view kPlannedFailure =
    "crash_runner: the planned failure of the last write";

int finish(const std::optional<bvl::opResult>& result) {
  if (!result) return 2;
  if (result->Err) {
    // The planned failure is what the test waits for; it needs no word.
    const std::string message = result->Err->message();
    if (!message.ends_with(kPlannedFailure)) {
      std::fprintf(stderr, "crash_runner: %s\n", message.c_str());
    }
    return 1;
  }
  return 0;
}

// A removal's outcome as the install's and the restore's: a refusal or a
// failure says which file it found changed, if any, and how the rollback
// went.
bvl::opResult removalResult(const bvl::ops::OpOutcome& outcome) {
  using bvl::ops::OutcomeKind;
  using bvl::ops::Refusal;
  bvl::opResult result;
  result.BackupPath = outcome.BackupPath;
  if (outcome.Kind == OutcomeKind::Done) return result;
  if (outcome.Kind == OutcomeKind::Canceled) {
    result.Canceled = true;
    return result;
  }
  std::string message;
  switch (outcome.Why) {
    case Refusal::SourceChanged:
      message = "the package changed since its check";
      break;
    case Refusal::SourceTargetOverlap:
      message = "the target shares a location with the package";
      break;
    case Refusal::TargetChanged:
      message = "the target changed while the removal was asked";
      break;
    case Refusal::TargetFileChanged:
      message = "changed meanwhile: " + outcome.ChangedFile;
      break;
    case Refusal::Other:
      message = outcome.Err ? outcome.Err->message() : "no error given";
      break;
  }
  if (outcome.Rollback) {
    message += outcome.Rollback->ok() ? "; rolled back"
                                      : "; the rollback failed: " +
                                            outcome.Rollback->error().message();
  }
  result.Err = bvl::Error(message);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(bvl::fromWide(argv[i]));
  if (args.size() < 4) return usage();
  const std::string& mode = args[0];
  const std::string& eventName = args[1];
  std::optional<bvl::opResult> stored;
  const auto store = [&](bvl::opResult result) { stored = std::move(result); };

  const bool failing = mode == "install-failing";
  // The arguments before the optional ones, and the most there may be.
  const std::size_t fixed = failing ? 5 : 4;
  const std::size_t most = failing ? fixed + 1 : fixed + 3;
  if ((mode == "install" || failing) && args.size() >= fixed &&
      args.size() <= most) {
    const int failingRename = failing ? std::atoi(args[4].c_str()) : 0;
    if (failing && failingRename < 1) return usage();
    const std::string pillar = failing || args.size() < 6 ? "gold2" : args[5];
    const auto first = firstInstallMode(args, 6);
    if (!first) return usage();
    // The check button's part: the state the install must find unchanged.
    auto source = args.size() > fixed ? readSourceState(args[fixed])
                                      : bvl::ValidateSource(args[2]);
    if (!source) {
      std::fprintf(stderr, "crash_runner: %s\n",
                   source.error().message().c_str());
      return 2;
    }
    if (!signalEvent(eventName)) return 2;
    const auto yes = [&](const std::string&) {
      (void)signalEvent(eventName + "_asked");
      if (failing) {
        // Counted from here, as the test counted a whole install's renames.
        bvl::fs::faults::reset();
        bvl::fs::faults::runAt(bvl::fs::faults::Op::Rename, failingRename, [&] {
          (void)signalEvent(eventName + "_failing");
        });
        bvl::fs::faults::failAt(bvl::fs::faults::Op::Rename, failingRename,
                                bvl::Error(std::string(kPlannedFailure)));
      }
      return true;
    };
    bvl::installWorker({args[2], args[3], *first, pillar, *source},
                       {yes, store});
    return finish(stored);
  }
  if (mode == "remove" && args.size() <= 6) {
    const auto first = firstInstallMode(args, 5);
    if (!first) return usage();
    auto source = args.size() > 4 ? readSourceState(args[4])
                                  : bvl::ValidateSource(args[2]);
    if (!source) {
      std::fprintf(stderr, "crash_runner: %s\n",
                   source.error().message().c_str());
      return 2;
    }
    if (!signalEvent(eventName)) return 2;
    bvl::ops::RunRemove({args[2], args[3], *first, *source},
                        {[&](const bvl::ops::RemoveQuestion&) {
                           (void)signalEvent(eventName + "_asked");
                           return true;
                         },
                         [&](bvl::ops::OpOutcome outcome) {
                           stored = removalResult(outcome);
                         }});
    return finish(stored);
  }
  if (mode == "restore" && args.size() == 5) {
    if (!signalEvent(eventName)) return 2;
    bvl::restoreWorker({args[2], args[3], args[4]}, store);
    return finish(stored);
  }
  return usage();
}
