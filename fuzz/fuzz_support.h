// What several fuzz targets share: the failed-property trap and the pillar
// code an input byte picks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text/pillar_code.h"

namespace fuzzing {

// A broken property: libFuzzer reports the input that led here.
inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

// One of the 36 pillar codes, colour and variant both from choice.
inline std::string codeFor(std::uint8_t choice) {
  const std::size_t index = choice % (bvl::PillarColours.size() * 3);
  return std::string(bvl::PillarColours[index / 3]) +
         static_cast<char>('1' + index % 3);
}

}  // namespace fuzzing
