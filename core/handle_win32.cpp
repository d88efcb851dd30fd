/*
 * Gives each owner type in the header its closing call, passing the pointer straight to the
 * matching Windows or CNG release function.
 */
#include "core/handle_win32.h"

#include <windows.h>
// <windows.h> first: the CNG header needs its types.
#include <bcrypt.h>

namespace bvl::win32 {

void closeHandle(void* handle) noexcept { CloseHandle(handle); }

void closeFind(void* handle) noexcept { FindClose(handle); }

// Releases first, since a closed handle cannot be released.
void releaseAndCloseMutex(void* handle) noexcept {
  ReleaseMutex(handle);
  CloseHandle(handle);
}

void freeLocal(void* memory) noexcept { LocalFree(memory); }

void closeAlgorithm(void* handle) noexcept {
  BCryptCloseAlgorithmProvider(handle, 0);
}

void destroyHash(void* handle) noexcept { BCryptDestroyHash(handle); }

}  // namespace bvl::win32
