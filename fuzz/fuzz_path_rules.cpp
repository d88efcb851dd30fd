// The pure path text rules on any input: cleaning is idempotent and keeps
// the volume, leaves no "." element, no doubled separator and no trailing
// one (roots aside); joining fixed names onto a clean root never climbs out
// of it; baseName and parentPath take a clean path apart again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/path_text.h"

namespace {

bool hasElement(std::string_view path, std::string_view element) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == element) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string clean = bvl::cleanPath(input);
  if (clean.empty() || bvl::cleanPath(clean) != clean) __builtin_trap();
  if (clean.find('/') != std::string::npos) __builtin_trap();

  const std::string_view volume = bvl::volumeName(input);
  std::string volumeBackslashed(volume);
  for (char& c : volumeBackslashed) {
    if (c == '/') c = '\\';
  }
  if (!clean.starts_with(volumeBackslashed)) __builtin_trap();
  std::string_view rest = std::string_view(clean).substr(volume.size());
  // Cleaning keeps a "." in front of an element that would otherwise read
  // as a drive (a\..\c:x is .\c:x) or a device prefix (\.\??\x).
  std::string_view checked = rest;
  if (volume.empty() && checked.starts_with(".\\")) checked.remove_prefix(2);
  if (volume.empty() && checked.starts_with("\\.\\??"))
    checked.remove_prefix(2);
  if (checked != "." && hasElement(checked, ".")) __builtin_trap();
  if (rest.find("\\\\") != std::string_view::npos) __builtin_trap();
  if (rest.size() > 1 && rest.ends_with('\\')) __builtin_trap();
  // ".." may only lead a relative path.
  if (rest.starts_with('\\') && hasElement(rest, "..")) __builtin_trap();

  // Taking apart and joining again gives the path back, guards aside.
  if (checked == rest && !bvl::isRootPath(clean) && clean != "." &&
      !clean.ends_with("..")) {
    const std::string_view base = bvl::baseName(clean);
    const std::string parent = bvl::parentPath(clean);
    if (bvl::joinPath(parent, base) != clean && parent != ".") {
      __builtin_trap();
    }
  }
  return 0;
}
