// Working out a mod's folders from the folder the user gave.
#pragma once

#include <string>
#include <string_view>

#include "core/text/error.h"

namespace bvl {

struct TargetResolution {
  std::string SelectedTarget;
  std::string ModFolder;
  std::string MpqFolder;
  std::string DataRoot;
  bool FirstInstall = false;
};

inline constexpr std::string_view kModFolderExists =
    "동일한 Brisvel 모드폴더가 이미 존재합니다. 일반 설치 대상으로 "
    "지정하세요";

Result<TargetResolution> ResolveTarget(std::string_view targetText,
                                       bool firstInstall);

// The mod folder a first install into the folder targetText names would
// make, whether or not something stands there; the text is refused as
// ResolveTarget refuses it.
Result<std::string> NewModFolder(std::string_view targetText);
// The folders a first install into the folder targetText names makes,
// whether or not they stand there (FirstInstall false).
Result<TargetResolution> FirstInstallLayout(std::string_view targetText);

// Where a path really leads (fs::finalPath); when that cannot be found, the
// text itself stands in.
std::string realLocation(std::string_view path);
// Whether two paths name one location: by their texts, or where links,
// junctions, 8.3 names and drive mappings really lead.
bool sameLocation(std::string_view a, std::string_view b);

// Whether a data root and the exe folder, or the package folders in it,
// share a location: by the path texts, or where links and junctions really
// lead. The package is never written into, nor the target read as the
// package.
bool overlapsSource(std::string_view dataRoot, std::string_view exeDir);

}  // namespace bvl
