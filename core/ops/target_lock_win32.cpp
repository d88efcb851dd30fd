#include <windows.h>

#include <utility>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/unicode.h"
#include "core/win_text.h"

namespace bvl {

// Every spelling of one folder (a link or junction on the way, an 8.3 name, a
// subst drive, a prefixed \\?\ form) must meet at one lock, or two installers
// could write one mod at once. finalPath drops the prefix that the system
// puts on its answer, so a path that already is its real location keeps the
// name that its text alone gave.
std::string targetMutexName(std::string_view dataRoot) {
  const std::string location = realLocation(dataRoot);
  const std::string digest = sha256Hex(toLowerUtf8(cleanPath(location)));
  return "Local\\Brisvel_D2R_DataTarget_" + digest.substr(0, 16);
}

Result<TargetLock> acquireTargetMutex(std::string_view dataRoot) {
  const std::wstring name = toWide(targetMutexName(dataRoot));
  UniqueHandle handle(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!handle) return fail("target mutex 생성 실패");
  const DWORD waited = WaitForSingleObject(handle.get(), 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    return TargetLock(OwnedMutex(handle.release()));
  }
  return fail("같은 target을 다른 자동병합기가 사용 중입니다");
}

}  // namespace bvl
