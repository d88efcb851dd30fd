// The backup scan as it runs on the worker thread.
#pragma once

#include <string>

#include "main_windows/handoff.h"

namespace bvl {

// The valid backups beside the executable, newest first. Only reads: left
// at the next chunk once the window has closed.
backupsScanResult backupScanWorker(const std::string& exeDir);

}  // namespace bvl
