// The plain-text record a failed install or restore leaves beside the
// executable, once writing into the target has begun.
#pragma once

#include <string>
#include <string_view>

#include "core/backup.h"
#include "core/target.h"
#include "core/text/error.h"
#include "core/text/local_time.h"

namespace bvl {

struct FailureLogFields {
  std::string exeDir;
  std::string targetText;  // as typed
  std::string pillar;
  std::string phase;  // "write", "modinfo" or "restore"
  Error error{""};
  TargetResolution target;
  std::string rollback;
  std::string backupPath;
  // The operation in the log's name: "INSTALL" or "RESTORE".
  std::string operation = "INSTALL";
};

// The Rollback line's value: done, or each file that is not back.
std::string rollbackLine(const RollbackReport& report);

// "<stamp>_<operation>_FAILED.log".
std::string failureLogName(const LocalTime& time,
                           std::string_view operation = "INSTALL");
// The log's twelve CR LF lines.
std::string failureLogText(const FailureLogFields& fields,
                           const LocalTime& time);
// Writes the log into the exe directory; a failure to write it is ignored,
// since the install's own failure is what the user must hear about.
void writeFailureLog(const FailureLogFields& fields);

}  // namespace bvl
