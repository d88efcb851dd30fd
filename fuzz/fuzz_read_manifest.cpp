// readManifestJSON and writeManifestJSON: any input is read or refused with
// a message; whatever is read writes out as the exact layout and reads back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text/backup_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto manifest = bvl::readManifestJSON(input);
  if (!manifest) {
    if (manifest.error().message().empty()) __builtin_trap();
    return 0;
  }
  const std::string written = bvl::writeManifestJSON(*manifest);
  if (!written.starts_with("{\n  \"version\": ") ||
      !written.ends_with("\n}\n")) {
    __builtin_trap();
  }
  const auto again = bvl::readManifestJSON(written);
  if (!again || *again != *manifest) __builtin_trap();
  return 0;
}
