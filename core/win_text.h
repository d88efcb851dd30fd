// UTF-8 inside the program, NUL-terminated UTF-16 at every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace bvl {

// Invalid UTF-8 becomes U+FFFD.
std::wstring toWide(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string fromWide(std::wstring_view text);

}  // namespace bvl
