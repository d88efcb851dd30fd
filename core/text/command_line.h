// The command line for unattended use: which operation to run, on what,
// read from the arguments as the program received them (UTF-8). Every
// mistake is an error worded for the person who typed it; the caller shows
// it with the usage text and ends with ExitCode::BadArguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/text/error.h"

namespace bvl::cli {

enum class Command {
  Help,
  Version,
  Check,
  Status,
  Install,
  Remove,
  List,
  Restore
};

struct Arguments {
  Command command = Command::Help;
  std::string target;  // --target, as typed
  bool firstInstall = false;
  std::string pillar;  // --pillar, normalised
  std::string backup;  // --backup, as typed
  bool yes = false;    // --yes: no question asked
  bool json = false;   // --json: one JSON object on standard output
};

// How a run ends, for scripts: documented in the README and the usage text.
enum class ExitCode : int {
  Success = 0,
  BadArguments = 2,
  Refused = 3,             // nothing written
  RolledBack = 4,          // failed after writing began; all put back
  RollbackIncomplete = 5,  // failed, and some file is not back
  Canceled = 6,            // the question answered no, or none could be asked
};

// Options are spelled --name value or --name=value; /? stands for --help.
// Help and the version take --json beside them; an option's value is never
// read as help or as --json.
Result<Arguments> parseArguments(std::span<const std::string> args);

// Whether --json stands among args as an option, for arguments that do not
// parse.
bool asksForJson(std::span<const std::string> args);

// The usage text for the program of that name, each line ending in a line
// feed.
std::string usageText(std::string_view program);

}  // namespace bvl::cli
