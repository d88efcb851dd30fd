// The command-line program: a console program, so that a prompt waits for
// it and gets its output and exit code. It runs what the window's exe runs,
// from the same folder, and never creates a window.
#include <windows.h>

#include <string>
#include <vector>

#include "core/fs.h"
#include "core/path_rules.h"
#include "core/text/command_line.h"
#include "main_console/command_run.h"
#include "main_console/console.h"

int wmain(int argc, wchar_t** argv) {
  using namespace bvl;
  const Result<std::string> exePath = fs::executablePath();
  if (!exePath) {
    cli::processConsole().err(exePath.error().message() + "\n");
    return static_cast<int>(cli::ExitCode::Refused);
  }
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return cli::runWideCommandLine(args, absolutePath(*exePath),
                                 cli::processConsole());
}
