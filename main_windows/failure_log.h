// The plain-text record a failed install leaves beside the executable.
#pragma once

#include <string>
#include <string_view>

#include "core/target.h"
#include "core/text/error.h"
#include "core/text/local_time.h"

namespace bvl {

struct FailureLogFields {
  std::string exeDir;
  std::string targetText;  // as typed
  std::string pillar;
  std::string phase;  // "write" or "modinfo"
  Error error{""};
  TargetResolution target;
  std::string rollback;
  std::string backupPath;
};

// "<stamp>_INSTALL_FAILED.log".
std::string failureLogName(const LocalTime& time);
// The log's twelve CR LF lines.
std::string failureLogText(const FailureLogFields& fields,
                           const LocalTime& time);
// Writes the log into the exe directory; a failure to write it is ignored,
// since the install's own failure is what the user must hear about.
void writeFailureLog(const FailureLogFields& fields);

}  // namespace bvl
