// Windows path text: pure rules over the characters of a path that never
// touch the disk or the platform, so they build natively too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bvl {

// Lexical cleaning: '/' becomes '\', the volume name is kept, repeated
// separators collapse, "." goes, ".." removes the element before it (and is
// dropped right after a root), no trailing separator except on a root, and
// an empty rest becomes ".".
std::string cleanPath(std::string_view path);
// The volume name at the start: "C:", "\\server\share", "\\?\C:" and the
// like; empty when there is none.
std::string_view volumeName(std::string_view path);
bool isRootPath(std::string_view path);

// root + '\' + relative, cleaned; no containment check (for paths the
// program forms itself from fixed names).
std::string joinPath(std::string_view root, std::string_view relative);
// The last element and the parent (cleaned) of a path.
std::string_view baseName(std::string_view path);
std::string parentPath(std::string_view path);

// The path with every '/' made '\', and every '\' made '/'.
std::string withBackslashes(std::string_view path);
std::string withSlashes(std::string_view path);

// Pieces of the rules above, shared with the platform-bound path rules.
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
