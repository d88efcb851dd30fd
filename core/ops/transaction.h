// The one way an operation changes a target, shared by the install and the
// restore: look again at what the plan was made from, check space, back up
// every file it will touch (and the leftovers beside them), write or remove
// each file verified and accounted, and on any failure roll back and leave a
// failure log. Runs under the target lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/ops/disk_space.h"
#include "core/ops/failure_log.h"
#include "core/ops/outcome.h"
#include "core/target.h"

namespace bvl::ops {

// One file of a transaction and the state it was planned from.
struct TxFile {
  std::string Rel;   // relative to the data root, backslashes
  std::string Dest;  // inside the data root
  // The digest (or kMissing) the plan saw; empty where the plan does not
  // depend on it, as in a restore.
  std::string Planned;
  // The identity the file kept while Planned was taken, if it did: the
  // look again before the backup reuses Planned while it is unchanged.
  std::optional<fs::FileIdentity> PlannedIdentity;
  bool Remove = false;  // the file goes instead of being written
  // The new bytes: held, or read when their turn comes (Load), with their
  // digest and size known beforehand.
  std::optional<std::string> Data;
  std::function<Result<std::string>()> Load;
  std::string Digest;
  std::uint64_t Size = 0;
};

struct Transaction {
  std::string exeDir;
  TargetResolution target;
  // Where the data root really was when the lock was taken: no step may
  // reach the target through anywhere else.
  std::string location;
  std::string backupKind;
  std::vector<TxFile> files;
  // Files the run does not write, whose leftover siblings (from a run that
  // was killed after it had finished with them) the backup keeps and the
  // run removes, as it does beside its own files.
  std::vector<std::string> siblingsOnly;
  // Whether a failed write names its file ("%s 쓰기 실패: %w").
  bool nameFailedWrite = true;
  // A first install's own modinfo.json, written last and in no backup.
  std::optional<std::string> modinfo;
  // What the failure log says besides the error and the rollback; an empty
  // backupPath stands for this run's own backup.
  FailureLogFields log;
};

OpOutcome commitTransaction(const Transaction& transaction);

}  // namespace bvl::ops
