#include "core/backup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/atomic_write.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/local_clock.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace bvl {
namespace {

constexpr std::string_view kFilesFolder = "files";
constexpr std::string_view kIncompleteBytes = "incomplete\n";
constexpr std::string_view kCompleteBytes = "complete\n";

constexpr std::array<std::string_view, 5> kAcceptedTargetModes = {
    "mod", "data", "mpq", "mod-root", "first-install"};

// Where the copy of a planned file lives inside a backup folder.
Result<std::string> copyPathOf(std::string_view backupDir,
                               std::string_view relativeBackslashes) {
  std::string relative(kFilesFolder);
  relative.push_back('\\');
  relative.append(relativeBackslashes);
  return safeJoin(backupDir, relative);
}

// Every file in a backup folder is created new: the folder is this run's
// alone, and a name that another program put there (a hard link to a file
// in the target, say) is never written through. A file this call made and
// could not finish goes again. The manifest and the completion marker are
// flushed: the writes into the target that follow are flushed too, and a
// power cut must not leave a marked backup with an empty manifest.
Result<void> writeNew(std::string_view path, std::string_view data,
                      bool flushed = true) {
  auto file = fs::File::createNew(path);
  if (!file) return fail(file.error());
  Result<void> written =
      flushed ? fs::writeFlushedAndClose(*file, data) : file->write(data);
  if (written && !flushed) written = file->close();
  if (!written) {
    (void)file->close();
    (void)fs::remove(path);
  }
  return written;
}

// What a backup recorded for each of its files: digest or kMissing, under
// the snapshot key (backslashes in a hand-edited manifest name the same
// files as forward slashes).
TargetSnapshot recordedStates(const BackupManifest& manifest) {
  TargetSnapshot recorded;
  for (const BackupEntry& entry : manifest.Entries) {
    recorded.try_emplace(snapshotKey(entry.RelativePath),
                         entry.Existed ? entry.SHA256 : std::string(kMissing));
  }
  return recorded;
}

std::string stateIn(const TargetSnapshot& states, const std::string& key) {
  const auto found = states.find(key);
  return found == states.end() ? std::string() : found->second;
}

// Puts one recorded entry back at dest, if what stands there is accounted;
// a file that already holds what the entry records is left alone.
Result<void> putBack(std::string_view backupDir, const BackupEntry& entry,
                     const std::string& dest, const Accounted& accounted,
                     const StepCheck& check) {
  const auto found = fs::linkStatus(dest);
  if (!found && fs::isNotExist(found.error()) && !entry.Existed) return {};
  if (found && found->kind == fs::FileKind::Regular && entry.Existed) {
    const auto now = hashFile(dest);
    if (now && now->digest == entry.SHA256 && now->size == entry.Size) {
      return {};
    }
  }
  if (!entry.Existed) return removeAccounted(dest, accounted, check);
  auto bytes = readSavedCopy(backupDir, entry);
  if (!bytes) return fail(bytes.error());
  return atomicWrite(dest, *bytes, accounted, check);
}

std::vector<std::string> entryRels(const BackupManifest& manifest) {
  std::vector<std::string> rels;
  for (const BackupEntry& entry : manifest.Entries) {
    rels.push_back(withBackslashes(entry.RelativePath));
  }
  return rels;
}

// Copies already hashed while the program runs, by path: a refresh of the
// backup list reads again only copies whose identity, size or last write
// changed since. Rollback and restore never use this; they read every byte.
struct RememberedHash {
  fs::FileIdentity identity;
  FileHash hash;
};

std::mutex& rememberedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, RememberedHash>& remembered() {
  static std::map<std::string, RememberedHash> hashes;
  return hashes;
}

Result<FileHash> hashRemembered(const std::string& path) {
  const auto before = fs::identity(path);
  if (!before) return hashFile(path);
  {
    std::scoped_lock lock(rememberedMutex());
    const auto found = remembered().find(path);
    if (found != remembered().end() && found->second.identity == *before) {
      return found->second.hash;
    }
  }
  auto hash = hashFile(path);
  if (!hash) return fail(hash.error());
  // Remembered only when nothing changed while it was read.
  if (const auto after = fs::identity(path); after && *after == *before) {
    std::scoped_lock lock(rememberedMutex());
    remembered().insert_or_assign(path, RememberedHash{*before, *hash});
  }
  return hash;
}

// Whether an entry's path names its file by a spelling of its own: the
// file system treats case, an 8.3 short name and trailing dots or spaces as
// the same file, and a restore through such a spelling, or through a
// sibling's name, would write one file twice or put a second one beside it.
Result<void> checkEntryName(std::string_view dataRoot, const BackupEntry& entry,
                            std::set<std::string>& seen) {
  const std::string relative = withBackslashes(entry.RelativePath);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('\\', start);
    const std::string_view part =
        std::string_view(relative).substr(start, end - start);
    const bool trailing = !part.empty() &&
                          (part.back() == '.' || part.back() == ' ') &&
                          part != "." && part != "..";
    const std::size_t tilde = part.find('~');
    const bool shortName = tilde != std::string_view::npos &&
                           tilde + 1 < part.size() &&
                           ascii::isDigit(part[tilde + 1]);
    if (trailing || shortName) {
      return fail(errorf("backup 항목 이름이 올바르지 않습니다: %s",
                         {entry.RelativePath}));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::string lower = toLowerUtf8(relative);
  // A colon names a stream inside a file: "x::$DATA" is x itself.
  if (lower.ends_with(kTempSuffix) || lower.ends_with(kOldSuffix) ||
      lower.find(':') != std::string::npos) {
    return fail(errorf("backup 항목 이름이 올바르지 않습니다: %s",
                       {entry.RelativePath}));
  }
  auto joined = safeJoin(dataRoot, relative);
  if (!joined) return fail(joined.error());
  if (!seen.insert(pathKey(*joined)).second) {
    return fail(errorf("backup 항목이 같은 파일을 두 번 가리킵니다: %s",
                       {entry.RelativePath}));
  }
  return {};
}

// ---- copies --------------------------------------------------------------

// A new folder of its own: made with a call that fails when the name is
// taken, so that two runs (two logon sessions, two Wine prefixes sharing one
// exe folder) never write into one backup; a taken name waits for the next
// time stamp.
Result<std::string> newBackupFolder(std::string_view exeDir,
                                    std::string_view kind) {
  const std::string backups = joinPath(exeDir, kBackupsFolder);
  if (auto made = fs::createDirectories(backups); !made) {
    return fail(made.error());
  }
  for (;;) {
    std::string folder = joinPath(backups, backupFolderName(kind));
    auto made = fs::createDirectory(folder);
    if (made) return folder;
    if (!fs::linkStatus(folder)) return fail(made.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The manifest of a new backup with its entries still to come.
BackupManifest manifestHeader(std::string_view dataRoot,
                              std::string_view kind) {
  BackupManifest manifest;
  manifest.Version = 1;
  manifest.InstallerFamilyID = std::string(kInstallerFamilyID);
  manifest.App = std::string(kAppName);
  manifest.AppVersion = std::string(kAppVersion);
  manifest.ModName = std::string(kModName);
  manifest.ModVersion = std::string(kModVersion);
  manifest.Kind = std::string(kind);
  manifest.CreatedAt = rfc3339(currentLocalTime());
  manifest.DataRoot = cleanPath(dataRoot);
  manifest.TargetMode = "mod";
  manifest.NeverDeleteAutomatically = true;
  return manifest;
}

// Copies source to dest and proves by SHA-256 that the copy holds what the
// source held: the bytes are hashed as they are copied, so the digest
// recorded is that of exactly the bytes saved, and the copy is read back
// from the disk after its flush.
Result<FileHash> copyVerified(const std::string& source,
                              const std::string& dest) {
  auto input = fs::File::openRead(source);
  if (!input) return fail(input.error());
  if (auto made = fs::createDirectories(parentPath(dest)); !made) {
    return fail(made.error());
  }
  auto output = fs::File::createNew(dest);
  if (!output) return fail(output.error());
  auto original = copyHashed(*input, *output);
  const auto flushed = original ? output->flush() : Result<void>();
  const auto closed = output->close();
  (void)input->close();
  if (!original) return fail(original.error());
  if (!flushed) return fail(flushed.error());
  if (!closed) return fail(closed.error());
  auto copy = hashFile(dest);
  if (!copy || copy->digest != original->digest ||
      copy->size != original->size) {
    return fail("backup hash 검증 실패");
  }
  return original;
}

// Backs up the file at dest, under key: a copy checked against the
// original's hash, or the record that there was none.
Result<BackupEntry> backUpFile(std::string_view backupDir,
                               std::string_view dataRoot, std::string_view rel,
                               const std::string& dest, std::string key,
                               PlainFolders& plain) {
  // A restore writes where its backup's paths lead; a link on the way
  // would carry that out of the data root.
  const auto through = linkOnTheWay(dataRoot, rel, plain);
  if (!through) return fail(through.error());
  if (*through) return fail(errorf("backup 대상 형태 충돌: %s", {key}));

  const auto found = fs::linkStatus(dest);
  if (!found) {
    if (!fs::isNotExist(found.error())) return fail(found.error());
    return BackupEntry{std::move(key), false, 0, {}};
  }
  if (found->kind != fs::FileKind::Regular) {
    return fail(errorf("backup 대상 형태 충돌: %s", {key}));
  }

  auto copyPath = copyPathOf(backupDir, withBackslashes(key));
  if (!copyPath) return fail(copyPath.error());
  auto copied = copyVerified(dest, *copyPath);
  if (!copied) return fail(copied.error());
  return BackupEntry{std::move(key), true, copied->size, copied->digest};
}

// Copies each sibling that an earlier write left beside dest into the
// backup's leftovers folder, so that its removal loses nothing.
Result<void> backUpLeftovers(std::string_view backupDir, std::string_view rel,
                             const std::string& dest,
                             std::vector<LeftoverCopy>& leftovers) {
  for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
    const std::string sibling = dest + std::string(suffix);
    if (!isLeftover(sibling)) continue;
    std::string relative(kLeftoversFolder);
    relative.append("\\").append(rel).append(suffix);
    auto copyPath = safeJoin(backupDir, relative);
    if (!copyPath) return fail(copyPath.error());
    auto copied = copyVerified(sibling, *copyPath);
    if (!copied) return fail(copied.error());
    leftovers.push_back({sibling, std::move(*copyPath), copied->digest});
  }
  return {};
}

// Writes the manifest, then trades the incomplete marker for the complete
// one: from here on the backup counts as taken. A marker left half-written
// would still count as one, so writeNew takes a failed one away again.
Result<void> seal(std::string_view backupDir, const BackupManifest& manifest,
                  bool marked) {
  if (auto written = writeNew(joinPath(backupDir, kManifestFile),
                              writeManifestJSON(manifest));
      !written) {
    return fail(written.error());
  }
  if (marked) (void)fs::remove(joinPath(backupDir, kIncompleteMarker));
  return writeNew(joinPath(backupDir, kCompleteMarker), kCompleteBytes);
}

}  // namespace

std::string backupFolderName(std::string_view kind) {
  std::string name = compactTimeStamp(currentLocalTime());
  name.push_back('_');
  name.append(kind);
  return name;
}

bool isLeftover(const std::string& path) {
  const auto found = fs::linkStatus(path);
  return found && found->kind == fs::FileKind::Regular;
}

Result<TakenBackup> TakeBackup(std::string_view exeDir,
                               std::string_view dataRoot,
                               const std::vector<std::string>& rels,
                               std::string_view kind) {
  auto folder = newBackupFolder(exeDir, kind);
  if (!folder) return fail(folder.error());
  const std::string& backupDir = *folder;
  // Only a help for a person looking at a half-made backup: its failure
  // stops nothing.
  const bool marked =
      writeNew(joinPath(backupDir, kIncompleteMarker), kIncompleteBytes, false)
          .has_value();

  BackupManifest manifest = manifestHeader(dataRoot, kind);
  TakenBackup taken;
  std::set<std::string> seen;
  PlainFolders plain;
  for (const std::string& rel : rels) {
    std::string key = snapshotKey(rel);
    if (!seen.insert(key).second) continue;
    auto dest = safeJoin(dataRoot, rel);
    if (!dest) return fail(dest.error());
    auto entry =
        backUpFile(backupDir, dataRoot, rel, *dest, std::move(key), plain);
    if (!entry) return fail(entry.error());
    manifest.Entries.push_back(std::move(*entry));
    if (auto kept = backUpLeftovers(backupDir, rel, *dest, taken.Leftovers);
        !kept) {
      return fail(kept.error());
    }
  }

  if (auto sealed = seal(backupDir, manifest, marked); !sealed) {
    return fail(sealed.error());
  }
  taken.Path = backupDir;
  taken.Recorded = recordedStates(manifest);
  return taken;
}

Result<BackupManifest> LoadAndValidateBackup(std::string_view backupDir) {
  return validateBackup(backupDir, false);
}

namespace {

// Why a backup cannot be used: it is not a valid one, or one of its files
// could not be looked at or read just now (held open, a failing disk).
struct BackupFault {
  bool unreadable = false;
  Error error;
};

std::unexpected<BackupFault> invalid(Error error) {
  return std::unexpected(BackupFault{false, std::move(error)});
}

// A failure to reach a file: one that is not there makes the backup
// invalid, any other leaves it unreadable for now.
std::unexpected<BackupFault> unreached(Error error) {
  const bool missing = fs::isNotExist(error);
  return std::unexpected(BackupFault{!missing, std::move(error)});
}

std::expected<BackupManifest, BackupFault> checkBackup(
    std::string_view backupDir, bool rememberHashes) {
  if (const auto marker = fs::status(joinPath(backupDir, kCompleteMarker));
      !marker) {
    if (fs::isNotExist(marker.error())) {
      return invalid(Error("BACKUP_COMPLETE 없음"));
    }
    return unreached(marker.error());
  }
  const std::string manifestPath = joinPath(backupDir, kManifestFile);
  // No backup of this program comes near the limit; reading a crafted
  // giant would only exhaust memory.
  if (auto size = fs::status(manifestPath);
      size && size->size > kMaxManifestBytes) {
    return invalid(errorf("manifest.json이 너무 큽니다 (16 MiB 초과): %s",
                          {manifestPath}));
  }
  auto text = fs::readFile(manifestPath);
  if (!text) return unreached(text.error());
  auto manifest = readManifestJSON(*text);
  if (!manifest) return invalid(manifest.error());
  if (manifest->InstallerFamilyID != kInstallerFamilyID) {
    return invalid(Error("installer family 불일치"));
  }
  if (std::ranges::find(kAcceptedTargetModes, manifest->TargetMode) ==
      kAcceptedTargetModes.end()) {
    return invalid(Error("targetMode 불일치"));
  }
  std::set<std::string> seen;
  for (const BackupEntry& entry : manifest->Entries) {
    const std::string relative = withBackslashes(entry.RelativePath);
    if (auto inside = safeJoin(manifest->DataRoot, relative); !inside) {
      return invalid(inside.error());
    }
    if (auto named = checkEntryName(manifest->DataRoot, entry, seen); !named) {
      return invalid(named.error());
    }
    if (!entry.Existed) continue;
    auto copyPath = copyPathOf(backupDir, relative);
    if (!copyPath) return invalid(copyPath.error());
    auto copy =
        rememberHashes ? hashRemembered(*copyPath) : hashFile(*copyPath);
    const Error mismatch =
        errorf("backup hash 불일치: %s", {entry.RelativePath});
    if (!copy) {
      return std::unexpected(
          BackupFault{!fs::isNotExist(copy.error()), mismatch});
    }
    if (copy->digest != entry.SHA256 || copy->size != entry.Size) {
      return invalid(mismatch);
    }
  }
  return std::move(*manifest);
}

}  // namespace

Result<BackupManifest> validateBackup(std::string_view backupDir,
                                      bool rememberHashes) {
  auto checked = checkBackup(backupDir, rememberHashes);
  // Unreadable now or invalid, the backup is not one to trust.
  if (!checked) return fail(std::move(checked.error().error));
  return std::move(*checked);
}

Result<std::optional<BackupManifest>> inspectBackup(std::string_view backupDir,
                                                    bool rememberHashes) {
  auto checked = checkBackup(backupDir, rememberHashes);
  if (checked) return std::optional(std::move(*checked));
  if (checked.error().unreadable) return fail(std::move(checked.error().error));
  return std::optional<BackupManifest>();
}

Result<std::vector<std::string>> ListValidBackups(std::string_view exeDir) {
  const std::string backups = joinPath(exeDir, kBackupsFolder);
  auto listed = fs::listDirectory(backups);
  if (!listed) {
    if (fs::isNotExist(listed.error())) return std::vector<std::string>{};
    return fail(listed.error());
  }
  std::vector<std::string> valid;
  for (const fs::DirEntry& entry : *listed) {
    if (entry.kind != fs::FileKind::Directory) continue;
    std::string path = joinPath(backups, entry.name);
    if (validateBackup(path, true)) valid.push_back(std::move(path));
  }
  std::ranges::sort(valid, std::greater<>());
  return valid;
}

Result<std::string> readSavedCopy(std::string_view backupDir,
                                  const BackupEntry& entry) {
  auto copyPath = copyPathOf(backupDir, withBackslashes(entry.RelativePath));
  if (!copyPath) return fail(copyPath.error());
  auto bytes = fs::readFile(*copyPath);
  if (!bytes) return fail(bytes.error());
  if (static_cast<std::int64_t>(bytes->size()) != entry.Size ||
      sha256Hex(*bytes) != entry.SHA256) {
    return fail(errorf("backup hash 불일치: %s", {entry.RelativePath}));
  }
  return bytes;
}

Error RollbackReport::error() const {
  if (Refused) return *Refused;
  std::string text;
  for (const NotBack& file : Files) {
    if (!text.empty()) text += "; ";
    text += formatMessage("%s: %v", {file.Key, file.Reason});
  }
  return Error(std::move(text));
}

RollbackReport RollbackBackup(std::string_view backupDir,
                              const TargetResolution& target,
                              const TargetSnapshot& written,
                              const StepCheck& check) {
  RollbackReport report;
  auto manifest = LoadAndValidateBackup(backupDir);
  if (!manifest) {
    report.Refused = manifest.error();
    return report;
  }
  if (!sameLocation(manifest->DataRoot, target.DataRoot)) {
    report.Refused = Error("rollback dataRoot mismatch");
    return report;
  }
  // A write of this operation stopped between its renames leaves its file
  // set aside; put back, it is accounted like any other.
  if (auto recovered =
          recoverInterruptedWrites(target.DataRoot, entryRels(*manifest));
      !recovered) {
    report.Refused = recovered.error();
    return report;
  }
  const TargetSnapshot recorded = recordedStates(*manifest);
  // Every file is tried: one that cannot be put back must not leave the
  // ones after it as the failed operation left them.
  for (const BackupEntry& entry : manifest->Entries) {
    const std::string key = snapshotKey(entry.RelativePath);
    Result<void> put;
    try {
      auto dest =
          safeJoin(target.DataRoot, withBackslashes(entry.RelativePath));
      if (!dest) {
        put = fail(dest.error());
      } else {
        put = putBack(
            backupDir, entry, *dest,
            accountedFor(stateIn(recorded, key), stateIn(written, key)), check);
      }
    } catch (...) {
      put = fail(currentExceptionError());
    }
    if (!put) report.Files.push_back({key, put.error()});
  }
  return report;
}

}  // namespace bvl
