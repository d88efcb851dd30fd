#include "main_windows/backup_scan_worker.h"

#include <utility>
#include <vector>

#include "core/backup.h"
#include "core/file_hash.h"
#include "main_windows/worker_thread.h"

namespace bvl {

backupsScanResult backupScanWorker(const std::string& exeDir) {
  const HashStopScope readOnly(readOnlyWorkStop());
  Result<std::vector<std::string>> listed = ListValidBackups(exeDir);
  if (!listed) return scanFailure(std::move(listed.error()));
  return {std::move(*listed), std::nullopt};
}

}  // namespace bvl
