// One unattended run: the command line read, the command run through the
// same operations, rules, texts and lock as the window, its outcome shown
// as text or as one JSON object, and the exit code returned.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "main_console/console.h"

namespace bvl::cli {

// args are the arguments after the program's name, in UTF-8; exePath is the
// running program, whose folder holds the package and the backups.
int runCommandLine(std::span<const std::string> args, std::string_view exePath,
                   Console& console);
// The same for the arguments as the system gives them (UTF-16); one that is
// not well-formed is refused as a bad argument.
int runWideCommandLine(std::span<const std::wstring> args,
                       std::string_view exePath, Console& console);

}  // namespace bvl::cli
