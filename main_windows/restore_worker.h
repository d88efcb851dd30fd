// The restore as it runs on the worker thread.
#pragma once

#include <functional>
#include <string>

#include "main_windows/handoff.h"

namespace bvl {

struct RestoreWork {
  std::string exeDir;
  std::string targetText;  // as typed, untrimmed
  std::string backupPath;  // the backup chosen in the list
};

// store receives the result; the target lock is released only afterwards.
void restoreWorker(const RestoreWork& work,
                   const std::function<void(opResult)>& store);

}  // namespace bvl
