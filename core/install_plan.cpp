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

// The class's timeline text as it stands in the target, or its vanilla
// baseline when the target has none; read names what stood there.
Result<std::string> currentTimeline(std::string_view sourceRoot,
                                    std::string_view className,
                                    const std::string& rel,
                                    const std::string& dest,
                                    std::string& read) {
  const auto status = fs::linkStatus(dest);
  if (!status) {
    auto baseline = readPlannedFile(BaselinePath(sourceRoot, className));
    if (!baseline) {
      return fail(
          errorf("baseline 누락 %s: %w", {className, baseline.error()}));
    }
    read = std::string(kMissing);
    return baseline;
  }
  if (status->kind != fs::FileKind::Regular) {
    return fail(errorf("target 파일 형태 충돌: %s", {rel}));
  }
  auto text = readPlannedFile(dest);
  if (text) read = sha256Hex(*text);
  return text;
}

Result<WriteOp> timelineWrite(std::string_view sourceRoot,
                              std::string_view dataRoot,
                              std::string_view className, std::string_view code,
                              std::string& read) {
  std::string rel = classTimelineRel(className);
  auto dest = safeJoin(dataRoot, rel);
  if (!dest) return fail(dest.error());
  const auto text = currentTimeline(sourceRoot, className, rel, *dest, read);
  if (!text) return fail(text.error());

  // The patcher edits spans of the text; the whole result is proved to read.
  auto patched = PatchCombinedTimelinesValidated(*text, className, code);
  if (!patched) {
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
  const auto status = fs::status(path);
  return readPlannedFile(
      path, status ? std::optional(status->size) : std::nullopt, stop);
}

Result<std::string> readPlannedFile(std::string_view path,
                                    std::optional<std::int64_t> seenSize,
                                    const std::atomic<bool>* stop) {
  const auto tooBig = [&] { return fail(plannedFileTooBig(path)); };
  if (seenSize && *seenSize > kMaxPlannedFileBytes) return tooBig();
  auto file = fs::File::openRead(path);
  if (!file) return fail(file.error());
  constexpr auto limit = static_cast<std::size_t>(kMaxPlannedFileBytes);
  // How much is read between two looks at the stop flag.
  constexpr std::size_t chunk = std::size_t{4} << 20;
  // One byte more than the size seen: a read that fills it shows growth.
  const std::int64_t expected = seenSize.value_or(0);
  std::string text(
      static_cast<std::size_t>(std::clamp<std::int64_t>(expected, 0, limit)) +
          1,
      '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == text.size()) {
      if (length > limit) return tooBig();
      text.resize(std::min(length * 2, limit + 1));
    }
    const std::size_t wanted = std::min(chunk, text.size() - length);
    const auto got = file->read(text.data() + length, wanted);
    if (!got) return fail(got.error());
    length += *got;
    if (*got < wanted) break;
    if (stop != nullptr && stop->load()) {
      return fail(std::string(kReadingStopped));
    }
  }
  text.resize(length);
  return text;
}

Result<InstallPlan> BuildInstallPlan(std::string_view sourceRoot,
                                     std::string_view dataRoot,
                                     std::string_view pillarText) {
  const auto code = ParsePillarCode(pillarText);
  if (!code) return fail(code.error());

  InstallPlan plan;
  plan.DataRoot = std::string(dataRoot);
  plan.Writes.reserve(PlayerClasses.size() + 3);
  for (const std::string_view className : PlayerClasses) {
    std::string read;
    auto write = timelineWrite(sourceRoot, dataRoot, className, *code, read);
    if (!write) return fail(write.error());
    plan.Read.insert_or_assign(snapshotKey(write->Rel), std::move(read));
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

Result<TargetSnapshot> SnapshotPlan(const InstallPlan& plan) {
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(plan.Writes.size());
  for (const WriteOp& write : plan.Writes) {
    files.emplace_back(write.Rel, write.Dest);
  }
  return SnapshotFiles(plan.DataRoot, files);
}

Result<TargetSnapshot> SnapshotFiles(
    std::string_view dataRoot,
    const std::vector<std::pair<std::string, std::string>>& files) {
  TargetSnapshot snapshot;
  PlainFolders plain;
  for (const auto& [rel, dest] : files) {
    std::string key = snapshotKey(rel);
    const auto through = linkOnTheWay(dataRoot, rel, plain);
    if (!through) return fail(through.error());
    if (*through) return fail(errorf("target 형태 충돌: %s", {rel}));
    const auto status = fs::linkStatus(dest);
    if (!status) {
      if (!fs::isNotExist(status.error())) return fail(status.error());
      snapshot.insert_or_assign(std::move(key), std::string(kMissing));
      continue;
    }
    if (status->kind != fs::FileKind::Regular) {
      return fail(errorf("target 형태 충돌: %s", {rel}));
    }
    auto hash = hashFile(dest);
    if (!hash) return fail(hash.error());
    snapshot.insert_or_assign(std::move(key), std::move(hash->digest));
  }
  return snapshot;
}

Result<bool> linkOnTheWay(std::string_view root, std::string_view rel,
                          PlainFolders& plain) {
  const std::string cleaned = cleanPath(rel);
  for (std::size_t end = cleaned.find('\\'); end != std::string::npos;
       end = cleaned.find('\\', end + 1)) {
    std::string folder =
        joinPath(root, std::string_view(cleaned).substr(0, end));
    if (plain.contains(folder)) continue;
    const auto status = fs::linkStatus(folder);
    if (!status) {
      if (fs::isNotExist(status.error())) return false;
      return fail(status.error());
    }
    if (status->kind == fs::FileKind::Symlink) return true;
    plain.insert(std::move(folder));
  }
  return false;
}

}  // namespace bvl
