#include "core/path_rules.h"

#include "core/fs.h"
#include "core/text/unicode.h"

namespace bvl {

using namespace path_detail;

std::string absolutePath(std::string_view path) {
  // A NUL would silently cut the text short at the system call.
  if (path.find('\0') != std::string_view::npos) return ".";
  const auto full = fs::fullPath(path.empty() ? "." : path);
  if (!full) return ".";
  return cleanPath(*full);
}

std::string pathKey(std::string_view path) {
  return toLowerUtf8(absolutePath(path));
}

Result<std::string> safeJoin(std::string_view root, std::string_view relative) {
  if (isAbsolute(relative)) {
    return fail("절대 상대경로는 허용되지 않습니다");
  }
  const std::string cleaned = cleanPath(relative);
  if (cleaned == ".." || cleaned.starts_with("..\\")) {
    return fail("path traversal 차단");
  }
  // Judged on the platform's reading of the joined path, so whatever it
  // makes of odd elements (trailing dots, device names) is caught here.
  std::string joined = absolutePath(joinPath(root, cleaned));
  if (!keyInside(toLowerUtf8(joined), pathKey(root))) {
    return fail("root 밖 경로 차단");
  }
  // Opening the result converts it once more. Cleaning may have exposed an
  // element the platform reads differently ("a\NUL\..." converts to
  // "a\NUL\", which cleans to "a\NUL", a device), so only a path that is
  // its own full form is trusted.
  if (absolutePath(joined) != joined) return fail("root 밖 경로 차단");
  return joined;
}

bool samePath(std::string_view a, std::string_view b) {
  return caseFoldUtf8(absolutePath(a)) == caseFoldUtf8(absolutePath(b));
}

bool pathInside(std::string_view child, std::string_view parent) {
  return keyInside(pathKey(child), pathKey(parent));
}

}  // namespace bvl
