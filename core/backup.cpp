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

// The manifest and the completion marker reach the disk before the backup
// counts as taken: the writes into the target that follow are flushed too,
// and a power cut must not leave a marked backup with an empty manifest.
Result<void> writeFlushed(std::string_view path, std::string_view data) {
  auto file = fs::File::create(path);
  if (!file) return fail(file.error());
  return fs::writeFlushedAndClose(*file, data);
}

// What a backup recorded for each of its files: digest or kMissing.
// The key an entry's states are kept under; backslashes in a manifest's
// paths name the same files as forward slashes.
std::string keyOf(const BackupEntry& entry) {
  return withSlashes(entry.RelativePath);
}

// Whether an entry names a file an earlier entry named already (the letter
// case aside, as the file system sees it): only the first one counts, as in
// the safety backup, or a later one would undo what the first accounted.
bool repeated(const BackupEntry& entry, std::set<std::string>& seen) {
  return !seen.insert(toLowerUtf8(keyOf(entry))).second;
}

TargetSnapshot recordedStates(const BackupManifest& manifest) {
  TargetSnapshot recorded;
  for (const BackupEntry& entry : manifest.Entries) {
    recorded.try_emplace(keyOf(entry),
                         entry.Existed ? entry.SHA256 : std::string(kMissing));
  }
  return recorded;
}

std::string stateIn(const TargetSnapshot& states, const std::string& key) {
  const auto found = states.find(key);
  return found == states.end() ? std::string() : found->second;
}

// A saved copy read for writing back: the very bytes handed to the write
// must be the ones the manifest recorded, whatever happened to the copy
// since the backup was validated.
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

// Puts one recorded entry back at dest, if what stands there is accounted.
Result<void> putBack(std::string_view backupDir, const BackupEntry& entry,
                     const std::string& dest, const Accounted& accounted) {
  if (!entry.Existed) return removeAccounted(dest, accounted);
  auto bytes = readSavedCopy(backupDir, entry);
  if (!bytes) return fail(bytes.error());
  return atomicWrite(dest, *bytes, accounted);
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

// ---- copies --------------------------------------------------------------

constexpr std::size_t kCopyChunk = 256 * 1024;

Result<void> copyBytes(fs::File& source, fs::File& dest) {
  if (auto planned = fs::faults::check(fs::faults::Op::Copy); !planned) {
    return fail(planned.error());
  }
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    auto got = source.read(buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) return {};
    if (auto put = dest.write(std::string_view(buffer.data(), *got)); !put) {
      return fail(put.error());
    }
  }
}

// A new, unused folder name: two backups within one millisecond would
// otherwise share a folder, and a complete backup must never change.
Result<std::string> newBackupFolder(std::string_view exeDir,
                                    std::string_view kind) {
  const std::string backups = joinPath(exeDir, kBackupsFolder);
  for (;;) {
    std::string folder = joinPath(backups, backupFolderName(kind));
    auto existing = fs::linkStatus(folder);
    if (!existing && fs::isNotExist(existing.error())) return folder;
    if (!existing) return fail(existing.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The manifest of a new backup with its entries still to come.
BackupManifest manifestHeader(const InstallPlan& plan, std::string_view kind) {
  BackupManifest manifest;
  manifest.Version = 1;
  manifest.InstallerFamilyID = std::string(kInstallerFamilyID);
  manifest.App = std::string(kAppName);
  manifest.AppVersion = std::string(kAppVersion);
  manifest.ModName = std::string(kModName);
  manifest.ModVersion = std::string(kModVersion);
  manifest.Kind = std::string(kind);
  manifest.CreatedAt = rfc3339(currentLocalTime());
  manifest.DataRoot = cleanPath(plan.DataRoot);
  manifest.TargetMode = "mod";
  manifest.NeverDeleteAutomatically = true;
  return manifest;
}

// Backs up the file one write will replace, under key: a copy checked
// against the original's hash, or the record that there was none.
Result<BackupEntry> backUpFile(std::string_view backupDir,
                               std::string_view dataRoot, const WriteOp& op,
                               std::string key, PlainFolders& plain) {
  // A restore writes where its backup's paths lead; a link on the way
  // would carry that out of the data root.
  const auto through = linkOnTheWay(dataRoot, op.Rel, plain);
  if (!through) return fail(through.error());
  if (*through) return fail(errorf("backup 대상 형태 충돌: %s", {key}));

  const std::string& source = op.Dest;
  const auto found = fs::linkStatus(source);
  if (!found) {
    if (!fs::isNotExist(found.error())) return fail(found.error());
    return BackupEntry{std::move(key), false, 0, {}};
  }
  if (found->kind != fs::FileKind::Regular) {
    return fail(errorf("backup 대상 형태 충돌: %s", {key}));
  }

  auto original = hashFile(source);
  if (!original) return fail(original.error());
  auto copyPath = copyPathOf(backupDir, withBackslashes(key));
  if (!copyPath) return fail(copyPath.error());
  if (auto made = fs::createDirectories(parentPath(*copyPath)); !made) {
    return fail(made.error());
  }
  if (auto copied = copyFile(source, *copyPath); !copied) {
    return fail(copied.error());
  }
  auto copy = hashFile(*copyPath);
  if (!copy || copy->digest != original->digest ||
      copy->size != original->size) {
    return fail("backup hash 검증 실패");
  }
  return BackupEntry{std::move(key), true, original->size, original->digest};
}

// Writes the manifest, then trades the incomplete marker for the complete
// one: from here on the backup counts as taken.
Result<void> seal(std::string_view backupDir, const BackupManifest& manifest) {
  if (auto written = writeFlushed(joinPath(backupDir, kManifestFile),
                                  writeManifestJSON(manifest));
      !written) {
    return fail(written.error());
  }
  (void)fs::remove(joinPath(backupDir, kIncompleteMarker));
  const std::string completeMarker = joinPath(backupDir, kCompleteMarker);
  if (auto written = writeFlushed(completeMarker, kCompleteBytes); !written) {
    // A marker left half-written would still count as one, and this backup
    // is reported as failed.
    (void)fs::remove(completeMarker);
    return fail(written.error());
  }
  return {};
}

}  // namespace

std::string backupFolderName(std::string_view kind) {
  std::string name = compactTimeStamp(currentLocalTime());
  name.push_back('_');
  name.append(kind);
  return name;
}

Result<void> copyFile(std::string_view source, std::string_view dest) {
  auto input = fs::File::openRead(source);
  if (!input) return fail(input.error());
  if (auto made = fs::createDirectories(parentPath(dest)); !made)
    return fail(made.error());
  auto output = fs::File::create(dest);
  if (!output) return fail(output.error());
  const auto copied = copyBytes(*input, *output);
  const auto flushed = output->flush();
  const auto closed = output->close();
  (void)input->close();
  if (!copied) return fail(copied.error());
  if (!flushed) return fail(flushed.error());
  return closed;
}

Result<std::string> CreateBackup(std::string_view exeDir,
                                 const InstallPlan& plan,
                                 std::string_view kind) {
  auto taken = TakeBackup(exeDir, plan, kind);
  if (!taken) return fail(taken.error());
  return std::move(taken->Path);
}

Result<TakenBackup> TakeBackup(std::string_view exeDir, const InstallPlan& plan,
                               std::string_view kind) {
  auto folder = newBackupFolder(exeDir, kind);
  if (!folder) return fail(folder.error());
  const std::string& backupDir = *folder;
  if (auto made = fs::createDirectories(backupDir); !made) {
    return fail(made.error());
  }
  (void)fs::writeFile(joinPath(backupDir, kIncompleteMarker), kIncompleteBytes);

  BackupManifest manifest = manifestHeader(plan, kind);
  std::set<std::string> seen;
  PlainFolders plain;
  for (const WriteOp& op : plan.Writes) {
    std::string key = withSlashes(op.Rel);
    if (!seen.insert(key).second) continue;
    auto entry =
        backUpFile(backupDir, plan.DataRoot, op, std::move(key), plain);
    if (!entry) return fail(entry.error());
    manifest.Entries.push_back(std::move(*entry));
  }

  if (auto sealed = seal(backupDir, manifest); !sealed) {
    return fail(sealed.error());
  }
  TakenBackup taken{backupDir, recordedStates(manifest)};
  return taken;
}

Result<BackupManifest> LoadAndValidateBackup(std::string_view backupDir) {
  return validateBackup(backupDir, false);
}

Result<BackupManifest> validateBackup(std::string_view backupDir,
                                      bool rememberHashes) {
  if (!fs::status(joinPath(backupDir, kCompleteMarker))) {
    return fail("BACKUP_COMPLETE 없음");
  }
  const std::string manifestPath = joinPath(backupDir, kManifestFile);
  // No backup of this program comes near the limit; reading a crafted
  // giant would only exhaust memory.
  if (auto size = fs::status(manifestPath);
      size && size->size > kMaxManifestBytes) {
    return fail(errorf("manifest.json이 너무 큽니다 (16 MiB 초과): %s",
                       {manifestPath}));
  }
  auto text = fs::readFile(manifestPath);
  if (!text) return fail(text.error());
  auto manifest = readManifestJSON(*text);
  if (!manifest) return fail(manifest.error());
  if (manifest->InstallerFamilyID != kInstallerFamilyID) {
    return fail("installer family 불일치");
  }
  if (std::ranges::find(kAcceptedTargetModes, manifest->TargetMode) ==
      kAcceptedTargetModes.end()) {
    return fail("targetMode 불일치");
  }
  for (const BackupEntry& entry : manifest->Entries) {
    const std::string relative = withBackslashes(entry.RelativePath);
    if (auto inside = safeJoin(manifest->DataRoot, relative); !inside) {
      return fail(inside.error());
    }
    if (!entry.Existed) continue;
    auto copyPath = copyPathOf(backupDir, relative);
    if (!copyPath) return fail(copyPath.error());
    auto copy =
        rememberHashes ? hashRemembered(*copyPath) : hashFile(*copyPath);
    if (!copy || copy->digest != entry.SHA256 || copy->size != entry.Size) {
      return fail(errorf("backup hash 불일치: %s", {entry.RelativePath}));
    }
  }
  return manifest;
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

Result<void> RollbackBackup(std::string_view backupDir,
                            const TargetResolution& target,
                            const TargetSnapshot& written) {
  auto manifest = LoadAndValidateBackup(backupDir);
  if (!manifest) return fail(manifest.error());
  if (!samePath(manifest->DataRoot, target.DataRoot)) {
    return fail("rollback dataRoot mismatch");
  }
  // A write of this operation stopped between its renames leaves its file
  // set aside; put back, it is accounted like any other.
  if (auto recovered =
          recoverInterruptedWrites(target.DataRoot, entryRels(*manifest));
      !recovered) {
    return fail(recovered.error());
  }
  const TargetSnapshot recorded = recordedStates(*manifest);
  std::set<std::string> seen;
  for (const BackupEntry& entry : manifest->Entries) {
    if (repeated(entry, seen)) continue;
    auto dest = safeJoin(target.DataRoot, withBackslashes(entry.RelativePath));
    if (!dest) return fail(dest.error());
    const Accounted accounted = accountedFor(stateIn(recorded, keyOf(entry)),
                                             stateIn(written, keyOf(entry)));
    if (auto put = putBack(backupDir, entry, *dest, accounted); !put) {
      return fail(put.error());
    }
  }
  return {};
}

Result<std::string> RestoreBackup(std::string_view exeDir,
                                  std::string_view backupDir,
                                  const TargetResolution& target) {
  auto manifest = LoadAndValidateBackup(backupDir);
  if (!manifest) return fail(manifest.error());
  if (!samePath(manifest->DataRoot, target.DataRoot)) {
    return fail("선택한 target의 dataRoot가 백업과 다릅니다");
  }

  InstallPlan naming;
  naming.DataRoot = target.DataRoot;
  for (const BackupEntry& entry : manifest->Entries) {
    WriteOp op;
    op.Rel = withBackslashes(entry.RelativePath);
    auto dest = safeJoin(target.DataRoot, op.Rel);
    if (!dest) return fail(dest.error());
    op.Dest = std::move(*dest);
    naming.Writes.push_back(std::move(op));
  }

  // The safety backup must record the files as the writes will find them.
  if (auto recovered =
          recoverInterruptedWrites(target.DataRoot, entryRels(*manifest));
      !recovered) {
    return fail(recovered.error());
  }
  auto safety = TakeBackup(exeDir, naming, kBackupKindBeforeRestore);
  if (!safety) return fail(safety.error());

  TargetSnapshot written;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < manifest->Entries.size(); ++i) {
    const BackupEntry& entry = manifest->Entries[i];
    if (repeated(entry, seen)) continue;
    const Accounted accounted =
        accountedFor(stateIn(safety->Recorded, keyOf(entry)));
    Result<void> step;
    try {
      step = putBack(backupDir, entry, naming.Writes[i].Dest, accounted);
    } catch (...) {
      step = fail(currentExceptionError());
    }
    if (step) {
      written.insert_or_assign(
          keyOf(entry), entry.Existed ? entry.SHA256 : std::string(kMissing));
      continue;
    }
    // The failed entry may have been half-way: its new bytes count as
    // this restore's own too.
    if (entry.Existed) written.insert_or_assign(keyOf(entry), entry.SHA256);

    if (auto rolledBack = RollbackBackup(safety->Path, target, written);
        !rolledBack) {
      return fail(errorf("복구 실패: %v / BeforeRestore 재롤백 실패: %v",
                         {step.error(), rolledBack.error()}));
    }
    return fail(
        errorf("복구 실패 후 BeforeRestore로 재롤백 완료: %w", {step.error()}));
  }
  return std::move(safety->Path);
}

}  // namespace bvl
