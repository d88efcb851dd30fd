/*
 * Turns the folder text the user gave into a mod's folders. selectedFolder first makes the text
 * full and clean and refuses a drive root. A first install then lays out Brisvel\Brisvel.mpq\data
 * below it. Otherwise an existing mod is found by trying four layouts in turn. realLocation,
 * sameLocation and overlapsSource compare paths by their text first, then by where fs::finalPath
 * says they lead.
 */
#include "core/target.h"

#include "core/fs.h"
#include "core/path_rules.h"
#include "core/text/unicode.h"

namespace bvl {
namespace {

constexpr std::string_view kNewModName = "Brisvel";
constexpr std::string_view kNewMpqName = "Brisvel.mpq";
constexpr std::string_view kDataName = "data";

// Lower-cased first, so "Foo.MPQ" counts as well.
bool endsWithMpq(std::string_view name) {
  return toLowerUtf8(name).ends_with(".mpq");
}

// False both when nothing stands there and when the look itself fails.
bool isDirectory(std::string_view path) {
  const auto status = fs::status(path);
  return status && status->kind == fs::FileKind::Directory;
}

TargetResolution belowModFolder(std::string selected, std::string modFolder,
                                std::string mpqFolder) {
  TargetResolution target;
  target.SelectedTarget = std::move(selected);
  target.ModFolder = std::move(modFolder);
  // Formed before mpqFolder is moved from on the next line; the other order would join onto a
  // moved-from string.
  target.DataRoot = joinPath(mpqFolder, kDataName);
  target.MpqFolder = std::move(mpqFolder);
  return target;
}

TargetResolution firstInstallLayout(const std::string& selected) {
  TargetResolution target;
  target.ModFolder = joinPath(selected, kNewModName);
  target.MpqFolder = joinPath(target.ModFolder, kNewMpqName);
  target.DataRoot = joinPath(target.MpqFolder, kDataName);
  target.SelectedTarget = selected;
  return target;
}

Result<TargetResolution> resolveFirstInstall(std::string selected) {
  TargetResolution target = firstInstallLayout(selected);
  // Whatever stands there, of any kind, is not ours to take over. A look
  // that fails for any other reason counts as free; creating the folder
  // later reports the real problem.
  if (fs::status(target.ModFolder)) return fail(std::string(kModFolderExists));
  target.FirstInstall = true;
  return target;
}

Result<TargetResolution> resolveExisting(std::string selected) {
  if (!isDirectory(selected)) return fail("대상 폴더가 존재하지 않습니다");

  const std::string_view name = baseName(selected);
  const std::string parent = parentPath(selected);
  // A "data" folder of any case directly inside a "*.mpq" folder is the data root itself. For
  // C:\Mods\Foo\Foo.mpq\data the mod folder is C:\Mods\Foo.
  if (toLowerUtf8(name) == kDataName && endsWithMpq(baseName(parent))) {
    TargetResolution target;
    target.ModFolder = parentPath(parent);
    target.MpqFolder = parent;
    target.DataRoot = std::move(selected);
    target.SelectedTarget = target.DataRoot;
    return target;
  }
  // The .mpq folder itself was chosen, so its parent is the mod folder.
  if (endsWithMpq(name)) {
    std::string mpqFolder = selected;
    return belowModFolder(std::move(selected), parent, std::move(mpqFolder));
  }

  // A mod folder whose .mpq child shares its name: C:\Mods\Foo looks for C:\Mods\Foo\Foo.mpq.
  std::string namesake = joinPath(selected, std::string(name) + ".mpq");
  if (isDirectory(namesake)) {
    std::string modFolder = selected;
    return belowModFolder(std::move(selected), std::move(modFolder),
                          std::move(namesake));
  }

  // The entry's own kind decides: a link or junction to a folder is not
  // taken as the mod's .mpq folder.
  const std::string* found = nullptr;
  int count = 0;
  // A listing that fails leaves count at zero and ends in the not-found error below.
  const auto entries = fs::listDirectory(selected);
  if (entries) {
    for (const fs::DirEntry& entry : *entries) {
      if (entry.kind == fs::FileKind::Directory && endsWithMpq(entry.name)) {
        // Points into entries, which stays alive until the join after the count checks.
        found = &entry.name;
        ++count;
      }
    }
  }
  // Only a single .mpq subfolder is taken; none or several are refused rather than guessed.
  if (count == 0) {
    return fail("선택한 폴더에서 .mpq/data 구조를 찾을 수 없습니다");
  }
  if (count > 1) {
    return fail(".mpq 하위폴더가 여러 개라 자동 선택할 수 없습니다");
  }
  std::string mpqFolder = joinPath(selected, *found);
  std::string modFolder = selected;
  return belowModFolder(std::move(selected), std::move(modFolder),
                        std::move(mpqFolder));
}

// The folder the text names, full and clean.
Result<std::string> selectedFolder(std::string_view targetText) {
  const std::string_view trimmed = trimWhiteSpace(targetText);
  // A text of only white space counts as empty.
  if (trimmed.empty()) return fail("대상 폴더를 지정하세요");
  auto full = fs::fullPath(trimmed);
  if (!full) return fail(full.error());
  std::string selected = cleanPath(*full);
  if (isRootPath(selected)) {
    return fail("드라이브/시스템 루트는 대상이 될 수 없습니다");
  }
  return selected;
}

}  // namespace

Result<TargetResolution> ResolveTarget(std::string_view targetText,
                                       bool firstInstall) {
  auto selected = selectedFolder(targetText);
  if (!selected) return fail(selected.error());
  if (firstInstall) return resolveFirstInstall(std::move(*selected));
  return resolveExisting(std::move(*selected));
}

Result<std::string> NewModFolder(std::string_view targetText) {
  auto selected = selectedFolder(targetText);
  if (!selected) return fail(selected.error());
  return joinPath(*selected, kNewModName);
}

Result<TargetResolution> FirstInstallLayout(std::string_view targetText) {
  auto selected = selectedFolder(targetText);
  if (!selected) return fail(selected.error());
  return firstInstallLayout(*selected);
}

std::string realLocation(std::string_view path) {
  auto resolved = fs::finalPath(path);
  return resolved ? *resolved : std::string(path);
}

bool sameLocation(std::string_view a, std::string_view b) {
  // The finalPath lookups are made only when the texts differ.
  return samePath(a, b) || samePath(realLocation(a), realLocation(b));
}

bool overlapsSource(std::string_view dataRoot, std::string_view exeDir) {
  const auto overlap = [](std::string_view a, std::string_view b) {
    return pathInside(a, b) || pathInside(b, a);
  };
  const auto real = [](std::string_view path) { return realLocation(path); };
  if (overlap(dataRoot, exeDir)) return true;
  // The data root's real location is found once and compared with the real exe folder, then with
  // each real package folder.
  const std::string root = real(dataRoot);
  if (overlap(root, real(exeDir))) return true;
  // The package's own folders may be links into the target.
  for (const std::string_view folder : {"data", "installer_sources"}) {
    if (overlap(root, real(joinPath(exeDir, folder)))) return true;
  }
  return false;
}

}  // namespace bvl
