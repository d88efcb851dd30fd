// The process the crash test kills: one real install or one real restore,
// run by the same worker code the window's worker thread runs, with the
// confirmation answered yes. It sets the named event it is given right
// before the operation starts, so the test can time its kill from there,
// and the event of that name with "_asked" added, when it exists, when an
// install asks for its confirmation.
//
//   crash_runner install EVENT EXEDIR TARGET
//   crash_runner restore EVENT EXEDIR TARGET BACKUP
//
// Exit code: 0 when the operation succeeded, 1 when it reported a failure
// (its message on stderr), 2 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/source_check.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "main_windows/restore_worker.h"

namespace {

int usage() {
  std::fputs(
      "crash_runner install EVENT EXEDIR TARGET\n"
      "crash_runner restore EVENT EXEDIR TARGET BACKUP\n",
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

int finish(const std::optional<bvl::opResult>& result) {
  if (!result) return 2;
  if (result->Err) {
    std::fprintf(stderr, "crash_runner: %s\n", result->Err->message().c_str());
    return 1;
  }
  return 0;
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

  if (mode == "install" && args.size() == 4) {
    // The check button's part: the state the install must find unchanged.
    auto source = bvl::ValidateSource(args[2]);
    if (!source) {
      std::fprintf(stderr, "crash_runner: %s\n",
                   source.error().message().c_str());
      return 2;
    }
    if (!signalEvent(eventName)) return 2;
    const auto yes = [&](const std::string&) {
      (void)signalEvent(eventName + "_asked");
      return true;
    };
    bvl::installWorker({args[2], args[3], false, "gold2", *source},
                       {yes, store});
    return finish(stored);
  }
  if (mode == "restore" && args.size() == 5) {
    if (!signalEvent(eventName)) return 2;
    bvl::restoreWorker({args[2], args[3], args[4]}, store);
    return finish(stored);
  }
  return usage();
}
