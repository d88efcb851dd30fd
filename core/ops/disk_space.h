// Free-space check before an install: room for the new files (written
// through temporary siblings) on the data root's volume, and for the backup
// on the exe directory's volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_plan.h"
#include "core/target.h"
#include "core/text/error.h"

namespace bvl {

// Bytes available to the calling user (quotas honoured) on the volume that
// holds path; the error carries the Win32 code.
Result<std::uint64_t> freeBytes(std::string_view path);

using FreeBytesQuery = std::function<Result<std::uint64_t>(std::string_view)>;

// One file an operation puts into the target: where, and how many new bytes.
struct StakedFile {
  std::string Dest;
  std::uint64_t NewBytes = 0;
};

// Fails when a volume has too little room for the files: their new bytes
// plus what they replace, three times on the target's volume (temporary
// copies and set-aside files) and once on the backup's. A volume whose query
// fails is not tested.
Result<void> checkDiskSpace(std::string_view exeDir, std::string_view dataRoot,
                            const std::vector<StakedFile>& files,
                            const FreeBytesQuery& query);

// Fails when a volume has too little room for the plan. A volume whose
// query fails is not tested. Only target.DataRoot is used.
Result<void> checkDiskSpace(std::string_view exeDir, const InstallPlan& plan,
                            const TargetResolution& target);
// The same with the free-space query replaced, for tests.
Result<void> checkDiskSpace(std::string_view exeDir, const InstallPlan& plan,
                            const TargetResolution& target,
                            const FreeBytesQuery& query);

}  // namespace bvl
