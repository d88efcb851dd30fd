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

#include "core/fs.h"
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

// One look at a file of the target: its digest, and the identity the file
// kept all the while it was read (none when it changed meanwhile).
struct FileLook {
  std::string digest;
  std::optional<fs::FileIdentity> identity;
};
// By snapshot key. A later look at a file whose identity is still the one
// an earlier look saw takes that look's digest instead of reading it again;
// the backup, which hashes every byte it saves, is the proof before writing.
using TargetLooks = std::map<std::string, FileLook>;

struct InstallPlan {
  std::vector<WriteOp> Writes;
  std::string DataRoot;
  // What the target held where the plan read it: the digest of each class
  // timeline whose data was patched from the target's text, or kMissing
  // where the vanilla baseline stood in.
  TargetSnapshot Read;
  // The looks behind Read, for the class timelines that exist.
  TargetLooks Looks;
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

// The same into text, whose memory is reused: a caller reading many files
// in turn keeps one buffer instead of taking fresh memory for each.
Result<void> readPlannedFileInto(std::string_view path,
                                 std::optional<std::int64_t> seenSize,
                                 std::string& text,
                                 const std::atomic<bool>* stop = nullptr);

// The relative paths (backslashes) an install with the normalised pillar
// code writes, in plan order.
std::vector<std::string> PlannedRels(std::string_view code);

// The snapshot key of a relative path: forward slashes.
std::string snapshotKey(std::string_view rel);

Result<InstallPlan> BuildInstallPlan(std::string_view sourceRoot,
                                     std::string_view dataRoot,
                                     std::string_view pillarText);
// The digest (or kMissing) of every planned file as it stands now. Files
// the plan read and whose identity has not changed since keep the plan's
// digest; looks, when given, receives what this snapshot saw.
Result<TargetSnapshot> SnapshotPlan(const InstallPlan& plan,
                                    TargetLooks* looks = nullptr);
// The same for any files of a data root: relative path (backslashes) and
// destination of each, with the earlier looks that may be reused.
Result<TargetSnapshot> SnapshotFiles(
    std::string_view dataRoot,
    const std::vector<std::pair<std::string, std::string>>& files,
    const TargetLooks& earlier = {}, TargetLooks* looks = nullptr);

// Folders below a data root already found to be plain folders, so that one
// pass over a plan looks at each of them once.
using PlainFolders = std::set<std::string>;

// Whether a folder between root and root\rel is a link or junction: a file
// written there would land wherever the link points, outside the root. The
// walk ends at the first missing folder, below which nothing exists yet.
Result<bool> linkOnTheWay(std::string_view root, std::string_view rel,
                          PlainFolders& plain);

}  // namespace bvl
