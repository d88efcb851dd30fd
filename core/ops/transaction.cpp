#include "core/ops/transaction.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"

namespace bvl::ops {
namespace {

constexpr std::string_view kModinfoName = "modinfo.json";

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

OpOutcome changedMeanwhile(std::string_view key) {
  OpOutcome outcome = refusedFor(Refusal::TargetFileChanged);
  outcome.ChangedFile = withBackslashes(key);
  return outcome;
}

// Whether path lies in the data root, and its part below it.
std::optional<std::string> relativeTo(std::string_view dataRoot,
                                      std::string_view path) {
  const std::string root = pathKey(dataRoot);
  const std::string key = pathKey(path);
  if (key.size() <= root.size() + 1 || !key.starts_with(root) ||
      key[root.size()] != '\\') {
    return std::nullopt;
  }
  return cleanPath(path).substr(cleanPath(dataRoot).size() + 1);
}

// Right before each step in the target: the data root still really lies
// where it lay when the lock was taken, and no folder between it and the
// file has become a link since. A link made after the plan would carry the
// step out of the mod.
std::unexpected<Error> moved(std::string_view dest) {
  return fail(
      errorf("대상 경로가 계획 뒤에 바뀌어 쓰지 않았습니다: %s", {dest}));
}

// The data root alone, for the files a first install writes above it.
StepCheck locationCheck(const Transaction& tx) {
  return [&tx](std::string_view dest) -> Result<void> {
    if (!samePath(realLocation(tx.target.DataRoot), tx.location)) {
      return moved(dest);
    }
    return {};
  };
}

StepCheck wayCheck(const Transaction& tx) {
  return [&tx](std::string_view dest) -> Result<void> {
    if (auto located = locationCheck(tx)(dest); !located) return located;
    const auto rel = relativeTo(tx.target.DataRoot, dest);
    if (!rel) return moved(dest);
    PlainFolders fresh;
    const auto through = linkOnTheWay(tx.target.DataRoot, *rel, fresh);
    if (!through) return fail(through.error());
    if (*through) return moved(dest);
    return {};
  };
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
void removeFirstInstallLeftovers(const Transaction& tx,
                                 const std::string& modinfoDigest) {
  const TargetResolution& target = tx.target;
  const std::string modinfo = joinPath(target.MpqFolder, kModinfoName);
  if (!modinfoDigest.empty()) {
    (void)removeAccounted(modinfo, accountedFor(modinfoDigest));
  }
  std::set<std::string> folders = {target.ModFolder, target.MpqFolder,
                                   target.DataRoot};
  for (const TxFile& file : tx.files) {
    for (std::string folder = parentPath(file.Dest);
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
    // A folder reached through a link made meanwhile is somewhere else.
    if (status && status->kind == fs::FileKind::Directory &&
        samePath(realLocation(folder), folder)) {
      (void)fs::removeDirectory(folder);
    }
  }
}

// Takes back the folders a first install made, on every way out that did
// not succeed or clean up itself, an exception included: left behind, they
// would make the next first install refuse the folder.
class NewModFolderGuard {
 public:
  explicit NewModFolderGuard(const Transaction& tx) : tx_(&tx) {}
  NewModFolderGuard(const NewModFolderGuard&) = delete;
  NewModFolderGuard& operator=(const NewModFolderGuard&) = delete;
  ~NewModFolderGuard() {
    if (tx_ == nullptr) return;
    try {
      removeFirstInstallLeftovers(*tx_, {});
    } catch (...) {
      // Only empty folders were at stake.
    }
  }
  void dismiss() { tx_ = nullptr; }

 private:
  const Transaction* tx_;
};

// Removes the leftovers that the backup kept, each only while it still
// holds the bytes that were copied, and adds those that went to removed:
// one held open or written since stays, and is not reported gone.
void removeLeftovers(const std::vector<LeftoverCopy>& leftovers,
                     const StepCheck& check,
                     std::vector<LeftoverCopy>& removed) {
  static_assert(kTempSuffix.size() == kOldSuffix.size());
  for (const LeftoverCopy& leftover : leftovers) {
    const std::string dest =
        leftover.Path.substr(0, leftover.Path.size() - kTempSuffix.size());
    if (!check(dest)) continue;
    // Bytes written into it since its copy was made are not removed.
    if (const auto gone = removeIfHolds(leftover.Path, {leftover.Digest});
        gone && *gone) {
      removed.push_back(leftover);
    }
  }
}

// The steps up to the backup: nothing in the target is written before they
// all pass, so a failure among them is a refusal.
struct Prepared {
  TakenBackup backup;
  std::optional<NewModFolderGuard> newModFolder;
};

std::optional<OpOutcome> prepare(const Transaction& tx, Prepared& prepared) {
  std::vector<std::pair<std::string, std::string>> planned;
  TargetSnapshot asked;
  TargetLooks looked;
  std::vector<StakedFile> staked;
  std::vector<std::string> rels;
  for (const TxFile& file : tx.files) {
    if (!file.Planned.empty()) {
      planned.emplace_back(file.Rel, file.Dest);
      asked.insert_or_assign(snapshotKey(file.Rel), file.Planned);
      if (file.PlannedIdentity) {
        looked.insert_or_assign(snapshotKey(file.Rel),
                                FileLook{file.Planned, file.PlannedIdentity});
      }
    }
    staked.push_back({file.Dest, file.Remove ? 0 : file.Size});
    rels.push_back(file.Rel);
  }
  for (const std::string& rel : tx.siblingsOnly) {
    auto dest = safeJoin(tx.target.DataRoot, rel);
    if (!dest) return refusedWith(dest.error());
    staked.push_back({std::move(*dest), 0});
    rels.push_back(rel);
  }
  auto second = SnapshotFiles(tx.target.DataRoot, planned, looked);
  if (!second) return refusedWith(second.error());
  if (asked != *second) return refusedFor(Refusal::TargetChanged);
  if (auto room =
          checkDiskSpace(tx.exeDir, tx.target.DataRoot, staked, freeBytes);
      !room) {
    return refusedWith(room.error());
  }
  // The folders made here and the backup must reach the target where the
  // lock was taken, not through a link made since.
  const StepCheck located = locationCheck(tx);
  if (auto there = located(tx.target.DataRoot); !there) {
    return refusedWith(there.error());
  }
  if (tx.target.FirstInstall) {
    if (auto made = createNewModFolder(tx.target); !made) {
      return refusedWith(made.error());
    }
    prepared.newModFolder.emplace(tx);
  }
  if (auto made = fs::createDirectories(tx.target.DataRoot); !made) {
    return refusedWith(made.error());
  }
  if (auto there = located(tx.target.DataRoot); !there) {
    return refusedWith(there.error());
  }
  auto backup = TakeBackup(tx.exeDir, tx.target.DataRoot, rels, tx.backupKind);
  if (!backup) return refusedWith(backup.error());
  prepared.backup = std::move(*backup);
  if (auto changed = firstDifference(*second, prepared.backup.Recorded)) {
    // The leftovers it kept stay where they are.
    OpOutcome outcome = changedMeanwhile(*changed);
    outcome.BackupPath = prepared.backup.Path;
    return outcome;
  }
  return std::nullopt;
}

// Writes or removes one file, accounted by what the backup recorded.
Result<void> applyOne(const TxFile& file, const TargetSnapshot& recorded,
                      const StepCheck& check) {
  const auto found = recorded.find(snapshotKey(file.Rel));
  const Accounted accounted =
      found == recorded.end() ? Accounted{} : accountedFor(found->second);
  if (file.Remove) return removeAccounted(file.Dest, accounted, check);
  if (file.Data) {
    return atomicWrite(file.Dest, *file.Data, accounted, check, file.Digest);
  }
  auto bytes = file.Load();
  if (!bytes) return fail(bytes.error());
  return atomicWrite(file.Dest, *bytes, accounted, check);
}

}  // namespace

OpOutcome commitTransaction(const Transaction& tx) {
  Prepared prepared;
  try {
    if (auto refused = prepare(tx, prepared)) return std::move(*refused);
  } catch (...) {
    return refusedWith(currentExceptionError());
  }
  const TakenBackup& backup = prepared.backup;
  const StepCheck check = wayCheck(tx);

  // What this operation writes, so that the rollback may replace it.
  TargetSnapshot written;
  for (const TxFile& file : tx.files) {
    written.insert_or_assign(snapshotKey(file.Rel), file.Digest);
  }
  std::string modinfoDigest;
  std::vector<LeftoverCopy> removedLeftovers;
  const auto failAfterWriting = [&](Error error, std::string_view phase) {
    if (prepared.newModFolder) prepared.newModFolder->dismiss();
    RollbackReport rollback;
    try {
      rollback = RollbackBackup(backup.Path, tx.target, written, check);
      if (tx.target.FirstInstall) {
        removeFirstInstallLeftovers(tx, modinfoDigest);
      }
    } catch (...) {
      rollback.Refused = currentExceptionError();
    }
    FailureLogFields log = tx.log;
    log.exeDir = tx.exeDir;
    log.target = tx.target;
    log.phase = std::string(phase);
    log.error = error;
    log.rollback = rollbackLine(rollback);
    if (log.backupPath.empty()) log.backupPath = backup.Path;
    try {
      writeFailureLog(log);
    } catch (...) {
      // The log is a help; the outcome below is what must get out.
    }
    OpOutcome outcome;
    outcome.Kind = OutcomeKind::Failed;
    outcome.Err = std::move(error);
    outcome.Rollback = std::move(rollback);
    outcome.BackupPath = backup.Path;
    outcome.Leftovers = removedLeftovers;
    return outcome;
  };

  try {
    removeLeftovers(backup.Leftovers, check, removedLeftovers);
    for (const TxFile& file : tx.files) {
      if (auto done = applyOne(file, backup.Recorded, check); !done) {
        Error error = tx.nameFailedWrite
                          ? errorf("%s 쓰기 실패: %w", {file.Rel, done.error()})
                          : done.error();
        return failAfterWriting(std::move(error), tx.log.phase);
      }
    }
    if (tx.modinfo) {
      auto modinfo = fs::readFile(*tx.modinfo);
      if (modinfo) modinfoDigest = sha256Hex(*modinfo);
      auto placed =
          modinfo
              ? atomicWrite(joinPath(tx.target.MpqFolder, kModinfoName),
                            *modinfo, accountedFor(kMissing), locationCheck(tx))
              : Result<void>(std::unexpected(modinfo.error()));
      if (!placed) {
        return failAfterWriting(
            errorf("modinfo.json 설치 실패: %w", {placed.error()}), "modinfo");
      }
    }
  } catch (...) {
    return failAfterWriting(currentExceptionError(), tx.log.phase);
  }

  if (prepared.newModFolder) prepared.newModFolder->dismiss();
  OpOutcome outcome;
  outcome.DataRoot = tx.target.DataRoot;
  outcome.BackupPath = backup.Path;
  outcome.Leftovers = std::move(removedLeftovers);
  return outcome;
}

}  // namespace bvl::ops
