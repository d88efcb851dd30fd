// The record stored as manifest.json in every backup folder, and its exact
// text. Pure text work, so it also builds natively for the fuzzers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bvl_version.h"
#include "core/text/error.h"

namespace bvl {

inline constexpr std::string_view kInstallerFamilyID =
    "brisvel.veldrin.installer.v1";
// Who wrote a manifest or a failure log.
inline constexpr std::string_view kAppName = BVL_APP_NAME;
inline constexpr std::string_view kAppVersion = BVL_APP_VERSION;
inline constexpr std::string_view kModName = BVL_MOD_NAME;
inline constexpr std::string_view kModVersion = BVL_MOD_VERSION;

struct BackupEntry {
  std::string RelativePath;  // forward slashes
  bool Existed = false;
  std::int64_t Size = 0;
  std::string SHA256;  // empty when the file did not exist
  friend bool operator==(const BackupEntry&, const BackupEntry&) = default;
};

struct BackupManifest {
  std::int64_t Version = 0;
  std::string InstallerFamilyID;
  std::string App;
  std::string AppVersion;
  std::string ModName;
  std::string ModVersion;
  std::string Kind;
  std::string CreatedAt;
  std::string DataRoot;
  std::string TargetMode;
  bool NeverDeleteAutomatically = false;
  // Empty both for "entries": null and for an empty list.
  std::vector<BackupEntry> Entries;
  friend bool operator==(const BackupManifest&,
                         const BackupManifest&) = default;
};

// manifest.json's exact text, final line feed included.
std::string writeManifestJSON(const BackupManifest& manifest);
// Reads manifest.json's text: members matched to fields exactly or else
// without regard to letter case; wrong types are refused.
Result<BackupManifest> readManifestJSON(std::string_view text);

}  // namespace bvl
