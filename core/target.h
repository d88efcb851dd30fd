// Working out a mod's folders from the folder the user gave.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace bvl {

struct TargetResolution {
  std::string SelectedTarget;
  std::string ModFolder;
  std::string MpqFolder;
  std::string DataRoot;
  bool FirstInstall = false;
};

Result<TargetResolution> ResolveTarget(std::string_view targetText,
                                       bool firstInstall);

}  // namespace bvl
