#include "main_windows/install_worker.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "main_windows/disk_space.h"
#include "main_windows/failure_log.h"
#include "main_windows/locked_result.h"
#include "main_windows/target_lock.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

constexpr std::string_view kModinfoName = "modinfo.json";

opResult changedMeanwhile(std::string_view key) {
  std::string rel(key);
  std::ranges::replace(rel, '/', '\\');
  return opFailure(errorf(text::kTargetFileChangedMeanwhile, {rel}));
}

// The first key whose state in later differs from the one in earlier, or
// none. Only the keys of earlier are compared.
std::optional<std::string> firstDifference(const TargetSnapshot& earlier,
                                           const TargetSnapshot& later) {
  for (const auto& [key, state] : earlier) {
    const auto found = later.find(key);
    if (found == later.end() || found->second != state) return key;
  }
  return std::nullopt;
}

std::string rollbackText(const Result<void>& rolledBack) {
  return rolledBack ? std::string(text::kRollbackDone)
                    : std::string(text::kRollbackFailed) +
                          rolledBack.error().message();
}

// A first install makes its mod folder with a call that fails when the
// folder exists: whatever stands there now came after the target was
// resolved and is not this install's.
Result<void> createNewModFolder(const TargetResolution& target) {
  if (auto parent = fs::createDirectories(parentPath(target.ModFolder));
      !parent) {
    return parent;
  }
  if (auto made = fs::createDirectory(target.ModFolder); !made) {
    if (fs::linkStatus(target.ModFolder)) {
      return fail(std::string(kModFolderExists));
    }
    return made;
  }
  return {};
}

// After a failed first install: the files this run wrote are gone with the
// rollback; what remains of its own is modinfo.json and the folders. Each
// goes only if nothing else came into it, deepest first.
void removeFirstInstallLeftovers(const TargetResolution& target,
                                 const InstallPlan& plan,
                                 const std::string& modinfoDigest) {
  const std::string modinfo = joinPath(target.MpqFolder, kModinfoName);
  if (!modinfoDigest.empty()) {
    (void)removeAccounted(modinfo, accountedFor(modinfoDigest));
  }
  std::set<std::string> folders = {target.ModFolder, target.MpqFolder,
                                   target.DataRoot};
  for (const WriteOp& op : plan.Writes) {
    for (std::string folder = parentPath(op.Dest);
         folder.size() > target.ModFolder.size() &&
         pathInside(folder, target.ModFolder);
         folder = parentPath(folder)) {
      folders.insert(folder);
    }
  }
  std::vector<std::string> deepestFirst(folders.begin(), folders.end());
  std::ranges::sort(deepestFirst, [](const auto& a, const auto& b) {
    return std::ranges::count(a, '\\') > std::ranges::count(b, '\\');
  });
  for (const std::string& folder : deepestFirst) {
    const auto status = fs::linkStatus(folder);
    if (status && status->kind == fs::FileKind::Directory) {
      (void)fs::removeDirectory(folder);
    }
  }
}

// Takes back the folders a first install made, on every way out that did
// not succeed or clean up itself, an exception included: left behind, they
// would make the next first install refuse the folder.
class NewModFolderGuard {
 public:
  NewModFolderGuard(const TargetResolution& target, const InstallPlan& plan)
      : target_(&target), plan_(&plan) {}
  NewModFolderGuard(const NewModFolderGuard&) = delete;
  NewModFolderGuard& operator=(const NewModFolderGuard&) = delete;
  ~NewModFolderGuard() {
    if (target_ == nullptr) return;
    try {
      removeFirstInstallLeftovers(*target_, *plan_, {});
    } catch (...) {
      // Only empty folders were at stake.
    }
  }
  void dismiss() { target_ = nullptr; }

 private:
  const TargetResolution* target_;
  const InstallPlan* plan_;
};

// What the question asks about: the plan, and its files as they stood.
struct PreparedInstall {
  InstallPlan plan;
  TargetSnapshot asked;
  std::string question;
};

std::unexpected<opResult> refused(Error error) {
  return std::unexpected(opFailure(std::move(error)));
}

// Before the lock: the source is what was checked, and the target resolves
// apart from it.
std::expected<TargetResolution, opResult> checkInstallInputs(
    const InstallWork& work) {
  auto fresh = ValidateSource(work.exeDir);
  if (!fresh || fresh->Files != work.source.Files) {
    opResult result =
        opFailure(Error(std::string(text::kSourceChangedSinceCheck)));
    result.SourceChanged = true;
    return std::unexpected(std::move(result));
  }
  auto resolved = ResolveTarget(work.targetText, work.firstInstall);
  if (!resolved) return refused(resolved.error());
  if (overlapsSource(resolved->DataRoot, work.exeDir)) {
    return refused(Error(std::string(text::kSourceTargetOverlap)));
  }
  return std::move(*resolved);
}

// Under the lock, up to the question: the plan and the snapshot that proves
// it was computed from what stands there.
std::expected<PreparedInstall, opResult> prepareInstall(
    const InstallWork& work, const TargetResolution& target) {
  // The plan, the snapshots, the backup and the writes must all see the
  // same file where an interrupted write left it set aside.
  if (auto recovered =
          recoverInterruptedWrites(target.DataRoot, PlannedRels(work.pillar));
      !recovered) {
    return refused(recovered.error());
  }
  auto plan = BuildInstallPlan(work.exeDir, target.DataRoot, work.pillar);
  if (!plan) return refused(plan.error());
  auto asked = SnapshotPlan(*plan);
  if (!asked) return refused(asked.error());
  // The data was computed from what the plan read; the snapshot proves it
  // is still what stands there.
  if (auto changed = firstDifference(plan->Read, *asked)) {
    return std::unexpected(changedMeanwhile(*changed));
  }
  std::string question = formatMessage(
      text::kInstallConfirm, {work.pillar, target.DataRoot,
                              static_cast<long long>(plan->Writes.size())});
  return PreparedInstall{std::move(*plan), std::move(*asked),
                         std::move(question)};
}

// Under the lock, after the user's yes: the target unchanged since the
// question, the backup, the writes and, should they fail, the rollback.
opResult commitInstall(const InstallWork& work, const TargetResolution& target,
                       const PreparedInstall& prepared) {
  const InstallPlan& plan = prepared.plan;
  auto second = SnapshotPlan(plan);
  if (!second) return opFailure(second.error());
  if (prepared.asked != *second) {
    return opFailure(Error(std::string(text::kTargetChangedMeanwhile)));
  }
  if (auto room = checkDiskSpace(work.exeDir, plan, target); !room) {
    return opFailure(room.error());
  }

  std::optional<NewModFolderGuard> newModFolder;
  if (target.FirstInstall) {
    if (auto made = createNewModFolder(target); !made) {
      return opFailure(made.error());
    }
    newModFolder.emplace(target, plan);
  }
  if (auto made = fs::createDirectories(target.DataRoot); !made) {
    return opFailure(made.error());
  }
  auto backup = TakeBackup(work.exeDir, plan, kBackupKindBeforeInstall);
  if (!backup) return opFailure(backup.error());
  if (auto changed = firstDifference(*second, backup->Recorded)) {
    opResult result = changedMeanwhile(*changed);
    result.BackupPath = backup->Path;
    return result;
  }

  // What this install writes, so that the rollback may replace it.
  TargetSnapshot written;
  for (const WriteOp& op : plan.Writes) {
    written.insert_or_assign(snapshotKey(op.Rel), sha256Hex(op.Data));
  }
  std::string modinfoDigest;
  const auto failAfterWriting = [&](Error error, std::string_view phase) {
    if (newModFolder) newModFolder->dismiss();
    std::string rollback;
    try {
      rollback = rollbackText(RollbackBackup(backup->Path, target, written));
      if (target.FirstInstall) {
        removeFirstInstallLeftovers(target, plan, modinfoDigest);
      }
    } catch (...) {
      rollback = rollbackText(std::unexpected(currentExceptionError()));
    }
    writeFailureLog({work.exeDir, work.targetText, work.pillar,
                     std::string(phase), error, target, rollback,
                     backup->Path});
    opResult result = opFailure(std::move(error));
    result.Rollback = rollback;
    result.BackupPath = backup->Path;
    return result;
  };

  try {
    if (auto applied = ApplyPlan(plan, backup->Recorded); !applied) {
      return failAfterWriting(applied.error(), "write");
    }
    if (target.FirstInstall) {
      auto modinfo = fs::readFile(joinPath(work.exeDir, kModinfoName));
      if (modinfo) modinfoDigest = sha256Hex(*modinfo);
      auto placed = modinfo
                        ? atomicWrite(joinPath(target.MpqFolder, kModinfoName),
                                      *modinfo, accountedFor(kMissing))
                        : Result<void>(std::unexpected(modinfo.error()));
      if (!placed) {
        return failAfterWriting(
            errorf(text::kModinfoInstallFailed, {placed.error()}), "modinfo");
      }
    }
  } catch (...) {
    return failAfterWriting(currentExceptionError(), "write");
  }

  if (newModFolder) newModFolder->dismiss();
  opResult result;
  result.Text = formatMessage(text::kInstallSuccess,
                              {work.pillar, target.DataRoot, backup->Path});
  result.BackupPath = backup->Path;
  return result;
}

LockedResult runInstall(const InstallWork& work, const InstallHooks& hooks) {
  auto target = checkInstallInputs(work);
  if (!target) return {std::move(target.error()), std::nullopt};
  auto acquired = acquireTargetMutex(target->DataRoot);
  if (!acquired) return {opFailure(acquired.error()), std::nullopt};
  return underLock(std::move(*acquired), [&]() -> opResult {
    auto prepared = prepareInstall(work, *target);
    if (!prepared) return std::move(prepared.error());
    if (!hooks.confirm(prepared->question)) {
      opResult result;
      result.Text = std::string(text::kInstallCanceled);
      result.Canceled = true;
      return result;
    }
    return commitInstall(work, *target, *prepared);
  });
}

}  // namespace

void installWorker(const InstallWork& work, const InstallHooks& hooks) {
  storeThenRelease([&] { return runInstall(work, hooks); }, hooks.store);
}

}  // namespace bvl
