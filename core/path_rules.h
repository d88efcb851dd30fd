// Windows path text rules that keep every joined path inside its root.
// Never touch the disk. The text rules (path_text.cpp) are pure and build
// natively too; the rest needs the platform's full-path conversion.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace bvl {

// Lexical cleaning: '/' becomes '\', the volume name is kept, repeated
// separators collapse, "." goes, ".." removes the element before it (and is
// dropped right after a root), no trailing separator except on a root, and
// an empty rest becomes ".".
std::string cleanPath(std::string_view path);
// The volume name at the start: "C:", "\\server\share", "\\?\C:" and the
// like; empty when there is none.
std::string_view volumeName(std::string_view path);
// Full-path conversion, then cleaning; "." when the conversion fails.
std::string absolutePath(std::string_view path);
// The absolute path with every character mapped to its simple lower case.
std::string pathKey(std::string_view path);

bool isRootPath(std::string_view path);
Result<std::string> safeJoin(std::string_view root, std::string_view relative);
bool samePath(std::string_view a, std::string_view b);
bool pathInside(std::string_view child, std::string_view parent);

// root + '\' + relative, cleaned; no containment check (for paths the
// program forms itself from fixed names).
std::string joinPath(std::string_view root, std::string_view relative);
// The last element and the parent (cleaned) of a path.
std::string_view baseName(std::string_view path);
std::string parentPath(std::string_view path);

// Pieces of the rules above, shared by their two source files.
namespace path_detail {
bool isSeparator(char c);
// The length of the volume name at the start of path.
std::size_t volumeLength(std::string_view path);
// A volume followed by a separator, or any path opening with two separators
// (UNC and device paths); "C:x" and "\x" are relative here.
bool isAbsolute(std::string_view path);
// Whether the key childKey names parentKey or a path below it.
bool keyInside(std::string_view childKey, std::string_view parentKey);
}  // namespace path_detail

}  // namespace bvl
