#include "core/ops/restore.h"

#include <string>
#include <utility>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/install_plan.h"
#include "core/ops/target_lock.h"
#include "core/ops/transaction.h"
#include "core/path_rules.h"

namespace bvl::ops {
namespace {

LockedOutcome runRestore(const RestoreRequest& request) {
  // A restore always puts files back into an existing mod.
  auto target = ResolveTarget(request.targetText, false);
  if (!target) return {refusedWith(target.error()), std::nullopt};
  if (overlapsSource(target->DataRoot, request.exeDir)) {
    return {refusedFor(Refusal::SourceTargetOverlap), std::nullopt};
  }
  auto acquired = acquireTargetMutex(target->DataRoot);
  if (!acquired) return {refusedWith(acquired.error()), std::nullopt};
  LockedOutcome end = underLock(std::move(*acquired), [&] {
    return RestoreBackup(request.exeDir, request.backupPath, *target,
                         request.targetText);
  });
  end.outcome.DataRoot = target->DataRoot;
  return end;
}

}  // namespace

OpOutcome RestoreBackup(std::string_view exeDir, std::string_view backupDir,
                        const TargetResolution& target,
                        std::string_view targetText) {
  auto manifest = LoadAndValidateBackup(backupDir);
  if (!manifest) return refusedWith(manifest.error());
  // Real locations, as the lock compares them: a backup taken through
  // another spelling of the same folder belongs to it.
  if (!sameLocation(manifest->DataRoot, target.DataRoot)) {
    return refusedWith(Error("선택한 target의 dataRoot가 백업과 다릅니다"));
  }

  Transaction tx;
  tx.exeDir = std::string(exeDir);
  tx.target = target;
  tx.location = realLocation(target.DataRoot);
  tx.backupKind = std::string(kBackupKindBeforeRestore);
  tx.nameFailedWrite = false;
  std::vector<std::string> rels;
  for (const BackupEntry& entry : manifest->Entries) {
    TxFile file;
    file.Rel = withBackslashes(entry.RelativePath);
    auto dest = safeJoin(target.DataRoot, file.Rel);
    if (!dest) return refusedWith(dest.error());
    file.Dest = std::move(*dest);
    file.Remove = !entry.Existed;
    file.Digest = entry.Existed ? entry.SHA256 : std::string(kMissing);
    file.Size = static_cast<std::uint64_t>(entry.Size);
    file.Load = [backupDir = std::string(backupDir), entry] {
      return readSavedCopy(backupDir, entry);
    };
    rels.push_back(file.Rel);
    tx.files.push_back(std::move(file));
  }
  // The safety backup must record the files as the writes will find them.
  if (auto recovered = recoverInterruptedWrites(target.DataRoot, rels);
      !recovered) {
    return refusedWith(recovered.error());
  }
  tx.log.targetText = std::string(targetText);
  tx.log.phase = "restore";
  tx.log.backupPath = std::string(backupDir);
  tx.log.operation = "RESTORE";
  OpOutcome outcome = commitTransaction(tx);
  outcome.DataRoot = target.DataRoot;
  return outcome;
}

void RunRestore(const RestoreRequest& request, const OutcomeStore& store) {
  storeThenRelease([&] { return runRestore(request); }, store);
}

}  // namespace bvl::ops
