/*
 * Estimates the disk space an install's writes need and refuses the run when the target or backup
 * volume has too little. The plan overload turns each write into a destination and byte count and
 * passes them on. The file-list overload sums new bytes plus the size of any file already at each
 * destination. It then asks a replaceable query for free space on each volume's root, by default
 * GetDiskFreeSpaceExW through freeBytes. A query that fails skips that volume's check.
 */
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "core/fs.h"
#include "core/ops/disk_space.h"
#include "core/path_rules.h"
#include "core/win_text.h"

namespace bvl {
namespace {

// Headroom of 16 MiB added to each volume's requirement.
constexpr std::uint64_t kMargin = 16ull * 1024 * 1024;

std::string volumeRoot(std::string_view path) {
  std::string root(volumeName(path));
  root += '\\';
  return root;
}

}  // namespace

Result<std::uint64_t> freeBytes(std::string_view path) {
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(toWide(path).c_str(), &available, &total, &free)) {
    return fail(fs::systemError("diskfree", path, GetLastError()));
  }
  // The bytes available to the calling user, which disk quotas can make smaller than the volume's
  // total free bytes.
  return available.QuadPart;
}

Result<void> checkDiskSpace(std::string_view exeDir, const InstallPlan& plan,
                            const TargetResolution& target) {
  return checkDiskSpace(exeDir, plan, target, freeBytes);
}

Result<void> checkDiskSpace(std::string_view exeDir, const InstallPlan& plan,
                            const TargetResolution& target,
                            const FreeBytesQuery& query) {
  std::vector<StakedFile> files;
  for (const WriteOp& write : plan.Writes) {
    files.push_back({write.Dest, write.Data.size()});
  }
  return checkDiskSpace(exeDir, target.DataRoot, files, query);
}

Result<void> checkDiskSpace(std::string_view exeDir, std::string_view dataRoot,
                            const std::vector<StakedFile>& files,
                            const FreeBytesQuery& query) {
  // New content plus what it replaces: the old file lives on in the backup
  // and beside the temporary file until the rename.
  std::uint64_t stake = 0;
  for (const StakedFile& file : files) {
    stake += file.NewBytes;
    // A destination that does not exist, or whose status cannot be read, adds nothing.
    const auto status = fs::status(file.Dest);
    if (status) stake += static_cast<std::uint64_t>(status->size);
  }

  const auto targetFree = query(volumeRoot(dataRoot));
  // With a stake of 10 MiB, the target volume must have 3 × 10 + 16 = 46 MiB free and the backup
  // volume 10 + 16 = 26 MiB.
  if (targetFree && *targetFree < 3 * stake + kMargin) {
    return fail("target 볼륨 여유 공간이 부족합니다");
  }
  const auto backupFree = query(volumeRoot(exeDir));
  if (backupFree && *backupFree < stake + kMargin) {
    return fail("backup 볼륨 여유 공간이 부족합니다");
  }
  return {};
}

}  // namespace bvl
