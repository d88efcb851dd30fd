// A complete source package of our own invented content, generated the same
// way every time: for the tests, and to run the tool without the real mod.
// It needs only the standard library and the text engine, so it builds for
// Windows and natively alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/error.h"

namespace bvl {

struct PackageFile {
  std::string path;  // relative, forward slashes
  std::string bytes;
};

// Chosen so that the package shows every shape the installer must cope
// with: one class whose vanilla timeline lacks hth_dead, one with CRLF line
// ends, two with comments and trailing commas.
inline constexpr std::string_view kDemoClassWithoutHthDead = "warlock";
inline constexpr std::string_view kDemoClassWithCrlf = "barbarian";
inline constexpr std::string_view kDemoClassesWithComments[] = {"amazon",
                                                                "necromancer"};

// The vanilla combined.timelines of one player class.
std::string demoVanillaTimeline(std::string_view className);

// Every file of the package, sorted by path: the 93 required ones.
Result<std::vector<PackageFile>> demoSourcePackage();

// Writes the files below folder, creating folders as needed and replacing
// files of the same name; other files there are left alone.
Result<void> writePackageFiles(std::string_view folder,
                               const std::vector<PackageFile>& files);

Result<void> writeDemoSourcePackage(std::string_view folder);

}  // namespace bvl
