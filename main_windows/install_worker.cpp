#include "main_windows/install_worker.h"

#include <optional>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "main_windows/disk_space.h"
#include "main_windows/failure_log.h"
#include "main_windows/target_lock.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

opResult failed(Error error) {
  opResult result;
  result.Err = std::move(error);
  return result;
}

bool overlap(std::string_view a, std::string_view b) {
  return pathInside(a, b) || pathInside(b, a);
}

// A link or junction on the way can put a data root inside the exe folder
// (or the other way round) while the path texts lie apart. When the real
// location cannot be found the text itself stands in.
std::string realLocation(std::string_view path) {
  auto resolved = fs::finalPath(path);
  return resolved ? *resolved : std::string(path);
}

std::string rollbackText(const Result<void>& rolledBack) {
  return rolledBack ? std::string("자동 롤백 완료")
                    : "롤백 실패: " + rolledBack.error().message();
}

// Steps 1 to 16 of an install; lock receives the target lock once taken so
// that the caller can release it after storing the result.
opResult runInstall(const InstallWork& work, const InstallHooks& hooks,
                    std::optional<TargetLock>& lock) {
  auto fresh = ValidateSource(work.exeDir);
  if (!fresh || fresh->Files != work.source.Files) {
    opResult result =
        failed(Error("검사 후 설치 원본이 변경되었습니다. 다시 [검사]하세요"));
    result.SourceChanged = true;
    return result;
  }

  auto resolved = ResolveTarget(work.targetText, work.firstInstall);
  if (!resolved) return failed(resolved.error());
  const TargetResolution& target = *resolved;

  if (overlap(target.DataRoot, work.exeDir) ||
      overlap(realLocation(target.DataRoot), realLocation(work.exeDir))) {
    return failed(Error("source와 target이 같은 경로 영역에 있습니다"));
  }

  auto acquired = acquireTargetMutex(target.DataRoot);
  if (!acquired) return failed(acquired.error());
  lock.emplace(std::move(*acquired));

  auto plan = BuildInstallPlan(work.exeDir, target.DataRoot, work.pillar);
  if (!plan) return failed(plan.error());
  auto first = SnapshotPlan(*plan);
  if (!first) return failed(first.error());

  const std::string question = formatMessage(
      text::kInstallConfirm,
      {work.pillar, target.DataRoot,
       static_cast<long long>(plan->Writes.size())});
  if (!hooks.confirm(question)) {
    opResult result;
    result.Text = std::string(text::kInstallCanceled);
    result.Canceled = true;
    return result;
  }

  auto second = SnapshotPlan(*plan);
  if (!second) return failed(second.error());
  if (*first != *second) {
    return failed(Error(
        "설치 준비 중 target이 외부에서 변경되었습니다. 다시 설치를 시도하세요"));
  }
  if (auto room = checkDiskSpace(work.exeDir, *plan, target); !room) {
    return failed(room.error());
  }

  if (auto made = fs::createDirectories(target.DataRoot); !made) {
    return failed(made.error());
  }
  auto backup = CreateBackup(work.exeDir, *plan, kBackupKindBeforeInstall);
  if (!backup) return failed(backup.error());

  const auto failAfterWriting = [&](Error error, std::string_view phase) {
    const std::string rollback =
        rollbackText(RollbackBackup(*backup, target));
    // A first install takes its new mod folder away whole, whatever has
    // come into it since the target was resolved without one.
    if (target.FirstInstall) (void)fs::removeTree(target.ModFolder);
    writeFailureLog({work.exeDir, work.targetText, work.pillar,
                     std::string(phase), error, target, rollback, *backup});
    opResult result = failed(std::move(error));
    result.Rollback = rollback;
    result.BackupPath = *backup;
    return result;
  };

  if (auto applied = ApplyPlan(*plan); !applied) {
    return failAfterWriting(applied.error(), "write");
  }
  if (target.FirstInstall) {
    auto modinfo = fs::readFile(joinPath(work.exeDir, "modinfo.json"));
    auto written =
        modinfo ? atomicWrite(joinPath(target.MpqFolder, "modinfo.json"),
                              *modinfo)
                : Result<void>(std::unexpected(modinfo.error()));
    if (!written) {
      return failAfterWriting(
          errorf("modinfo.json 설치 실패: %w", {written.error()}), "modinfo");
    }
  }

  opResult result;
  result.Text = formatMessage(text::kInstallSuccess,
                              {work.pillar, target.DataRoot, *backup});
  result.BackupPath = *backup;
  return result;
}

}  // namespace

void installWorker(const InstallWork& work, const InstallHooks& hooks) {
  std::optional<TargetLock> lock;
  opResult result = runInstall(work, hooks, lock);
  hooks.store(std::move(result));
  // After the result is stored, on this thread, which owns the mutex.
  if (lock) lock->release();
}

}  // namespace bvl
