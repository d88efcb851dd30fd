// Windows path rules that keep every joined path inside its root. They never
// touch the disk but need the platform's full-path conversion; the pure text
// rules they build on are in core/text/path_text.h.
#pragma once

#include <string>
#include <string_view>

#include "core/text/error.h"
#include "core/text/path_text.h"

namespace bvl {

// Full-path conversion, then cleaning; "." when the conversion fails.
std::string absolutePath(std::string_view path);
// The absolute path with every character mapped to its simple lower case.
std::string pathKey(std::string_view path);

Result<std::string> safeJoin(std::string_view root, std::string_view relative);
bool samePath(std::string_view a, std::string_view b);
bool pathInside(std::string_view child, std::string_view parent);

}  // namespace bvl
