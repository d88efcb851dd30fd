#include "main_windows/source_check_worker.h"

#include "core/file_hash.h"
#include "main_windows/worker_thread.h"

namespace bvl {

Result<SourceState> sourceCheckWorker(const std::string& exeDir) {
  const HashStopScope readOnly(readOnlyWorkStop());
  return ValidateSource(exeDir);
}

}  // namespace bvl
