/*
 * Runs the valid-backup listing on the worker thread inside the read-only stop scope.
 */
#include "main_windows/backup_scan_worker.h"

#include <utility>
#include <vector>

#include "core/backup.h"
#include "core/file_hash.h"
#include "main_windows/worker_thread.h"

namespace bvl {

backupsScanResult backupScanWorker(const std::string& exeDir) {
  const HashStopScope readOnly(readOnlyWorkStop());
  return ListValidBackups(exeDir);
}

}  // namespace bvl
