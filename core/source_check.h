// The source package beside the executable: which files it must hold, and
// the check that fingerprints them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/error.h"
#include "core/text/package_layout.h"  // expectedSourceFiles

namespace bvl {

struct SourceState {
  // Relative path with forward slashes -> SHA-256, lower-case hex.
  std::map<std::string, std::string> Files;
  friend bool operator==(const SourceState&, const SourceState&) = default;
};

Result<SourceState> ValidateSource(std::string_view sourceRoot);
// Whether the package checks out again with exactly the files of an earlier
// check: an operation works from the package as the user saw it checked.
bool sourceUnchanged(std::string_view sourceRoot, const SourceState& checked);
// The class's vanilla timeline in the package; forms the path only.
std::string BaselinePath(std::string_view sourceRoot,
                         std::string_view className);

}  // namespace bvl
