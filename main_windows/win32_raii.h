// Owners for the few system resources the window shell holds: a kernel
// handle (from the core's handle owners), the thread's COM apartment, a COM
// interface and a COM-allocated buffer. Each gives its resource back exactly
// once, on every way out.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <utility>

#include "core/handle_win32.h"

namespace bvl {

// A single-threaded apartment for the calling thread. CoUninitialize is owed
// whatever CoInitializeEx answered: S_FALSE and the like still count a
// reference, and an error leaves an extra call harmless.
class ComApartment {
 public:
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() { CoUninitialize(); }
};

namespace com {
template <class Interface>
void release(Interface* pointer) noexcept {
  pointer->Release();
}
inline void freeTaskMemory(void* memory) noexcept { CoTaskMemFree(memory); }
}  // namespace com

// Holds one reference to a COM interface; put() lends the empty slot to an
// output argument.
template <class Interface>
class ComPtr : public UniqueResource<Interface*, &com::release<Interface>> {
 public:
  Interface* operator->() const { return this->get(); }
};

// A buffer the callee allocated with the COM task allocator.
template <class T>
using CoTaskMemPtr = UniqueResource<T*, &com::freeTaskMemory>;

}  // namespace bvl
