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
  return underTargetLock(*target, [&](std::string location) {
    return RestoreBackup(request.exeDir, request.backupPath, *target,
                         request.targetText, std::move(location));
  });
}

}  // namespace

namespace {

// Everything before the transaction: nothing is written yet, so whatever
// ends it, an exception included, is a refusal.
std::expected<Transaction, OpOutcome> planRestore(
    std::string_view exeDir, std::string_view backupDir,
    const TargetResolution& target, std::string_view targetText,
    std::string location) {
  auto manifest = LoadAndValidateBackup(backupDir);
  const auto refused = [](Error error) {
    return std::unexpected(refusedWith(std::move(error)));
  };
  if (!manifest) return refused(manifest.error());
  // Real locations, as the lock compares them: a backup taken through
  // another spelling of the same folder belongs to it.
  if (!sameLocation(manifest->DataRoot, target.DataRoot)) {
    return refused(Error("선택한 target의 dataRoot가 백업과 다릅니다"));
  }

  Transaction tx;
  tx.exeDir = std::string(exeDir);
  tx.target = target;
  tx.location = std::move(location);
  tx.backupKind = std::string(kBackupKindBeforeRestore);
  tx.nameFailedWrite = false;
  std::vector<std::string> rels;
  for (const BackupEntry& entry : manifest->Entries) {
    TxFile file;
    file.Rel = withBackslashes(entry.RelativePath);
    auto dest = safeJoin(target.DataRoot, file.Rel);
    if (!dest) return refused(dest.error());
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
    return refused(recovered.error());
  }
  tx.log.targetText = std::string(targetText);
  tx.log.phase = "restore";
  tx.log.backupPath = std::string(backupDir);
  tx.log.operation = "RESTORE";
  return tx;
}

}  // namespace

OpOutcome RestoreBackup(std::string_view exeDir, std::string_view backupDir,
                        const TargetResolution& target,
                        std::string_view targetText, std::string location) {
  if (location.empty()) location = realLocation(target.DataRoot);
  std::expected<Transaction, OpOutcome> planned;
  try {
    planned =
        planRestore(exeDir, backupDir, target, targetText, std::move(location));
  } catch (...) {
    planned = std::unexpected(refusedWith(currentExceptionError()));
  }
  OpOutcome outcome =
      planned ? commitTransaction(*planned) : std::move(planned.error());
  outcome.DataRoot = target.DataRoot;
  return outcome;
}

void RunRestore(const RestoreRequest& request, const OutcomeStore& store) {
  storeThenRelease([&] { return runRestore(request); }, store);
}

}  // namespace bvl::ops
