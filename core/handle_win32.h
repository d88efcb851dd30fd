// Owners for Windows handles: each gives its handle back exactly once, on
// every way out, and moves but never copies. The header itself names no
// Windows type (every handle here is a pointer underneath), so the file
// system seam can hold one without bringing <windows.h> to its callers.
#pragma once

#include <utility>

namespace bvl {

// A handle and the call that closes it; the value-initialised handle (null)
// is empty and is never closed.
template <class Handle, auto Close>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(Handle handle) noexcept : handle_(handle) {}
  UniqueResource(UniqueResource&& other) noexcept : handle_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Handle{}; }

  // Hands the handle over without closing it.
  Handle release() noexcept { return std::exchange(handle_, Handle{}); }

  // Closes what is held, then holds handle.
  void reset(Handle handle = Handle{}) noexcept {
    if (const Handle old = std::exchange(handle_, handle); old != Handle{}) {
      Close(old);
    }
  }

  // For an output argument: closes what is held and lends the empty slot.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  Handle handle_{};
};

namespace win32 {

// The closing calls, each ignoring the system's answer: at this point there
// is nothing left to do about a failure.
void closeHandle(void* handle) noexcept;           // CloseHandle
void closeFind(void* handle) noexcept;             // FindClose
void releaseAndCloseMutex(void* handle) noexcept;  // ReleaseMutex, CloseHandle
void freeLocal(void* memory) noexcept;             // LocalFree
void closeAlgorithm(void* handle) noexcept;  // BCryptCloseAlgorithmProvider
void destroyHash(void* handle) noexcept;     // BCryptDestroyHash

}  // namespace win32

// A kernel object handle (file, mutex, event, process).
using UniqueHandle = UniqueResource<void*, &win32::closeHandle>;
// A FindFirstFile search.
using UniqueFind = UniqueResource<void*, &win32::closeFind>;
// A mutex this thread owns: released, then closed. Win32 ties ownership to
// the thread that took it, so it must be given back on that thread.
using OwnedMutex = UniqueResource<void*, &win32::releaseAndCloseMutex>;
// A buffer the system allocated with LocalAlloc.
template <class T>
using LocalMemory = UniqueResource<T*, &win32::freeLocal>;
// A CNG algorithm provider and a hash object made from one.
using UniqueAlgorithm = UniqueResource<void*, &win32::closeAlgorithm>;
using UniqueHash = UniqueResource<void*, &win32::destroyHash>;

}  // namespace bvl
