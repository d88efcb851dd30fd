/*
 * Builds the install plan and takes snapshots of the target files it would touch. BuildInstallPlan
 * parses the pillar code. For each player class it reads the current timeline, or its baseline
 * when the target has none, into one reused buffer, then patches and revalidates it and records
 * what was read; colour-light assets to copy follow the timelines. Reads go through
 * readPlannedFileInto, which caps size and can be stopped between chunks. SnapshotFiles later
 * refuses symlinked folders and non-regular targets, and reuses an earlier look instead of
 * rehashing while a file keeps the identity that look saw.
 */
#include "core/install_plan.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/text/json_validate.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"

namespace bvl {
namespace {

// The size a reading expects, or none when it cannot be looked at.
std::optional<std::int64_t> sizeSeen(std::string_view path) {
  // A failed status gives no size, so readPlannedFileInto skips its early size check and starts
  // from a one-byte buffer.
  const auto status = fs::status(path);
  return status ? std::optional(status->size) : std::nullopt;
}

// The identity of the file at path, when it is the same after reading as
// before: only then does what was read belong to it.
std::optional<fs::FileIdentity> keptIdentity(
    const std::string& path, const Result<fs::FileIdentity>& before) {
  // A missing identity before, a failed look after, or any change between them leaves no identity,
  // so a later lookAt must hash again.
  if (!before) return std::nullopt;
  const auto after = fs::identity(path);
  if (!after || *after != *before) return std::nullopt;
  return *before;
}

// The class's timeline text as it stands in the target, or its vanilla
// baseline when the target has none; read tells what stood there.
// The text goes into buffer, which the plan reuses from class to class: a
// fresh block of a timeline's size costs new pages every time (dearly
// under Wine and on virtual machines), and only the patched result is kept.
Result<std::string_view> currentTimeline(std::string_view sourceRoot,
                                         std::string_view className,
                                         const std::string& rel,
                                         const std::string& dest,
                                         FileLook& read, std::string& buffer) {
  const auto status = fs::linkStatus(dest);
  // When dest cannot be looked at, the baseline is read instead and the digest is recorded as
  // kMissing with no identity.
  if (!status) {
    const std::string path = BaselinePath(sourceRoot, className);
    if (auto baseline = readPlannedFileInto(path, sizeSeen(path), buffer);
        !baseline) {
      return fail(
          errorf("baseline 누락 %s: %w", {className, baseline.error()}));
    }
    read.digest = std::string(kMissing);
    return std::string_view(buffer);
  }
  // Anything other than a regular file at dest, a symlink included, is refused.
  if (status->kind != fs::FileKind::Regular) {
    return fail(errorf("target 파일 형태 충돌: %s", {rel}));
  }
  const auto before = fs::identity(dest);
  // The identity taken before reading supplies the expected size and is checked again afterwards
  // by keptIdentity.
  if (auto text = readPlannedFileInto(
          dest, before ? std::optional(before->size) : std::nullopt, buffer);
      !text) {
    return fail(text.error());
  }
  read.digest = sha256Hex(buffer);
  read.identity = keptIdentity(dest, before);
  return std::string_view(buffer);
}

Result<WriteOp> timelineWrite(std::string_view sourceRoot,
                              std::string_view dataRoot,
                              std::string_view className, std::string_view code,
                              FileLook& read, std::string& buffer) {
  std::string rel = classTimelineRel(className);
  auto dest = safeJoin(dataRoot, rel);
  if (!dest) return fail(dest.error());
  const auto text =
      currentTimeline(sourceRoot, className, rel, *dest, read, buffer);
  if (!text) return fail(text.error());

  // The patcher edits spans of the text; the whole result is proved to read.
  auto patched = PatchCombinedTimelinesValidated(*text, className, code);
  if (!patched) {
    // The error is either a plain Error from patching or a validation error whose stage tells
    // whether the JSONC or the plain JSON check failed.
    if (const auto* patchError = std::get_if<Error>(&patched.error())) {
      return fail(errorf("%s 패치 실패: %w", {className, *patchError}));
    }
    const auto& invalid = std::get<JSONCValidationError>(patched.error());
    if (invalid.stage == JSONCValidationError::Stage::Normalising) {
      return fail(
          errorf("생성 JSONC 재검증 실패 %s: %w", {className, invalid.error}));
    }
    return fail(
        errorf("생성 JSON 재검증 실패 %s: %w", {className, invalid.error}));
  }
  // The source field stays empty: the content is the patched text itself, not a file to copy.
  return WriteOp{std::move(rel), std::move(*dest), "", std::move(*patched)};
}

Result<WriteOp> assetWrite(std::string_view sourceRoot,
                           std::string_view dataRoot,
                           std::string_view assetName) {
  std::string source = joinPath(sourceRoot, colourLightSourceRel(assetName));
  auto data = readPlannedFile(source);
  if (!data) return fail(data.error());
  if (data->empty()) return fail(errorf("0 byte asset: %s", {assetName}));
  std::string rel = colourLightRel(assetName);
  auto dest = safeJoin(dataRoot, rel);
  if (!dest) return fail(dest.error());
  return WriteOp{std::move(rel), std::move(*dest), std::move(source),
                 std::move(*data)};
}

}  // namespace

Error plannedFileTooBig(std::string_view path) {
  return errorf("파일이 너무 커서 읽지 않았습니다 (256 MiB 초과): %s", {path});
}

Result<std::string> readPlannedFile(std::string_view path,
                                    const std::atomic<bool>* stop) {
  return readPlannedFile(path, sizeSeen(path), stop);
}

Result<std::string> readPlannedFile(std::string_view path,
                                    std::optional<std::int64_t> seenSize,
                                    const std::atomic<bool>* stop) {
  std::string text;
  if (auto read = readPlannedFileInto(path, seenSize, text, stop); !read) {
    return fail(read.error());
  }
  return text;
}

Result<void> readPlannedFileInto(std::string_view path,
                                 std::optional<std::int64_t> seenSize,
                                 std::string& text,
                                 const std::atomic<bool>* stop) {
  const auto tooBig = [&] { return fail(plannedFileTooBig(path)); };
  // A size already seen above the cap fails before the file is even opened.
  if (seenSize && *seenSize > kMaxPlannedFileBytes) return tooBig();
  auto file = fs::File::openRead(path);
  if (!file) return fail(file.error());
  constexpr auto limit = static_cast<std::size_t>(kMaxPlannedFileBytes);
  // How much is read between two looks at the stop flag.
  constexpr std::size_t chunk = std::size_t{4} << 20;
  // One byte more than the size seen: a read that fills it shows growth.
  const std::int64_t expected = seenSize.value_or(0);
  // Emptied first, so that growing the buffer copies nothing old.
  text.clear();
  // Example: a seen size of 1000 gives a 1001-byte buffer; the read asks for 1001, gets 1000, and
  // the short read ends the loop after one call.
  text.resize(
      static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, limit)) +
      1);
  std::size_t length = 0;
  for (;;) {
    if (length == text.size()) {
      // Reaching here with length above limit means limit plus one bytes were read, so the file is
      // too big; otherwise the buffer doubles, capped at limit plus one.
      if (length > limit) return tooBig();
      text.resize(std::min(length * 2, limit + 1));
    }
    // Each read is at most one chunk, so the stop flag is looked at after every 4 MiB read.
    const std::size_t wanted = std::min(chunk, text.size() - length);
    const auto got = file->read(text.data() + length, wanted);
    if (!got) return fail(got.error());
    length += *got;
    // A read returning fewer bytes than asked is taken as the end of the file.
    if (*got < wanted) break;
    if (stop != nullptr && stop->load()) {
      return fail(std::string(kReadingStopped));
    }
  }
  text.resize(length);
  return {};
}

Result<InstallPlan> BuildInstallPlan(std::string_view sourceRoot,
                                     std::string_view dataRoot,
                                     std::string_view pillarText) {
  const auto code = ParsePillarCode(pillarText);
  if (!code) return fail(code.error());

  InstallPlan plan;
  plan.DataRoot = std::string(dataRoot);
  plan.Writes.reserve(PlayerClasses.size() + 3);
  // The view currentTimeline returns points into this buffer, so each class must be done with it
  // before the next class reuses it.
  std::string buffer;
  for (const std::string_view className : PlayerClasses) {
    FileLook read;
    auto write =
        timelineWrite(sourceRoot, dataRoot, className, *code, read, buffer);
    if (!write) return fail(write.error());
    std::string key = snapshotKey(write->Rel);
    // Read records every class, kMissing included; Looks keeps only files that existed, for
    // SnapshotPlan to reuse.
    plan.Read.insert_or_assign(key, read.digest);
    if (read.digest != kMissing) {
      plan.Looks.insert_or_assign(std::move(key), std::move(read));
    }
    plan.Writes.push_back(std::move(*write));
  }
  for (const std::string& asset : colourLightAssets(*code)) {
    auto write = assetWrite(sourceRoot, dataRoot, asset);
    if (!write) return fail(write.error());
    plan.Writes.push_back(std::move(*write));
  }
  return plan;
}

std::vector<std::string> PlannedRels(std::string_view code) {
  std::vector<std::string> rels;
  for (const std::string_view className : PlayerClasses) {
    rels.push_back(classTimelineRel(className));
  }
  for (const std::string& asset : colourLightAssets(code)) {
    rels.push_back(colourLightRel(asset));
  }
  return rels;
}

std::string snapshotKey(std::string_view rel) { return withSlashes(rel); }

Result<TargetSnapshot> SnapshotPlan(const InstallPlan& plan,
                                    TargetLooks* looks) {
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(plan.Writes.size());
  for (const WriteOp& write : plan.Writes) {
    files.emplace_back(write.Rel, write.Dest);
  }
  // The plan's own looks are the earlier ones, so unchanged targets are not hashed twice.
  return SnapshotFiles(plan.DataRoot, files, plan.Looks, looks);
}

namespace {

// The file at path as it stands: the earlier look while the file still has
// the identity that look saw, read and hashed otherwise.
Result<FileLook> lookAt(const std::string& path, const FileLook* earlier) {
  const auto before = fs::identity(path);
  // An earlier look without identity never matches, since an empty optional compares unequal to a
  // value.
  if (before && earlier != nullptr && earlier->identity == *before) {
    return *earlier;
  }
  auto hash = hashFile(path);
  if (!hash) return fail(hash.error());
  // The fresh digest keeps an identity only if the file looked the same before and after hashing.
  return FileLook{std::move(hash->digest), keptIdentity(path, before)};
}

}  // namespace

Result<TargetSnapshot> SnapshotFiles(
    std::string_view dataRoot,
    const std::vector<std::pair<std::string, std::string>>& files,
    const TargetLooks& earlier, TargetLooks* looks) {
  TargetSnapshot snapshot;
  PlainFolders plain;
  for (const auto& [rel, dest] : files) {
    std::string key = snapshotKey(rel);
    // Any folder on the way that is a symlink makes the target a conflict; plain caches folders
    // already found not to be links.
    const auto through = linkOnTheWay(dataRoot, rel, plain);
    if (!through) return fail(through.error());
    if (*through) return fail(errorf("target 형태 충돌: %s", {rel}));
    const auto status = fs::linkStatus(dest);
    if (!status) {
      // Only absence counts as missing here; any other failure to look stops the snapshot.
      if (!fs::isNotExist(status.error())) return fail(status.error());
      snapshot.insert_or_assign(std::move(key), std::string(kMissing));
      continue;
    }
    if (status->kind != fs::FileKind::Regular) {
      return fail(errorf("target 형태 충돌: %s", {rel}));
    }
    const auto found = earlier.find(key);
    auto look = lookAt(dest, found == earlier.end() ? nullptr : &found->second);
    if (!look) return fail(look.error());
    snapshot.insert_or_assign(key, look->digest);
    if (looks != nullptr) looks->insert_or_assign(key, std::move(*look));
  }
  return snapshot;
}

Result<bool> linkOnTheWay(std::string_view root, std::string_view rel,
                          PlainFolders& plain) {
  const std::string cleaned = cleanPath(rel);
  // Walks each backslash-ended prefix: for a\b\c.json it checks root joined with a, then with a\b;
  // the last part, the file, is left to the caller.
  for (std::size_t end = cleaned.find('\\'); end != std::string::npos;
       end = cleaned.find('\\', end + 1)) {
    std::string folder =
        joinPath(root, std::string_view(cleaned).substr(0, end));
    if (plain.contains(folder)) continue;
    const auto status = fs::linkStatus(folder);
    if (!status) {
      // A missing folder means nothing below it exists, so no link can lie further along.
      if (fs::isNotExist(status.error())) return false;
      return fail(status.error());
    }
    if (status->kind == fs::FileKind::Symlink) return true;
    plain.insert(std::move(folder));
  }
  return false;
}

}  // namespace bvl
