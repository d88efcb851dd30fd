#include "core/ops/remove.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/ops/target_lock.h"
#include "core/ops/transaction.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/json_validate.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/sha256.h"
#include "core/text/timeline_patch.h"
#include "core/text/timeline_pillars.h"
#include "core/text/timeline_removal.h"

namespace bvl::ops {
namespace {

constexpr std::string_view kModinfoName = "modinfo.json";
constexpr std::string_view kFirstInstallModName = "Brisvel";

// A complete, valid BeforeInstall backup of this data root, its copies read
// only through readSavedCopy, which proves each against the manifest.
struct InstallBackup {
  std::string Path;
  BackupManifest Manifest;
  const BackupEntry* entry(std::string_view rel) const {
    const std::string key = snapshotKey(rel);
    const auto found =
        std::ranges::find(Manifest.Entries, key, &BackupEntry::RelativePath);
    return found != Manifest.Entries.end() ? &*found : nullptr;
  }
};

Result<std::vector<InstallBackup>> installBackups(std::string_view exeDir,
                                                  std::string_view dataRoot) {
  const std::string folder = joinPath(exeDir, kBackupsFolder);
  auto listed = fs::listDirectory(folder);
  if (!listed) {
    if (fs::isNotExist(listed.error())) return std::vector<InstallBackup>{};
    return fail(listed.error());
  }
  std::vector<InstallBackup> found;
  for (const fs::DirEntry& entry : *listed) {
    if (entry.kind != fs::FileKind::Directory) continue;
    std::string path = joinPath(folder, entry.name);
    // A backup that cannot be read just now may hold the very text to go
    // back to: going on without it would lose what it could give back.
    auto manifest = inspectBackup(path, true);
    if (!manifest) {
      return fail(errorf("설치 전 백업을 지금 읽을 수 없습니다: %s: %w",
                         {path, manifest.error()}));
    }
    if (!*manifest || (*manifest)->Kind != kBackupKindBeforeInstall ||
        !sameLocation((*manifest)->DataRoot, dataRoot)) {
      continue;
    }
    found.push_back({std::move(path), std::move(**manifest)});
  }
  // Newest first: the names begin with their time.
  std::ranges::sort(found, std::greater<>(), &InstallBackup::Path);
  return found;
}

// One class timeline that carries pillar events.
struct PillarTimeline {
  std::string ClassName;
  std::string Rel;
  std::string Dest;
  std::string Digest;  // of Text
  std::string Text;
  ClassPillars Pillars;
};

// What becomes of one file.
struct Step {
  std::string Rel;
  std::string Dest;
  std::string Planned;  // the digest the plan read
  bool Remove = false;
  std::optional<std::string> Data;
  // Instead of Data: a recorded copy in a backup.
  std::string BackupPath;
  std::optional<BackupEntry> Entry;
};

// What a first install's mod folder may hold of its own directly in its
// .mpq folder: the package's modinfo.json, and the temporary file of a
// first install killed while writing it, which holds a beginning of the
// package's bytes. The package still holds those bytes, so the temporary
// file goes with the folder without a copy; any other bytes keep it.
struct OwnModinfo {
  std::string digest;
  std::vector<std::string> tempDigests;  // of every beginning of it
};

struct RemovalPlan {
  std::vector<Step> Steps;
  RemovalFacts Facts;
  std::string ModFolder;  // goes too once the steps are done
  OwnModinfo Modinfo;
};

Result<std::optional<PillarTimeline>> readPillarTimeline(
    const TargetResolution& target, std::string_view className) {
  PillarTimeline timeline;
  timeline.ClassName = std::string(className);
  timeline.Rel = classTimelineRel(className);
  auto dest = safeJoin(target.DataRoot, timeline.Rel);
  if (!dest) return fail(dest.error());
  timeline.Dest = std::move(*dest);
  const auto status = fs::linkStatus(timeline.Dest);
  if (!status) {
    if (fs::isNotExist(status.error())) return std::nullopt;
    return fail(status.error());
  }
  if (status->kind != fs::FileKind::Regular) {
    return fail(errorf("target 파일 형태 충돌: %s", {timeline.Rel}));
  }
  auto text = readPlannedFile(timeline.Dest, status->size);
  if (!text) return fail(text.error());
  auto pillars = timelinePillars(*text, className);
  if (!pillars) return fail(pillars.error());
  if (pillars->kind == ClassPillars::Kind::None) return std::nullopt;
  timeline.Digest = sha256Hex(*text);
  timeline.Text = std::move(*text);
  timeline.Pillars = std::move(*pillars);
  return timeline;
}

// The timeline's new text, or none where the file goes; the index of the
// backup that held its earlier text, or none where there was no such text.
struct Undone {
  std::optional<std::string> Text;
  std::optional<std::size_t> Backup;
};

Result<Undone> undoTimeline(std::string_view exeDir,
                            const PillarTimeline& timeline,
                            const std::vector<InstallBackup>& backups) {
  if (timeline.Pillars.kind == ClassPillars::Kind::Installed) {
    const std::string& code = timeline.Pillars.Code;
    std::optional<std::string> baseline;
    for (std::size_t i = 0; i < backups.size(); ++i) {
      const BackupEntry* entry = backups[i].entry(timeline.Rel);
      if (entry == nullptr) continue;
      std::string before;
      if (entry->Existed) {
        auto saved = readSavedCopy(backups[i].Path, *entry);
        if (!saved) return fail(saved.error());
        before = std::move(*saved);
      } else {
        // The install made the file from the package's vanilla text.
        if (!baseline) {
          auto read = readPlannedFile(BaselinePath(exeDir, timeline.ClassName));
          if (!read) {
            return fail(errorf("baseline 누락 %s: %w",
                               {timeline.ClassName, read.error()}));
          }
          baseline = std::move(*read);
        }
        before = *baseline;
        const auto made =
            PatchCombinedTimelines(before, timeline.ClassName, code);
        if (made && *made == timeline.Text) return Undone{std::nullopt, i};
      }
      // An earlier text whose undo does not read (a later edit met the
      // install's bytes in a way the undo cannot mend) is no way back.
      if (auto undone =
              undoPatchExactly(timeline.Text, before, timeline.ClassName, code);
          undone && validateJSONC(*undone)) {
        return Undone{std::move(*undone), i};
      }
    }
  }
  auto taken = takePillarEventsOut(timeline.Text, timeline.ClassName);
  if (!taken) {
    return fail(
        errorf("%s 빛기둥 제거 실패: %w", {timeline.ClassName, taken.error()}));
  }
  return Undone{std::move(*taken), std::nullopt};
}

// Proves a new text reads as an install proves its own.
Result<void> validated(std::string_view className, std::string_view text) {
  const auto valid = validateJSONC(text);
  if (valid) return {};
  const Error& cause = valid.error().error;
  if (valid.error().stage == JSONCValidationError::Stage::Normalising) {
    return fail(errorf("생성 JSONC 재검증 실패 %s: %w", {className, cause}));
  }
  return fail(errorf("생성 JSON 재검증 실패 %s: %w", {className, cause}));
}

// The package's digest of a file in it, by its relative path.
std::string packageDigest(const SourceState& source, std::string_view rel) {
  const auto found = source.Files.find(withSlashes(rel));
  return found != source.Files.end() ? found->second : std::string();
}

// The colour assets of the codes taken out: each that holds the package's
// bytes goes back to what the backup used for its code recorded.
Result<void> planAssets(const RemoveRequest& request,
                        const TargetResolution& target,
                        const std::vector<InstallBackup>& backups,
                        const std::map<std::string, std::size_t>& usedByCode,
                        RemovalPlan& plan) {
  std::set<std::string> decided;
  for (const std::string& code : plan.Facts.Codes) {
    for (const std::string& asset : colourLightAssets(code)) {
      const std::string rel = colourLightRel(asset);
      if (!decided.insert(rel).second) continue;
      // The shared texture goes back as far as any code's text did.
      std::optional<std::size_t> used;
      if (asset == kColourLightTexture) {
        for (const auto& [other, index] : usedByCode) {
          if (!used || index > *used) used = index;
        }
      } else if (const auto found = usedByCode.find(code);
                 found != usedByCode.end()) {
        used = found->second;
      }
      // The backup the text came from may be of an earlier install of
      // another code, which never touched this asset: what stood there
      // before the first install since then that did is what counts.
      std::optional<std::size_t> backup;
      for (std::size_t i = used ? *used + 1 : 0; i-- > 0;) {
        if (backups[i].entry(rel) != nullptr) {
          backup = i;
          break;
        }
      }
      auto dest = safeJoin(target.DataRoot, rel);
      if (!dest) return fail(dest.error());
      const auto status = fs::linkStatus(*dest);
      if (!status) {
        if (fs::isNotExist(status.error())) continue;
        return fail(status.error());
      }
      if (status->kind != fs::FileKind::Regular) continue;
      auto hash = hashFile(*dest);
      if (!hash) return fail(hash.error());
      const std::string ours =
          packageDigest(request.source, colourLightSourceRel(asset));
      // Another mod's file of the same name is not ours to touch.
      if (ours.empty() || hash->digest != ours) continue;
      const BackupEntry* entry = backup ? backups[*backup].entry(rel) : nullptr;
      if (entry == nullptr) {
        plan.Facts.KeptAssets.push_back(rel);
        continue;
      }
      if (entry->Existed && entry->SHA256 == hash->digest) continue;
      Step step;
      step.Rel = rel;
      step.Dest = std::move(*dest);
      step.Planned = hash->digest;
      step.Remove = !entry->Existed;
      if (entry->Existed) {
        step.BackupPath = backups[*backup].Path;
        step.Entry = *entry;
      }
      plan.Steps.push_back(std::move(step));
    }
  }
  return {};
}

// Every file a removal may touch below a data root.
std::vector<std::string> removableRels() {
  std::vector<std::string> rels;
  for (const std::string_view className : PlayerClasses) {
    rels.push_back(classTimelineRel(className));
  }
  for (const std::string_view colour : PillarColours) {
    for (const char variant : {'1', '2', '3'}) {
      for (const std::string& asset :
           colourLightAssets(std::string(colour) + variant)) {
        std::string rel = colourLightRel(asset);
        if (std::ranges::find(rels, rel) == rels.end()) {
          rels.push_back(std::move(rel));
        }
      }
    }
  }
  return rels;
}

// The removable files the run does not touch that have a sibling beside
// them: a removal killed after it had finished with a file leaves its
// set-aside copy there, which only a transaction's backup may take in.
// Only what the backup keeps counts, so that the two agree.
std::vector<std::string> siblingsBesideOthers(
    const TargetResolution& target, const std::vector<TxFile>& files) {
  std::vector<std::string> rels;
  for (std::string& rel : removableRels()) {
    if (std::ranges::find(files, rel, &TxFile::Rel) != files.end()) continue;
    const auto dest = safeJoin(target.DataRoot, rel);
    if (!dest) continue;
    if (isLeftover(*dest + std::string(kOldSuffix)) ||
        isLeftover(*dest + std::string(kTempSuffix))) {
      rels.push_back(std::move(rel));
    }
  }
  return rels;
}

std::string modinfoTempName() {
  return std::string(kModinfoName) + std::string(kTempSuffix);
}

OwnModinfo ownModinfo(const RemoveRequest& request) {
  // The package's modinfo.json is small; a big one only keeps a temporary
  // file where it is.
  constexpr std::size_t kMostPrefixes = 64 * 1024;
  OwnModinfo own;
  own.digest = packageDigest(request.source, kModinfoName);
  if (own.digest.empty()) return own;
  const auto bytes = fs::readFile(joinPath(request.exeDir, kModinfoName));
  if (!bytes || bytes->size() > kMostPrefixes ||
      sha256Hex(*bytes) != own.digest) {
    return own;
  }
  sha256::Hasher hasher;
  own.tempDigests.push_back(sha256::toHex(sha256::Hasher(hasher).finish()));
  for (const char byte : *bytes) {
    hasher.update(std::string_view(&byte, 1));
    own.tempDigests.push_back(sha256::toHex(sha256::Hasher(hasher).finish()));
  }
  return own;
}

// Whether the .mpq folder's own files hold what a first install writes
// there: modinfo.json the package's bytes or missing, its temporary file a
// beginning of them or missing.
bool ownFilesIntact(const TargetResolution& target, const OwnModinfo& own) {
  if (own.digest.empty()) return false;
  const auto holds = [](const std::string& path,
                        const std::vector<std::string>& digests) {
    const auto status = fs::linkStatus(path);
    if (!status) return fs::isNotExist(status.error());
    const auto hash = hashFile(path);
    return hash && std::ranges::find(digests, hash->digest) != digests.end();
  };
  return holds(joinPath(target.MpqFolder, kModinfoName), {own.digest}) &&
         holds(joinPath(target.MpqFolder, modinfoTempName()), own.tempDigests);
}

// Whether folder holds nothing but empty folders, the files that the plan
// removes and, directly in mpqFolder, modinfo.json and its temporary file.
bool holdsNothingElse(const std::string& folder, const std::string& mpqFolder,
                      const std::set<std::string>& removed) {
  auto entries = fs::listDirectory(folder);
  if (!entries) return false;
  for (const fs::DirEntry& entry : *entries) {
    const std::string path = joinPath(folder, entry.name);
    if (entry.kind == fs::FileKind::Directory) {
      if (!holdsNothingElse(path, mpqFolder, removed)) return false;
    } else if (entry.kind != fs::FileKind::Regular ||
               !(removed.contains(pathKey(path)) ||
                 (samePath(folder, mpqFolder) &&
                  (entry.name == kModinfoName ||
                   entry.name == modinfoTempName())))) {
      return false;
    }
  }
  return true;
}

// A first install's mod folder: named as it names it, its modinfo.json the
// package's or none (the first install writes it last, so one killed
// before it leaves none, as leftoverModFolder knows), and nothing else in it
// once the plan's removals are done.
void planModFolder(const RemoveRequest& request, const TargetResolution& target,
                   RemovalPlan& plan) {
  if (baseName(target.ModFolder) != kFirstInstallModName) return;
  OwnModinfo own = ownModinfo(request);
  if (!ownFilesIntact(target, own)) return;
  std::set<std::string> removed;
  for (const Step& step : plan.Steps) {
    if (step.Remove) removed.insert(pathKey(step.Dest));
  }
  // The transaction keeps every leftover beside a removable file in its
  // backup and removes it, such as the temporary file of a first install
  // killed while writing; removeModFolder looks again afterwards.
  for (const std::string& rel : removableRels()) {
    const auto dest = safeJoin(target.DataRoot, rel);
    if (!dest) continue;
    for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
      removed.insert(pathKey(*dest + std::string(suffix)));
    }
  }
  if (!holdsNothingElse(target.ModFolder, target.MpqFolder, removed)) return;
  plan.ModFolder = target.ModFolder;
  plan.Modinfo = std::move(own);
}

Result<RemovalPlan> planRemoval(const RemoveRequest& request,
                                const TargetResolution& target) {
  RemovalPlan plan;
  std::vector<PillarTimeline> timelines;
  for (const std::string_view className : PlayerClasses) {
    auto timeline = readPillarTimeline(target, className);
    if (!timeline) return fail(timeline.error());
    if (!*timeline) continue;
    if ((*timeline)->Pillars.kind == ClassPillars::Kind::Installed &&
        std::ranges::find(plan.Facts.Codes, (*timeline)->Pillars.Code) ==
            plan.Facts.Codes.end()) {
      plan.Facts.Codes.push_back((*timeline)->Pillars.Code);
    }
    timelines.push_back(std::move(**timeline));
  }
  if (timelines.empty()) {
    // No pillars, but perhaps a leftover: a first install killed while
    // writing its first timeline leaves one beside it, and a removal killed
    // after placing its last timeline leaves the set-aside file. Either
    // goes through a transaction whose backup keeps it, and a first
    // install's folder with it. Without one, a removal with nothing to
    // remove takes the folder.
    const bool leftovers = !siblingsBesideOthers(target, {}).empty();
    if (leftovers) planModFolder(request, target, plan);
    plan.Facts.NothingToRemove = !leftovers;
    return plan;
  }

  auto backups = installBackups(request.exeDir, target.DataRoot);
  if (!backups) return fail(backups.error());
  std::map<std::string, std::size_t> usedByCode;
  for (PillarTimeline& timeline : timelines) {
    auto undone = undoTimeline(request.exeDir, timeline, *backups);
    if (!undone) return fail(undone.error());
    if (undone->Backup) {
      auto [at, fresh] =
          usedByCode.emplace(timeline.Pillars.Code, *undone->Backup);
      if (!fresh) at->second = std::min(at->second, *undone->Backup);
    } else {
      plan.Facts.WithoutBackup.push_back(timeline.ClassName);
    }
    if (undone->Text) {
      if (auto valid = validated(timeline.ClassName, *undone->Text); !valid) {
        return fail(valid.error());
      }
    }
    Step step;
    step.Rel = std::move(timeline.Rel);
    step.Dest = std::move(timeline.Dest);
    step.Planned = std::move(timeline.Digest);
    step.Remove = !undone->Text;
    step.Data = std::move(undone->Text);
    plan.Steps.push_back(std::move(step));
  }
  if (auto assets = planAssets(request, target, *backups, usedByCode, plan);
      !assets) {
    return fail(assets.error());
  }
  planModFolder(request, target, plan);
  return plan;
}

RemoveQuestion questionOf(const RemovalPlan& plan,
                          const TargetResolution& target) {
  RemoveQuestion question;
  question.Codes = plan.Facts.Codes;
  question.DataRoot = target.DataRoot;
  for (const Step& step : plan.Steps) {
    (step.Remove ? question.Removed : question.Changed).push_back(step.Rel);
  }
  question.ModFolder = plan.ModFolder;
  return question;
}

// The assets go first: a run killed after them leaves pillar events, which
// the next removal finds and finishes; one killed after the timelines would
// leave assets that no later removal, finding no pillars, would take.
std::vector<TxFile> transactionFiles(RemovalPlan& plan) {
  std::ranges::stable_partition(plan.Steps, [](const Step& step) {
    return !step.Rel.ends_with(kTimelineFileName);
  });
  std::vector<TxFile> files;
  for (Step& step : plan.Steps) {
    TxFile file;
    file.Rel = std::move(step.Rel);
    file.Dest = std::move(step.Dest);
    file.Planned = std::move(step.Planned);
    file.Remove = step.Remove;
    if (step.Data) {
      file.Digest = sha256Hex(*step.Data);
      file.Size = step.Data->size();
      file.Data = std::move(step.Data);
    } else if (step.Entry) {
      file.Digest = step.Entry->SHA256;
      file.Size = static_cast<std::uint64_t>(step.Entry->Size);
      file.Load = [path = std::move(step.BackupPath), entry = *step.Entry] {
        return readSavedCopy(path, entry);
      };
    } else {
      file.Digest = std::string(kMissing);
    }
    files.push_back(std::move(file));
  }
  return files;
}

// Removes folder where it is still a plain, empty folder; true once it is
// gone.
bool removeEmptyFolder(const std::string& folder) {
  const auto status = fs::linkStatus(folder);
  if (status && status->kind == fs::FileKind::Directory &&
      samePath(realLocation(folder), folder)) {
    (void)fs::removeDirectory(folder);
  }
  return !fs::linkStatus(folder);
}

// These files go without a copy, so only at their own names: not through a
// link put in place of the .mpq folder since the plan, nor through a link
// at the name itself (under Wine a host link to a file reads as the file).
Result<void> atItsOwnName(std::string_view path) {
  if (samePath(realLocation(path), path)) return {};
  return fail(errorf("대상 경로가 계획 뒤에 바뀌어 지우지 않았습니다: %s",
                     {std::string(path)}));
}

// The first install's mod folder, once it still holds nothing but its
// modinfo.json (the package's bytes, or none) and empty folders. The empty
// folders go first, so that one that cannot go (another program has it
// open) leaves the mod whole, modinfo.json included; whatever came into it
// meanwhile keeps it. True once the folder is gone.
bool removeModFolder(const TargetResolution& target, const OwnModinfo& own,
                     const std::string& location) {
  if (!samePath(realLocation(target.DataRoot), location)) return false;
  if (!holdsNothingElse(target.ModFolder, target.MpqFolder, {})) return false;
  std::vector<std::string> folders;
  const auto collect = [&](const auto& self,
                           const std::string& folder) -> void {
    auto entries = fs::listDirectory(folder);
    if (!entries) return;
    for (const fs::DirEntry& entry : *entries) {
      if (entry.kind == fs::FileKind::Directory) {
        const std::string inner = joinPath(folder, entry.name);
        self(self, inner);
        folders.push_back(inner);
      }
    }
  };
  collect(collect, target.ModFolder);
  // Children come before their parents in folders.
  for (const std::string& folder : folders) {
    if (samePath(folder, target.MpqFolder)) continue;
    if (!removeEmptyFolder(folder)) return false;
  }
  // The temporary file first: what is left then is a mod as a first install
  // leaves it.
  for (const auto& [name, digests] :
       {std::pair{modinfoTempName(), own.tempDigests},
        std::pair{std::string(kModinfoName), accountedFor(own.digest)}}) {
    const std::string path = joinPath(target.MpqFolder, name);
    if (fs::linkStatus(path) && !removeAccounted(path, digests, atItsOwnName)) {
      return false;
    }
  }
  return removeEmptyFolder(target.MpqFolder) &&
         removeEmptyFolder(target.ModFolder);
}

// A first install's mod folder that an earlier removal could not take
// (a folder was held open) holds only empty folders and its own files, or
// not even those: with nothing else to remove it goes now.
bool leftoverModFolder(const RemoveRequest& request,
                       const TargetResolution& target) {
  if (baseName(target.ModFolder) != kFirstInstallModName) return false;
  return holdsNothingElse(target.ModFolder, target.MpqFolder, {}) &&
         ownFilesIntact(target, ownModinfo(request));
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

OpOutcome removeUnderLock(const RemoveRequest& request,
                          const TargetResolution& target,
                          const std::string& location,
                          const RemoveHooks& hooks) {
  // Nothing is written before the transaction: whatever ends the run up to
  // there, an exception included, is a refusal.
  RemovalPlan plan;
  Transaction tx;
  try {
    // The plan, the snapshots, the backup and the writes must all see the
    // same file where an interrupted write left it set aside: every
    // timeline, and the assets of every code, any of which may be found.
    if (auto recovered =
            recoverInterruptedWrites(target.DataRoot, removableRels());
        !recovered) {
      return refusedWith(recovered.error());
    }
    auto planned = planRemoval(request, target);
    if (!planned) return refusedWith(planned.error());
    plan = std::move(*planned);
    if (plan.Facts.NothingToRemove) {
      OpOutcome nothing;
      if (leftoverModFolder(request, target) &&
          removeModFolder(target, ownModinfo(request), location)) {
        plan.Facts.RemovedModFolder = target.ModFolder;
      }
      nothing.Removal = std::move(plan.Facts);
      return nothing;
    }
    const RemoveQuestion question = questionOf(plan, target);
    tx.exeDir = request.exeDir;
    tx.target = target;
    tx.location = location;
    tx.backupKind = std::string(kBackupKindBeforeRemove);
    tx.log.targetText = request.targetText;
    tx.log.pillar = joined(plan.Facts.Codes);
    tx.log.phase = "remove";
    tx.log.operation = "REMOVE";
    tx.files = transactionFiles(plan);
    tx.siblingsOnly = siblingsBesideOthers(target, tx.files);
    if (!hooks.confirm(question)) {
      OpOutcome canceled;
      canceled.Kind = OutcomeKind::Canceled;
      return canceled;
    }
  } catch (...) {
    return refusedWith(currentExceptionError());
  }
  OpOutcome outcome = commitTransaction(tx);
  if (outcome.Kind == OutcomeKind::Done && !plan.ModFolder.empty()) {
    try {
      if (removeModFolder(target, plan.Modinfo, location)) {
        plan.Facts.RemovedModFolder = plan.ModFolder;
      }
    } catch (...) {
      // The pillars are out; a folder left behind is only a folder.
    }
    if (plan.Facts.RemovedModFolder.empty()) {
      plan.Facts.KeptModFolder = plan.ModFolder;
    }
  }
  outcome.Removal = std::move(plan.Facts);
  return outcome;
}

// Before the lock: the package is the one checked, and the target resolves
// apart from it.
std::expected<TargetResolution, OpOutcome> checkInputs(
    const RemoveRequest& request) {
  if (!sourceUnchanged(request.exeDir, request.source)) {
    return std::unexpected(refusedFor(Refusal::SourceChanged));
  }
  auto resolved = ResolveRemovalTarget(request);
  if (!resolved) return std::unexpected(refusedWith(resolved.error()));
  if (overlapsSource(resolved->DataRoot, request.exeDir)) {
    return std::unexpected(refusedFor(Refusal::SourceTargetOverlap));
  }
  return std::move(*resolved);
}

LockedOutcome runRemove(const RemoveRequest& request,
                        const RemoveHooks& hooks) {
  auto target = checkInputs(request);
  if (!target) return {std::move(target.error()), std::nullopt};
  return underTargetLock(*target, [&](std::string location) {
    return removeUnderLock(request, *target, location, hooks);
  });
}

}  // namespace

// In first-install mode the target is the mod folder that a first install
// into the folder made.
Result<TargetResolution> ResolveRemovalTarget(const RemoveRequest& request) {
  auto resolved = ResolveTarget(request.targetText, request.firstInstall);
  if (!resolved && request.firstInstall &&
      resolved.error().message() == kModFolderExists) {
    const auto modFolder = NewModFolder(request.targetText);
    if (!modFolder) return fail(modFolder.error());
    if (auto existing = ResolveTarget(*modFolder, false)) {
      resolved = std::move(existing);
    } else if (auto layout = FirstInstallLayout(request.targetText);
               layout && leftoverModFolder(request, *layout)) {
      // What an earlier removal could not take: the removal finds nothing
      // else there and takes the folder.
      resolved = std::move(layout);
    }
  }
  if (!resolved) return fail(resolved.error());
  // A removal never makes a mod folder, whatever the mode.
  resolved->FirstInstall = false;
  return resolved;
}

void RunRemove(const RemoveRequest& request, const RemoveHooks& hooks) {
  storeThenRelease([&] { return runRemove(request, hooks); }, hooks.store);
}

}  // namespace bvl::ops
