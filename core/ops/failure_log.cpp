/*
 * Builds the failure log that is written beside the executable. The log has a timestamped name, CR
 * LF lines of installer, mod, target and error facts, and a rollback summary line. writeFailureLog
 * puts the name and text together and ignores any error in writing the file.
 */
#include "core/ops/failure_log.h"

#include "core/fs.h"
#include "core/local_clock.h"
#include "core/path_rules.h"
#include "core/text/backup_manifest.h"

namespace bvl {

std::string failureLogName(const LocalTime& time, std::string_view operation) {
  return compactTimeStamp(time) + "_" + std::string(operation) + "_FAILED.log";
}

std::string rollbackLine(const RollbackReport& report) {
  if (report.ok()) return "자동 롤백 완료";
  // On failure, the line carries the report's own error message.
  return "롤백 실패: " + report.error().message();
}

std::string failureLogText(const FailureLogFields& fields,
                           const LocalTime& time) {
  // The fourteen arguments fill the placeholders in order, so "Source root" shows exeDir, and
  // FirstInstall and the error are formatted through %v.
  return formatMessage(
      "Installer: %s %s\r\nMod: %s %s\r\nTime: %s\r\nSource root: %s\r\n"
      "Selected target: %s\r\nResolved dataRoot: %s\r\nFirst install: %v\r\n"
      "Pillar: %s\r\nPhase: %s\r\nError: %v\r\nRollback: %s\r\n"
      "Backup folder: %s\r\n",
      {kAppName, kAppVersion, kModName, kModVersion, rfc3339(time),
       fields.exeDir, fields.targetText, fields.target.DataRoot,
       fields.target.FirstInstall, fields.pillar, fields.phase, fields.error,
       fields.rollback, fields.backupPath});
}

void writeFailureLog(const FailureLogFields& fields) {
  // The name and the Time line come from two readings of the clock.
  const std::string name = failureLogName(currentLocalTime(), fields.operation);
  const std::string text = failureLogText(fields, currentLocalTime());
  (void)fs::writeFile(joinPath(fields.exeDir, name), text);
}

}  // namespace bvl
