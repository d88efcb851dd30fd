// The text probe: runs inside the tool's user-interface thread as its
// WH_CALLWNDPROC hook and records each WM_SETTEXT before the window handles
// it. Only that thread calls it, so the records need no lock.
#include "tests/ui/text_probe.h"

#include <cstring>
#include <cwchar>

namespace {

using namespace bvl::ui::probe;

Header* sharedHeader() {
  static Header* header = [] {
    const HANDLE mapping = OpenFileMappingW(
        FILE_MAP_WRITE, FALSE, mappingName(GetCurrentProcessId()).c_str());
    if (mapping == nullptr) return static_cast<Header*>(nullptr);
    // The view outlives the handle; both stay until the process ends.
    return static_cast<Header*>(
        MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, kMappingBytes));
  }();
  return header;
}

void record(HWND window, const wchar_t* text, bool fromOtherThread) {
  Header* header = sharedHeader();
  if (header == nullptr) return;
  const auto chars = static_cast<std::uint32_t>(std::wcslen(text));
  const std::uint32_t size = recordBytes(chars);
  const auto used = static_cast<std::uint32_t>(header->used);
  if (used + sizeof(Header) + size > kMappingBytes) {
    InterlockedIncrement(&header->dropped);
    return;
  }
  auto* place = reinterpret_cast<char*>(header + 1) + used;
  auto* head = reinterpret_cast<RecordHead*>(place);
  head->window = reinterpret_cast<std::uintptr_t>(window);
  head->chars = chars;
  head->fromOtherThread = fromOtherThread ? 1 : 0;
  std::memcpy(head + 1, text, chars * sizeof(wchar_t));
  InterlockedExchange(&header->used, static_cast<LONG>(used + size));
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK
    bvlTextProbe(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (message->message == WM_SETTEXT) {
      // Under Wine the text of a message from another thread is not always
      // readable here, so only the fact that one came is kept.
      const bool fromOtherThread = (InSendMessageEx(nullptr) & ISMEX_SEND) != 0;
      const auto* text = reinterpret_cast<const wchar_t*>(message->lParam);
      record(message->hwnd, fromOtherThread || text == nullptr ? L"" : text,
             fromOtherThread);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
