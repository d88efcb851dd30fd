// What the text probe and the driver share. The probe is a hook procedure in
// a small DLL that the system loads into the tool's user-interface thread; it
// appends every text set on one of that thread's windows to a named mapping
// that the driver made for that process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace bvl::ui::probe {

inline constexpr wchar_t kDllName[] = L"bvl_ui_text_probe.dll";
inline constexpr char kHookProcedure[] = "bvlTextProbe";
inline constexpr std::uint32_t kMappingBytes = 4u << 20;

// One mapping per watched process, so that probes never mix.
inline std::wstring mappingName(DWORD processId) {
  return L"Local\\bvl_ui_text_probe_" + std::to_wstring(processId);
}

// At the start of the mapping; records follow it.
struct Header {
  // Bytes of complete records; the probe raises it only after a record is
  // written, so the driver never reads half of one.
  volatile LONG used;
  // Texts that did not fit.
  volatile LONG dropped;
};

// One record: its head, then chars UTF-16 units, padded to 8 bytes.
struct RecordHead {
  std::uint64_t window;
  std::uint32_t chars;
  // Set when another thread sent the text (the driver's own marks); the
  // text itself is then not recorded.
  std::uint32_t fromOtherThread;
};

inline std::uint32_t recordBytes(std::uint32_t chars) {
  const std::uint32_t bytes =
      static_cast<std::uint32_t>(sizeof(RecordHead)) + chars * 2;
  return (bytes + 7) & ~7u;
}

}  // namespace bvl::ui::probe
