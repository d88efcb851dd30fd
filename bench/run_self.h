// The Windows benchmarks measure some runs in a fresh process of their own
// (peak memory is per process): this program started again with arguments.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "core/win_text.h"

namespace bvl::bench {

// Runs this program again with arguments and waits for it; false when it
// could not be started.
inline bool runSelf(const std::string& arguments) {
  wchar_t self[MAX_PATH + 1];
  GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" " + toWide(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace bvl::bench
