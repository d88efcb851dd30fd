// What an operation (install, restore, removal) tells its front end: how it
// ended and the facts behind it, never a sentence. The window and the command
// line word it themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/text/error.h"

namespace bvl::ops {

enum class OutcomeKind {
  Done,
  Canceled,  // the user said no; nothing written
  Refused,   // stopped before writing; nothing written
  Failed,    // stopped after writing began; Rollback tells how it went
};

// A refusal of the operation's own, which the front end words; Other means
// that Err says it all.
enum class Refusal {
  Other,
  SourceChanged,        // the package differs from the one checked
  SourceTargetOverlap,  // the data root shares a location with the exe folder
  TargetChanged,        // the target changed while the question was open
  TargetFileChanged,    // ChangedFile changed since the plan read it
};

// What a removal found and did, beyond what every operation reports.
struct RemovalFacts {
  bool NothingToRemove = false;    // no pillar events: nothing written
  std::vector<std::string> Codes;  // the pillar codes taken out
  // Classes whose earlier text no backup held: only the pillar events
  // were taken out of what stands there now.
  std::vector<std::string> WithoutBackup;
  // Asset files (relative, backslashes) left in place for want of a
  // backup that recorded what stood there before.
  std::vector<std::string> KeptAssets;
  // The first install's mod folder, once it is gone.
  std::string RemovedModFolder;
  // The first install's mod folder that was to go but stays: something
  // came into it, or another program held one of its folders. A later
  // removal takes it once nothing else is in it.
  std::string KeptModFolder;
};

struct OpOutcome {
  OutcomeKind Kind = OutcomeKind::Done;
  Refusal Why = Refusal::Other;
  std::string ChangedFile;  // TargetFileChanged: relative, backslashes
  std::string DataRoot;     // once the target resolved
  std::string BackupPath;   // the backup this run took, once it has one
  std::optional<Error> Err;
  // After writing began: the rollback's outcome, file by file.
  std::optional<RollbackReport> Rollback;
  // Siblings that earlier runs left, kept in this run's backup and removed.
  std::vector<LeftoverCopy> Leftovers;
  // A removal's own facts, once it has planned.
  std::optional<RemovalFacts> Removal;
};

inline OpOutcome refusedWith(Error error) {
  OpOutcome outcome;
  outcome.Kind = OutcomeKind::Refused;
  outcome.Err = std::move(error);
  return outcome;
}

inline OpOutcome refusedFor(Refusal why) {
  OpOutcome outcome;
  outcome.Kind = OutcomeKind::Refused;
  outcome.Why = why;
  return outcome;
}

// An exception that escaped an operation's own boundaries.
inline OpOutcome failedWith(Error error) {
  OpOutcome outcome;
  outcome.Kind = OutcomeKind::Failed;
  outcome.Err = std::move(error);
  return outcome;
}

}  // namespace bvl::ops
