// The complete set of files an install writes, each with its final bytes,
// computed before anything in the target is touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/error.h"
#include "core/text/stop_flag.h"  // kReadingStopped

namespace bvl {

struct WriteOp {
  std::string Rel;     // relative to the data root, backslashes
  std::string Dest;    // absolute, inside the data root
  std::string Source;  // the package file a copied asset came from, or empty
  std::string Data;    // the complete final content
};

// Rel with forward slashes -> SHA-256 digest, or kMissing.
using TargetSnapshot = std::map<std::string, std::string>;
inline constexpr std::string_view kMissing = "<missing>";

struct InstallPlan {
  std::vector<WriteOp> Writes;
  std::string DataRoot;
  // What the target held where the plan read it: the digest of each class
  // timeline whose data was patched from the target's text, or kMissing
  // where the vanilla baseline stood in.
  TargetSnapshot Read;
};

// A file the plan must hold whole is refused above this size.
inline constexpr std::int64_t kMaxPlannedFileBytes = std::int64_t{256} << 20;

// The refusal of a file larger than kMaxPlannedFileBytes.
Error plannedFileTooBig(std::string_view path);

// A file read whole, at most kMaxPlannedFileBytes of it: a larger one is
// refused, also one that another program makes grow after its size was
// looked at. Read in chunks; with stop, a reading that sees it true between
// two ends with the error kReadingStopped.
Result<std::string> readPlannedFile(std::string_view path,
                                    const std::atomic<bool>* stop = nullptr);
// The same for a file whose size was just looked at (none when that
// failed): the size is not asked again.
Result<std::string> readPlannedFile(std::string_view path,
                                    std::optional<std::int64_t> seenSize,
                                    const std::atomic<bool>* stop = nullptr);

// The relative paths (backslashes) an install with the normalised pillar
// code writes, in plan order.
std::vector<std::string> PlannedRels(std::string_view code);

// The snapshot key of a relative path: forward slashes.
std::string snapshotKey(std::string_view rel);

Result<InstallPlan> BuildInstallPlan(std::string_view sourceRoot,
                                     std::string_view dataRoot,
                                     std::string_view pillarText);
Result<TargetSnapshot> SnapshotPlan(const InstallPlan& plan);
// The same for any files of a data root: relative path (backslashes) and
// destination of each.
Result<TargetSnapshot> SnapshotFiles(
    std::string_view dataRoot,
    const std::vector<std::pair<std::string, std::string>>& files);

// Folders below a data root already found to be plain folders, so that one
// pass over a plan looks at each of them once.
using PlainFolders = std::set<std::string>;

// Whether a folder between root and root\rel is a link or junction: a file
// written there would land wherever the link points, outside the root. The
// walk ends at the first missing folder, below which nothing exists yet.
Result<bool> linkOnTheWay(std::string_view root, std::string_view rel,
                          PlainFolders& plain);

}  // namespace bvl
