// Pillar colours and the pillar code the user types, such as
// "gold2": a colour followed by its variant digit (1 basic, 2 noise, 3 silk).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/text/error.h"
#include "core/text/package_layout.h"  // PlayerClasses

namespace bvl {

inline constexpr std::array<std::string_view, 12> PillarColours = {
    "red",   "orange", "gold", "peach", "white", "yellow",
    "green", "cyan",   "blue", "navy",  "pink",  "magenta"};

// Removes every Unicode white-space character, lower-cases the rest and
// accepts exactly a colour followed by one digit 1 to 3. Returns the
// canonical code (a canonical code comes back unchanged). Pure and
// thread-safe.
Result<std::string> ParsePillarCode(std::string_view text);

}  // namespace bvl
