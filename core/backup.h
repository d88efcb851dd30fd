// Backups beside the executable: every file an install or a restore is about
// to change is copied away and verified first, and a backup is trusted only
// after its marker, manifest and every copy have been checked again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/install_plan.h"
#include "core/target.h"
#include "core/text/backup_manifest.h"
#include "core/text/error.h"

namespace bvl {

inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kIncompleteMarker = "BACKUP_INCOMPLETE.txt";
inline constexpr std::string_view kCompleteMarker = "BACKUP_COMPLETE.txt";
inline constexpr std::string_view kBackupKindBeforeInstall = "BeforeInstall";
inline constexpr std::string_view kBackupKindBeforeRestore = "BeforeRestore";

// "<stamp>_<kind>" for the current local time.
std::string backupFolderName(std::string_view kind);

// Streams the bytes of source into dest (created or truncated) and flushes.
Result<void> copyFile(std::string_view source, std::string_view dest);

// A manifest bigger than this makes its backup invalid unread.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{16} << 20;

struct TakenBackup {
  std::string Path;
  // What the backup found at each planned file, by snapshot key.
  TargetSnapshot Recorded;
};

// Copies every planned file that exists into a new backup folder under
// exeDir\backups. Only Rel and Dest of each write and the plan's DataRoot
// are used.
Result<TakenBackup> TakeBackup(std::string_view exeDir, const InstallPlan& plan,
                               std::string_view kind);
// The same, returning only the folder's path.
Result<std::string> CreateBackup(std::string_view exeDir,
                                 const InstallPlan& plan,
                                 std::string_view kind);

// Reads and hashes every saved copy in full.
Result<BackupManifest> LoadAndValidateBackup(std::string_view backupDir);
// The same, but a copy already hashed by an earlier call with
// rememberHashes, and unchanged in identity, size and last write since, is
// not read again. For the list only; never before writing.
Result<BackupManifest> validateBackup(std::string_view backupDir,
                                      bool rememberHashes);
// Full paths of the valid backups under exeDir\backups, newest first.
Result<std::vector<std::string>> ListValidBackups(std::string_view exeDir);
// Puts the target back as the backup recorded it. written names, by
// snapshot key, what the operation that rolls back wrote itself: a file may
// hold that or what the backup recorded, and is left alone otherwise.
Result<void> RollbackBackup(std::string_view backupDir,
                            const TargetResolution& target,
                            const TargetSnapshot& written = {});
// Returns the path of the BeforeRestore safety backup.
Result<std::string> RestoreBackup(std::string_view exeDir,
                                  std::string_view backupDir,
                                  const TargetResolution& target);

}  // namespace bvl
