// Backups beside the executable: every file an install or a restore is about
// to change is copied away and verified first, and a backup is trusted only
// after its marker, manifest and every copy have been checked again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_write.h"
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
inline constexpr std::string_view kBackupKindBeforeRemove = "BeforeRemove";

// "<stamp>_<kind>" for the current local time.
std::string backupFolderName(std::string_view kind);

// A manifest bigger than this makes its backup invalid unread.
inline constexpr std::int64_t kMaxManifestBytes = std::int64_t{16} << 20;

// A sibling of a planned file (".bvl_installer_tmp" or ".bvl_installer_old")
// that stood there before the operation: copied into the backup's
// leftovers folder before anything may remove it, and never written back.
struct LeftoverCopy {
  std::string Path;    // the sibling beside the planned file
  std::string Copy;    // its copy under <backup>\leftovers
  std::string Digest;  // what both hold
};

struct TakenBackup {
  std::string Path;
  // What the backup found at each planned file, by snapshot key.
  TargetSnapshot Recorded;
  std::vector<LeftoverCopy> Leftovers;
};

inline constexpr std::string_view kLeftoversFolder = "leftovers";

// Whether a backup keeps the sibling at path as a leftover: only a regular
// file is one; a folder or link of that name is not the operation's own.
bool isLeftover(const std::string& path);

// Copies every named file of dataRoot (relative paths, backslashes) that
// exists into a new backup folder under exeDir\backups, with the leftover
// siblings beside them, and seals it.
Result<TakenBackup> TakeBackup(std::string_view exeDir,
                               std::string_view dataRoot,
                               const std::vector<std::string>& rels,
                               std::string_view kind);

// Reads and hashes every saved copy in full.
Result<BackupManifest> LoadAndValidateBackup(std::string_view backupDir);
// The same, but a copy already hashed by an earlier call with
// rememberHashes, and unchanged in identity, size and last write since, is
// not read again. For the list, and for plans that read each copy they use
// through readSavedCopy; never as the proof before writing.
Result<BackupManifest> validateBackup(std::string_view backupDir,
                                      bool rememberHashes);
// A backup as an operation that relies on it finds it: its manifest when it
// is valid (hashed as validateBackup hashes it), none when it is not a valid
// backup (incomplete, changed, missing a copy), and an error when one of its
// files could not be looked at or read just now (held open by another
// program, a failing disk): a backup that may well be valid.
Result<std::optional<BackupManifest>> inspectBackup(std::string_view backupDir,
                                                    bool rememberHashes);
// Full paths of the valid backups under exeDir\backups, newest first.
Result<std::vector<std::string>> ListValidBackups(std::string_view exeDir);

// A saved copy read for writing back: exactly the bytes the entry records,
// whatever happened to the copy since the backup was validated.
Result<std::string> readSavedCopy(std::string_view backupDir,
                                  const BackupEntry& entry);

// A file that a rollback could not put back, by snapshot key.
struct NotBack {
  std::string Key;
  Error Reason;
};

// How a rollback went: refused as a whole (the backup invalid, another data
// root), or tried file by file, naming each file that is not back.
struct RollbackReport {
  std::optional<Error> Refused;
  std::vector<NotBack> Files;
  bool ok() const { return !Refused && Files.empty(); }
  // The reason, or each file with its reason.
  Error error() const;
};

// Puts the target back as the backup recorded it. written names, by
// snapshot key, what the operation that rolls back wrote itself: a file may
// hold that or what the backup recorded, and is left alone otherwise. A file
// that already holds what the backup recorded is not touched, and a file
// that cannot be put back does not stop the others.
RollbackReport RollbackBackup(std::string_view backupDir,
                              const TargetResolution& target,
                              const TargetSnapshot& written = {},
                              const StepCheck& check = {});

}  // namespace bvl
