/*
 * Creates a uniquely named scratch folder under the system temp folder and removes it, with
 * everything below it, when the TempFolder is destroyed. Helpers reach the host when the process
 * runs under Wine. Links made with the host's ln are recorded in hostLinks_, so the destructor
 * removes them with the host's rm before clearing read-only attributes and removing the tree. Host
 * programs give no handle to wait on, so every host step is confirmed by polling the file system
 * with waitUntil.
 */
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "core/fs.h"
#include "core/win_text.h"

namespace bvl::test {
namespace {

// Any path whose attributes can be read counts, so folders and links count as existing as well as
// files.
bool exists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Read-only files would stop the tree removal.
void clearReadOnly(const std::string& folder) {
  // Recurses depth first and clears the attributes of folders as well as files; a listing that
  // fails just ends that branch.
  auto entries = fs::listDirectory(folder);
  if (!entries) return;
  for (const fs::DirEntry& entry : *entries) {
    const std::string path = folder + "\\" + entry.name;
    SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (entry.kind == fs::FileKind::Directory) clearReadOnly(path);
  }
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
  // GetTempPathW's result ends in a separator, so the prefix joins on directly. The process id and
  // a per-process atomic serial keep tests and processes apart, for example bvl_test_4120_0 and
  // then bvl_test_4120_1.
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  static std::atomic<int> serial{0};
  root_ = fromWide(std::wstring_view(temp, length)) + std::string(prefix) +
          "_" + std::to_string(GetCurrentProcessId()) + "_" +
          std::to_string(serial++);
  (void)fs::removeTree(root_);
  // A leftover folder of the same name has already been removed; a failed create only flags the
  // test, and construction goes on.
  auto made = fs::createDirectories(root_);
  EXPECT_TRUE(made) << root_;
}

TempFolder::~TempFolder() {
  // Resets fs::faults first, so that nothing a test put there can affect the cleanup that follows.
  fs::faults::reset();
  // Host links go the way they came: Wine cannot remove them reliably.
  for (const std::string& link : hostLinks_) {
    startHostProgram("/bin/rm -f \"" + hostPath(link) + "\"");
    waitUntil([&] { return !exists(link); });
  }
  // Every entry below root_ is made normal before removeTree runs; a removal failure is reported
  // with its message.
  clearReadOnly(root_);
  auto removed = fs::removeTree(root_);
  EXPECT_TRUE(removed) << removed.error().message();
}

std::string TempFolder::path(std::string_view relative) const {
  return root_ + "\\" + std::string(relative);
}

void TempFolder::put(std::string_view relative,
                     std::string_view content) const {
  const std::string file = path(relative);
  // Every folder up to the last backslash is created first, so relative may name nested folders
  // that do not exist yet.
  auto made = fs::createDirectories(file.substr(0, file.rfind('\\')));
  ASSERT_TRUE(made) << made.error().message();
  auto written = fs::writeFile(file, content);
  ASSERT_TRUE(written) << written.error().message();
}

std::optional<std::string> TempFolder::content(
    std::string_view relative) const {
  const std::string file = path(relative);
  auto status = fs::linkStatus(file);
  // Anything that linkStatus does not report as a regular file gives nothing: a missing path, a
  // folder or a link.
  if (!status || status->kind != fs::FileKind::Regular) return std::nullopt;
  auto bytes = fs::readFile(file);
  EXPECT_TRUE(bytes) << bytes.error().message();
  // A regular file that cannot be read fails the test but still returns a marker text, so
  // comparisons with it fail visibly.
  return bytes.value_or("<unreadable>");
}

std::optional<std::string> TempFolder::makeSymlink(const std::string& link,
                                                   const std::string& target) {
  // For a missing target GetFileAttributesW returns INVALID_FILE_ATTRIBUTES, with every bit set,
  // which would pass the directory bit test; the exists check rules that case out.
  const bool directory = (GetFileAttributesW(toWide(target).c_str()) &
                          FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                         exists(target);
  // The unprivileged flag lets the call succeed without elevation where the system allows it.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  const bool claimed =
      CreateSymbolicLinkW(toWide(link).c_str(), toWide(target).c_str(), flags);
  // Wine 8 claims success without making anything, so look.
  if (claimed && exists(link)) return std::nullopt;
  // Outside Wine there is no host fallback, so the native failure is final.
  if (!underWine()) {
    return "CreateSymbolicLinkW failed (needs Developer Mode or the "
           "privilege)";
  }
  // hostPath is empty when Wine's converter is unavailable, and then ln is never started.
  const std::string hostLink = hostPath(link);
  if (hostLink.empty() || !startHostProgram("/bin/ln -s \"" + hostPath(target) +
                                            "\" \"" + hostLink + "\"")) {
    return "the host's ln could not be started";
  }
  // ln runs without a handle to wait on, so success means the link shows up within waitUntil's
  // limit.
  if (!waitUntil([&] { return exists(link); })) {
    return "the host's ln made no link";
  }
  // Only host-made links are recorded, because only those need the host's rm in the destructor.
  hostLinks_.push_back(link);
  return std::nullopt;
}

bool underWine() {
  // A process counts as running under Wine when ntdll exports wine_get_version.
  return GetProcAddress(GetModuleHandleW(L"ntdll"), "wine_get_version") !=
         nullptr;
}

std::string hostPath(const std::string& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  // The function is looked up at run time because it exists only under Wine; without it the result
  // is an empty path.
  const auto convert =
      reinterpret_cast<Convert>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* converted = convert(toWide(path).c_str());
  if (converted == nullptr) return {};
  std::string result = converted;
  // The converted buffer is on the process heap, so it is freed after being copied into result.
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

bool startHostProgram(const std::string& commandLine) {
  // CreateProcessW may write to its command line buffer, so a writable wstring is passed instead
  // of a literal.
  std::wstring command = toWide(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  // A host program gets no process of Wine's: hProcess stays empty and
  // hThread holds junk, which may equal one of this process's handles.
  if (process.hProcess == nullptr) return true;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool waitUntil(const std::function<bool()>& done) {
  // 500 polls 20 ms apart come to about 10 s, and one last check follows so that a change during
  // the final sleep still counts.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

}  // namespace bvl::test
