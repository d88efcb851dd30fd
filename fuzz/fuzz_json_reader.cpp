// parseJSON and writeCompactJSON: any input is read or refused with a
// message; whatever is read writes out as text that reads back to the same
// tree, and a copy of the tree writes out alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/json_reader.h"
#include "core/text/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = bvl::parseJSON(input);
  if (!parsed) {
    if (parsed.error().message().empty()) __builtin_trap();
    return 0;
  }

  const std::string written = bvl::writeCompactJSON(*parsed);
  const auto again = bvl::parseJSON(written);
  if (!again || bvl::writeCompactJSON(*again) != written) __builtin_trap();

  const bvl::JSONValue copy = *parsed;
  if (bvl::writeCompactJSON(copy) != written) __builtin_trap();
  return 0;
}
