// The ground the window tests stand on: a temporary exe folder holding a copy
// of the tool beside the demo source package, a demo mods folder, files big
// enough to keep the tool busy for a while, and the tool started from such a
// folder and ended again whatever happened.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"
#include "tests/ui/ui_driver.h"

namespace bvl::ui {

// The tool's exe as the build made it (BVL_UI_TOOL, a Windows or a host
// path); empty when not set.
std::string toolExePath();

// Where a screenshot named name goes on the host (BVL_UI_ARTIFACTS); empty
// when no folder is set.
std::string artifactPath(std::string_view name);

// The tool copied into a temporary folder with the demo source package
// beside it: what a user has after unpacking the mod.
class ExeFolder {
 public:
  ExeFolder();
  // Empty when everything was laid out; otherwise what went wrong.
  const std::string& error() const { return error_; }
  const std::string& path() const { return folder_.root(); }
  // path joined with a relative path given with either separator.
  std::string operator/(std::string_view relative) const;
  std::string exePath() const;
  // Writes the complete demo package again over whatever is there.
  bool writePackage();

 private:
  test::TempFolder folder_{"bvl_ui_exe"};
  std::string error_;
};

// A game's mods folder holding the demo mod that another mod has changed.
class ModsFolder {
 public:
  ModsFolder();
  const std::string& error() const { return error_; }
  const std::string& path() const { return folder_.root(); }
  std::string operator/(std::string_view relative) const;
  // The demo mod's own folder, its .mpq folder and its data folder.
  std::string modFolder() const;
  std::string mpqFolder() const;
  std::string dataFolder() const;

 private:
  test::TempFolder folder_{"bvl_ui_mods"};
  std::string error_;
};

// Copies toolExe into folder and writes the demo package beside it.
bool layOutExeFolder(const std::string& folder, const std::string& toolExe,
                     std::string* error);

// Every regular file below folder with its bytes, keyed by its path relative
// to folder (backslashes), so that two readings of a tree show whatever an
// operation wrote, removed or left behind. Folders themselves are not
// listed; an entry of another kind, or a file that cannot be read, appears
// with a marker text instead of bytes.
std::map<std::string, std::string> readFiles(const std::string& folder);
// The same, but a file bigger than wholeUpTo bytes appears as its size and
// SHA-256, so that a tree holding a busy file can be compared too.
std::map<std::string, std::string> readFiles(const std::string& folder,
                                             std::uint64_t wholeUpTo);

// --- Keeping the tool busy ---------------------------------------------------
// A check or a backup scan hashes every file it looks at, so one big file
// keeps the tool busy long enough to act while it works, with no hook in the
// product. The files are sparse: big to read, nothing on the disk.

// Creates or replaces path with size bytes of zeros without writing them.
bool makeSparseFile(const std::string& path, std::uint64_t size);

// How many bytes this machine's SHA-256 takes about seconds to hash,
// measured once per process; BVL_UI_BUSY_BYTES overrides it.
std::uint64_t bytesHashedIn(double seconds);

// A backup folder that the backup scan must hash in full before it finds it
// invalid (the recorded digest does not match): the scan then takes a while
// and still lists nothing.
bool addSlowInvalidBackup(const std::string& exeFolder, std::uint64_t bytes);

// The required source file that a slow package makes big; it is hashed but
// never parsed, so the package stays complete.
inline constexpr std::string_view kBigSourceFile =
    "installer_sources\\colorlight\\hd\\vfx\\colorlight\\yellow3.texture";

// Makes the package beside the exe take about bytes (at most 48 GiB) to
// hash, spread over textures that are hashed but never parsed and that only
// an install of yellow, white, pink or peach reads; no file passes the
// check's limit of 4 GiB.
bool makeSlowPackage(const std::string& exeFolder, std::uint64_t bytes);

// --- The running tool ------------------------------------------------------

// Starts the tool and finds its window; ends it when it goes out of scope:
// closes it normally when it can, otherwise kills it.
class RunningTool {
 public:
  explicit RunningTool(const std::string& exePath);
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;
  ~RunningTool();

  bool ok() const { return window_.handle() != nullptr; }
  const std::string& error() const { return error_; }
  const ToolWindow& window() const { return window_; }
  const Process& process() const { return process_; }

  // Presses the close box, answers nothing, and waits for the process to
  // end; its exit code, or nothing when it did not end.
  std::optional<DWORD> close(Duration timeout = kShortWait);

 private:
  Process process_;
  ToolWindow window_;
  std::string error_;
};

}  // namespace bvl::ui
