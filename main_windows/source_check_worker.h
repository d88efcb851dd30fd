// The source check as it runs on the worker thread.
#pragma once

#include <string>

#include "core/source_check.h"
#include "core/text/error.h"

namespace bvl {

// The source package beside the executable, checked and hashed. Only reads:
// left at the next chunk once the window has closed.
Result<SourceState> sourceCheckWorker(const std::string& exeDir);

}  // namespace bvl
