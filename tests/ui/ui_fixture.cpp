/*
 * Builds the ground for the window tests from environment variables and the demo writers. It reads
 * the tool's exe and the screenshot folder from the environment, and copies the exe beside the
 * demo package in a temporary folder. It also fills a mods folder with the demo mod. readFiles
 * turns a tree into a map, so two readings can be compared; files above a size limit are hashed
 * instead of held. The busy-file helpers size sparse files from a hash rate measured once per
 * process, and RunningTool starts the tool, waits for its window and ends the process on
 * destruction.
 */
#include "tests/ui/ui_fixture.h"

#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/win_text.h"
#include "tools/demo_mods.h"
#include "tools/demo_package.h"

namespace bvl::ui {
namespace {

std::string environment(const wchar_t* name) {
  // With a null buffer the call returns the size needed including the terminator, or 0 when the
  // variable is not set.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // The second call returns the length without the terminator, so the resize drops the trailing
  // null.
  value.resize(length);
  return fromWide(value);
}

std::string joined(std::string_view folder, std::string_view relative) {
  std::string path(folder);
  // An empty folder yields the relative path alone, converted; otherwise exactly one backslash
  // separates the two parts.
  if (!path.empty() && path.back() != '\\') path += '\\';
  for (const char c : relative) path += c == '/' ? '\\' : c;
  return path;
}

std::string parentOf(const std::string& path) {
  // A path with no backslash has no parent here and yields an empty string.
  const auto slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Zeros through the tool's own SHA-256 (the code its file hash runs), in
// bytes per second: whatever that code becomes, the busy files keep the
// tool busy for as long as asked.
double measureHashRate() {
  const std::string chunk(1 << 20, '\0');
  std::uint64_t hashed = 0;
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::duration::zero();
  while (elapsed < std::chrono::milliseconds(300)) {
    // An empty digest counts as a failed hash; the rate is then 0, and bytesHashedIn raises it to
    // its 64 MiB floor.
    if (sha256Hex(chunk).empty()) return 0;
    hashed += chunk.size();
    elapsed = std::chrono::steady_clock::now() - started;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0 ? static_cast<double>(hashed) / seconds : 0;
}

}  // namespace

std::string toolExePath() {
  const std::string configured = environment(L"BVL_UI_TOOL");
  // A leading slash marks a host path, which windowsPath converts; anything else is returned as
  // given.
  if (configured.starts_with('/')) return windowsPath(configured);
  return configured;
}

std::string artifactPath(std::string_view name) {
  const std::string folder = environment(L"BVL_UI_ARTIFACTS");
  if (folder.empty()) return {};
  // Only the converted folder is created; the returned path keeps the folder as configured, joined
  // with a forward slash.
  if (const std::string windowsFolder = windowsPath(folder);
      !windowsFolder.empty()) {
    (void)fs::createDirectories(windowsFolder);
  }
  return folder + "/" + std::string(name);
}

// --- ExeFolder ---------------------------------------------------------------

bool layOutExeFolder(const std::string& folder, const std::string& toolExe,
                     std::string* error) {
  if (toolExe.empty()) {
    *error = "BVL_UI_TOOL names no exe";
    return false;
  }
  // The checks run in order and stop at the first failure, so error holds only that failure's
  // message.
  if (auto made = fs::createDirectories(folder); !made) {
    *error = made.error().message();
    return false;
  }
  const std::string target =
      joined(folder, toolExe.substr(toolExe.find_last_of("\\/") + 1));
  // FALSE lets the copy replace an exe already in the folder.
  if (!CopyFileW(toWide(toolExe).c_str(), toWide(target).c_str(), FALSE)) {
    *error = "cannot copy " + toolExe + " (error " +
             std::to_string(GetLastError()) + ")";
    return false;
  }
  if (auto written = writeDemoSourcePackage(folder); !written) {
    *error = written.error().message();
    return false;
  }
  return true;
}

// The result is dropped; error_ stays empty unless layOutExeFolder wrote a message into it.
ExeFolder::ExeFolder() { layOutExeFolder(path(), toolExePath(), &error_); }

std::string ExeFolder::operator/(std::string_view relative) const {
  return joined(path(), relative);
}

std::string ExeFolder::exePath() const {
  // The exe name is read from the environment again on each call, so it matches the name
  // layOutExeFolder copied.
  const std::string tool = toolExePath();
  return joined(path(), tool.substr(tool.find_last_of("\\/") + 1));
}

bool ExeFolder::writePackage() {
  return writeDemoSourcePackage(path()).has_value();
}

ModsFolder::ModsFolder() {
  if (auto written = writeDemoModsFolder(path()); !written) {
    error_ = written.error().message();
  }
}

std::string ModsFolder::operator/(std::string_view relative) const {
  return joined(path(), relative);
}

std::string ModsFolder::modFolder() const {
  return joined(path(), kDemoModName);
}

// The .mpq folder sits inside the mod folder and takes the mod's name, and dataFolder is its data
// subfolder.
std::string ModsFolder::mpqFolder() const {
  return joined(modFolder(), std::string(kDemoModName) + ".mpq");
}

std::string ModsFolder::dataFolder() const {
  return joined(mpqFolder(), "data");
}

// --- Trees of files ----------------------------------------------------------

namespace {

void readFilesBelow(const std::string& folder, const std::string& prefix,
                    std::uint64_t wholeUpTo,
                    std::map<std::string, std::string>& files) {
  auto entries = fs::listDirectory(folder);
  if (!entries) {
    // A folder that cannot be listed becomes one marker entry under its own prefix, so the failure
    // shows in a comparison instead of being skipped.
    files[prefix + "<unlistable>"] = entries.error().message();
    return;
  }
  for (const fs::DirEntry& entry : *entries) {
    const std::string path = joined(folder, entry.name);
    const std::string relative = prefix + entry.name;
    if (entry.kind == fs::FileKind::Directory) {
      // Recursion extends the prefix with a backslash, so nested keys read like "a\\b\\file".
      readFilesBelow(path, relative + "\\", wholeUpTo, files);
    } else if (entry.kind != fs::FileKind::Regular) {
      files[relative] = "<not a regular file>";
    } else if (const auto status = fs::status(path);
               status && static_cast<std::uint64_t>(status->size) > wholeUpTo) {
      const auto hash = hashFile(path);
      files[relative] = hash ? "<" + std::to_string(hash->size) + " bytes, " +
                                   hash->digest + ">"
                             : "<unreadable: " + hash.error().message() + ">";
    } else if (auto bytes = fs::readFile(path)) {
      files[relative] = std::move(*bytes);
    } else {
      files[relative] = "<unreadable: " + bytes.error().message() + ">";
    }
  }
}

}  // namespace

std::map<std::string, std::string> readFiles(const std::string& folder) {
  // No file size exceeds UINT64_MAX, so every regular file is read whole.
  return readFiles(folder, UINT64_MAX);
}

std::map<std::string, std::string> readFiles(const std::string& folder,
                                             std::uint64_t wholeUpTo) {
  std::map<std::string, std::string> files;
  readFilesBelow(folder, "", wholeUpTo, files);
  return files;
}

// --- Busy files ------------------------------------------------------------

bool makeSparseFile(const std::string& path, std::uint64_t size) {
  // The parent folder is created first, because CreateFileW does not create missing folders.
  if (!fs::createDirectories(parentOf(path))) return false;
  const HANDLE file =
      CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  // Without it NTFS would allocate the whole length; Wine's files are sparse
  // anyway.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  // Moving the pointer to size and setting the end there extends the file to size bytes without
  // writing any of them.
  const bool ok =
      SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // The handle is closed on both paths, so a failed resize leaves no handle open.
  CloseHandle(file);
  return ok;
}

std::uint64_t bytesHashedIn(double seconds) {
  if (const std::string fixed = environment(L"BVL_UI_BUSY_BYTES");
      !fixed.empty()) {
    // strtoull reads the leading decimal digits; text without digits gives 0.
    return std::strtoull(fixed.c_str(), nullptr, 10);
  }
  // The static holds the rate, so the 300 ms measurement runs only on the first call without an
  // override.
  static const double rate = measureHashRate();
  constexpr double floor = 64.0 * 1024 * 1024;
  constexpr double ceiling = 32.0 * 1024 * 1024 * 1024;
  // At 200 MB/s and 5 seconds this gives 1e9 bytes, which lies inside the bounds; a rate of 0
  // gives the 64 MiB floor.
  const double bytes = rate * seconds;
  return static_cast<std::uint64_t>(bytes < floor     ? floor
                                    : bytes > ceiling ? ceiling
                                                      : bytes);
}

bool makeSlowPackage(const std::string& exeFolder, std::uint64_t bytes) {
  constexpr std::uint64_t kMostPerFile = std::uint64_t{4} << 30;
  constexpr std::string_view kTextures[] = {
      "yellow3", "yellow2", "yellow1", "white3", "white2", "white1",
      "pink3",   "pink2",   "pink1",   "peach3", "peach2", "peach1"};
  std::uint64_t left = bytes;
  for (const std::string_view texture : kTextures) {
    if (left == 0) break;
    // Each file takes at most 4 GiB, in list order; 10 GiB gives yellow3 and yellow2 4 GiB each
    // and yellow1 2 GiB.
    const std::uint64_t size = left < kMostPerFile ? left : kMostPerFile;
    if (!makeSparseFile(joined(exeFolder,
                               "installer_sources\\colorlight\\hd\\vfx\\"
                               "colorlight\\" +
                                   std::string(texture) + ".texture"),
                        size)) {
      return false;
    }
    left -= size;
  }
  // Twelve files of 4 GiB hold at most 48 GiB; more than that leaves bytes over and returns false.
  // The 32 GiB ceiling of bytesHashedIn always fits.
  return left == 0;
}

bool addSlowInvalidBackup(const std::string& exeFolder, std::uint64_t bytes) {
  const std::string backup =
      joined(exeFolder, "backups\\20000101_000000.000_BeforeInstall");
  // A digest no file of zeros has: the copy is hashed in full, then refused.
  const std::string manifest =
      "{\n"
      "  \"version\": 1,\n"
      "  \"InstallerFamilyID\": \"brisvel.veldrin.installer.v1\",\n"
      "  \"App\": \"Brisvel - Veldrin 자동병합기\",\n"
      "  \"AppVersion\": \"1.0.0\",\n"
      "  \"ModName\": \"Brisvel - Veldrin\",\n"
      "  \"ModVersion\": \"1.0.0\",\n"
      "  \"Kind\": \"BeforeInstall\",\n"
      "  \"CreatedAt\": \"2000-01-01T00:00:00Z\",\n"
      "  \"DataRoot\": \"C:\\\\bvl_ui_nowhere\\\\Mod.mpq\\\\data\",\n"
      "  \"TargetMode\": \"mod\",\n"
      "  \"neverDeleteAutomatically\": true,\n"
      "  \"entries\": [\n"
      "    {\n"
      "      \"relativePath\": \"slow.bin\",\n"
      "      \"existed\": true,\n"
      "      \"size\": " +
      std::to_string(bytes) +
      ",\n"
      "      \"sha256\": \"" +
      std::string(64, '0') +
      "\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  // The recorded size equals the sparse file's size, so only the digest disagrees. The
  // short-circuit stops at the first failed step.
  return fs::createDirectories(backup) &&
         fs::writeFile(joined(backup, "manifest.json"), manifest) &&
         fs::writeFile(joined(backup, "BACKUP_COMPLETE.txt"), "complete\n") &&
         makeSparseFile(joined(backup, "files\\slow.bin"), bytes);
}

// --- RunningTool -----------------------------------------------------------

RunningTool::RunningTool(const std::string& exePath) {
  auto started = Process::start(exePath);
  if (!started) {
    error_ = "cannot start " + exePath + " (error " +
             std::to_string(GetLastError()) + ")";
    return;
  }
  process_ = std::move(*started);
  // The first window of a fresh Wine session waits for its desktop.
  auto found = ToolWindow::find(process_.id(), 60s);
  if (!found) {
    // The message tells apart a tool that is still running without a window from one that has
    // already exited.
    error_ = process_.running() ? "the tool showed no window"
                                : "the tool ended without a window";
    // A tool that showed no window is killed at once, so it does not outlive the fixture.
    process_.kill();
    return;
  }
  window_ = *found;
}

RunningTool::~RunningTool() {
  if (!process_.running()) return;
  // Normally closed by the test already; after a failure it may be busy or
  // showing a box, and then it is ended the hard way.
  window_.requestClose();
  // A tool still busy or showing a box gets three seconds to end after the close request before it
  // is killed.
  if (!process_.wait(3s)) process_.kill();
}

std::optional<DWORD> RunningTool::close(Duration timeout) {
  window_.requestClose();
  // Returns whatever process_.wait gives: the exit code, or nothing when the process is still
  // running after timeout.
  return process_.wait(timeout);
}

}  // namespace bvl::ui
