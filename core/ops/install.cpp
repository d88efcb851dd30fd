#include "core/ops/install.h"

#include <optional>
#include <string>
#include <utility>

#include "core/atomic_write.h"
#include "core/file_hash.h"
#include "core/install_plan.h"
#include "core/ops/target_lock.h"
#include "core/ops/transaction.h"
#include "core/path_rules.h"
#include "core/target.h"

namespace bvl::ops {
namespace {

// Before the lock: the source is what was checked, and the target resolves
// apart from it.
std::expected<TargetResolution, OpOutcome> checkInputs(
    const InstallRequest& request) {
  if (!sourceUnchanged(request.exeDir, request.source)) {
    return std::unexpected(refusedFor(Refusal::SourceChanged));
  }
  auto resolved = ResolveTarget(request.targetText, request.firstInstall);
  if (!resolved) return std::unexpected(refusedWith(resolved.error()));
  if (overlapsSource(resolved->DataRoot, request.exeDir)) {
    return std::unexpected(refusedFor(Refusal::SourceTargetOverlap));
  }
  return std::move(*resolved);
}

// Under the lock: the plan, proved to be computed from what stands there,
// as the transaction's files.
std::expected<std::vector<TxFile>, OpOutcome> planInstall(
    const InstallRequest& request, const TargetResolution& target) {
  // The plan, the snapshots, the backup and the writes must all see the
  // same file where an interrupted write left it set aside.
  if (auto recovered = recoverInterruptedWrites(target.DataRoot,
                                                PlannedRels(request.pillar));
      !recovered) {
    return std::unexpected(refusedWith(recovered.error()));
  }
  auto plan = BuildInstallPlan(request.exeDir, target.DataRoot, request.pillar);
  if (!plan) return std::unexpected(refusedWith(plan.error()));
  TargetLooks looks;
  auto asked = SnapshotPlan(*plan, &looks);
  if (!asked) return std::unexpected(refusedWith(asked.error()));
  std::vector<TxFile> files;
  for (WriteOp& write : plan->Writes) {
    const std::string key = snapshotKey(write.Rel);
    // The data was computed from what the plan read; the snapshot proves
    // it is still what stands there.
    if (const auto read = plan->Read.find(key);
        read != plan->Read.end() && read->second != asked->at(key)) {
      OpOutcome changed = refusedFor(Refusal::TargetFileChanged);
      changed.ChangedFile = write.Rel;
      return std::unexpected(std::move(changed));
    }
    TxFile file;
    file.Rel = std::move(write.Rel);
    file.Dest = std::move(write.Dest);
    file.Planned = asked->at(key);
    if (const auto look = looks.find(key); look != looks.end()) {
      file.PlannedIdentity = look->second.identity;
    }
    file.Digest = sha256Hex(write.Data);
    file.Size = write.Data.size();
    file.Data = std::move(write.Data);
    files.push_back(std::move(file));
  }
  return files;
}

OpOutcome installUnderLock(const InstallRequest& request,
                           const TargetResolution& target, std::string location,
                           const InstallHooks& hooks) {
  // Nothing is written before the transaction: whatever ends the run up to
  // there, an exception included, is a refusal.
  std::expected<std::vector<TxFile>, OpOutcome> files;
  try {
    files = planInstall(request, target);
    if (files &&
        !hooks.confirm({request.pillar, target.DataRoot, files->size()})) {
      OpOutcome canceled;
      canceled.Kind = OutcomeKind::Canceled;
      return canceled;
    }
  } catch (...) {
    return refusedWith(currentExceptionError());
  }
  if (!files) return std::move(files.error());
  Transaction tx;
  tx.exeDir = request.exeDir;
  tx.target = target;
  tx.location = std::move(location);
  tx.backupKind = std::string(kBackupKindBeforeInstall);
  tx.files = std::move(*files);
  if (target.FirstInstall)
    tx.modinfo = joinPath(request.exeDir, "modinfo.json");
  tx.log.targetText = request.targetText;
  tx.log.pillar = request.pillar;
  tx.log.phase = "write";
  return commitTransaction(tx);
}

LockedOutcome runInstall(const InstallRequest& request,
                         const InstallHooks& hooks) {
  auto target = checkInputs(request);
  if (!target) return {std::move(target.error()), std::nullopt};
  return underTargetLock(*target, [&](std::string location) {
    return installUnderLock(request, *target, std::move(location), hooks);
  });
}

}  // namespace

void RunInstall(const InstallRequest& request, const InstallHooks& hooks) {
  storeThenRelease([&] { return runInstall(request, hooks); }, hooks.store);
}

}  // namespace bvl::ops
