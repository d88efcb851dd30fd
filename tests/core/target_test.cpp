/*
 * Tests ResolveTarget, which turns typed folder text and an install mode into SelectedTarget,
 * ModFolder, MpqFolder and DataRoot, or refuses with a message. Each test builds its own tree of
 * folders and files under a fresh temporary folder with makeDir and makeFile, and expected paths
 * are spelled relative to the cleaned root through path(). First-install mode plans a new mod
 * folder inside the selection, while normal mode needs an existing folder and locates the .mpq
 * folder within it. Faults injected through fs::faults are cleared in TearDown.
 */
#include "core/target.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/path_rules.h"
#include "core/win_text.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

using namespace std::string_literals;

constexpr std::string_view kEmpty = "대상 폴더를 지정하세요";
constexpr std::string_view kRoot =
    "드라이브/시스템 루트는 대상이 될 수 없습니다";
constexpr std::string_view kModExists =
    "동일한 Brisvel 모드폴더가 이미 존재합니다. 일반 설치 대상으로 지정하세요";
constexpr std::string_view kMissing = "대상 폴더가 존재하지 않습니다";
constexpr std::string_view kNoStructure =
    "선택한 폴더에서 .mpq/data 구조를 찾을 수 없습니다";
constexpr std::string_view kSeveral =
    ".mpq 하위폴더가 여러 개라 자동 선택할 수 없습니다";

// Turns the empty folder at link into a junction to target; false where the
// file system cannot (Wine, for one).
bool makeJunction(const std::string& link, const std::string& target) {
  const std::wstring substitute = L"\\??\\" + toWide(target);
  const std::wstring print = toWide(target);
  // Both names are stored with their NUL terminators, measured in bytes.
  const std::size_t pathBytes =
      (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // REPARSE_DATA_BUFFER for a mount point: tag, data length, reserved, then
  // offsets and lengths of both names and the names themselves.
  std::vector<std::uint8_t> buffer(16 + pathBytes);
  const auto put = [&](std::size_t offset, auto value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
  };
  put(0, static_cast<DWORD>(IO_REPARSE_TAG_MOUNT_POINT));
  put(4, static_cast<WORD>(buffer.size() - 8));
  // Offsets are counted from the start of the name area at byte 16, so the substitute name starts
  // at 0 and the print name right after the substitute's terminator, (8 + 1) * 2 = 18 in the
  // example. Lengths exclude terminators.
  put(8, static_cast<WORD>(0));
  put(10, static_cast<WORD>(substitute.size() * sizeof(wchar_t)));
  put(12, static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)));
  put(14, static_cast<WORD>(print.size() * sizeof(wchar_t)));
  std::memcpy(buffer.data() + 16, substitute.c_str(),
              (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t),
              print.c_str(), (print.size() + 1) * sizeof(wchar_t));

  // Backup semantics allow opening a directory, and OPEN_REPARSE_POINT opens the folder itself
  // rather than anything it already points to.
  const HANDLE handle = CreateFileW(
      toWide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL done = DeviceIoControl(
      handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  // The ioctl's error is saved across CloseHandle and put back, so the caller's GetLastError in
  // the skip message reports why the junction failed.
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return done;
}

class TargetTest : public ::testing::Test {
 protected:
  // folder_ is a member, so each test gets a fresh temporary folder; the root is cleaned so it
  // matches the cleaned paths ResolveTarget returns.
  void SetUp() override { root_ = cleanPath(folder_.root()); }

  void TearDown() override { fs::faults::reset(); }

  std::string path(std::string_view relative) const {
    return root_ + "\\" + std::string(relative);
  }

  // Creates the folder and the folders above it inside the fixture.
  void makeDir(std::string_view relative) {
    std::filesystem::create_directories(
        std::filesystem::path(toWide(path(relative))));
  }

  void makeFile(std::string_view relative) {
    const HANDLE file =
        CreateFileW(toWide(path(relative)).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << relative;
    CloseHandle(file);
  }

  void expectResolves(std::string_view text, bool firstInstall,
                      std::string_view selected, std::string_view modFolder,
                      std::string_view mpqFolder, std::string_view dataRoot) {
    const auto target = ResolveTarget(text, firstInstall);
    ASSERT_TRUE(target) << text << ": " << target.error().message();
    EXPECT_EQ(target->SelectedTarget, path(selected)) << text;
    EXPECT_EQ(target->ModFolder, path(modFolder)) << text;
    EXPECT_EQ(target->MpqFolder, path(mpqFolder)) << text;
    EXPECT_EQ(target->DataRoot, path(dataRoot)) << text;
    // The requested mode must be echoed back in the result unchanged.
    EXPECT_EQ(target->FirstInstall, firstInstall) << text;
  }

  void expectRefused(std::string_view text, bool firstInstall,
                     std::string_view message) {
    const auto target = ResolveTarget(text, firstInstall);
    ASSERT_FALSE(target) << text << " -> " << target->DataRoot;
    EXPECT_EQ(target.error().message(), message) << text;
  }

  test::TempFolder folder_{"bvl_target_test"};
  std::string root_;
};

TEST_F(TargetTest, BlankInputAsksForAFolder) {
  for (const bool firstInstall : {false, true}) {
    // Blank includes Unicode spaces such as the no-break space, the ideographic space and the line
    // separator, all expected to be trimmed to nothing.
    for (const char* text : {"", "   ", "\t\r\n", "\u00A0\u3000\u2028 "}) {
      expectRefused(text, firstInstall, kEmpty);
    }
  }
}

TEST_F(TargetTest, DriveAndShareRootsAreRefusedInBothModes) {
  for (const bool firstInstall : {false, true}) {
    // Covers drive roots with either slash and surrounding spaces, ".." that climbs to the root,
    // UNC shares with and without a trailing separator, and the "\\?\" long-path forms of both.
    for (const char* text :
         {"D:\\", "d:/", " E:\\ ", "C:\\..\\..", "\\\\srv\\share",
          "\\\\srv\\share\\", "//srv/share/", "\\\\srv\\share\\x\\..",
          "\\\\?\\C:\\", "\\\\?\\UNC\\srv\\share"}) {
      expectRefused(text, firstInstall, kRoot);
    }
  }
}

TEST_F(TargetTest, FirstInstallPlansANewModFolderWhetherOrNotTheFolderExists) {
  makeDir("G\\mods");
  for (const char* mods : {"G\\mods", "G\\absent", "G\\absent\\deeper"}) {
    // The mod folder is the selection plus a fixed name, the .mpq folder has that name plus
    // ".mpq", and data sits below it, for an existing folder, a missing one and one two levels
    // missing.
    expectResolves(path(mods), true, mods, mods + "\\Brisvel"s,
                   mods + "\\Brisvel\\Brisvel.mpq"s,
                   mods + "\\Brisvel\\Brisvel.mpq\\data"s);
  }
}

TEST_F(TargetTest, FirstInstallRefusesAnythingNamedBrisvel) {
  makeDir("files");
  makeFile("files\\Brisvel");
  makeDir("folders\\brisvel");
  // A file counts as well as a folder, and the lowercase spelling counts too, so the name is
  // matched regardless of letter case.
  expectRefused(path("files"), true, kModExists);
  expectRefused(path("folders"), true, kModExists);
}

TEST_F(TargetTest, FirstInstallTakesAFailedLookAsFree) {
  // Only a successful look means something stands there; a refusal to look
  // does not.
  makeDir("mods\\Brisvel");
  // The first status look fails with access denied; the result is still a planned install, as if
  // nothing stood there.
  fs::faults::failAt(fs::faults::Op::Status, 1,
                     Error("GetFileAttributesEx: Access is denied.", 5));
  expectResolves(path("mods"), true, "mods", "mods\\Brisvel",
                 "mods\\Brisvel\\Brisvel.mpq",
                 "mods\\Brisvel\\Brisvel.mpq\\data");
}

TEST_F(TargetTest, NormalModeNeedsAnExistingFolder) {
  makeFile("plain.txt");
  makeFile("file.mpq");
  // A missing path, a path below a missing folder, a regular file (even one ending in .mpq) and a
  // path below a file all give the same message.
  for (const char* missing : {"absent", "absent\\X.mpq\\data", "plain.txt",
                              "file.mpq", "plain.txt\\data"}) {
    expectRefused(path(missing), false, kMissing);
  }
}

TEST_F(TargetTest, DataAndMpqFoldersResolveWithoutFurtherChecks) {
  makeDir("m\\X\\X.mpq\\Data");
  makeDir("m\\Y\\y.MPQ");
  makeDir("m\\Z\\.mpq\\DATA");
  // A selection that is a data folder inside an .mpq folder, or the .mpq folder itself, resolves
  // from its parents; the listing's letter case is kept, and a missing data folder is spelled
  // "data". A folder named only ".mpq" also counts.
  expectResolves(path("m\\X\\X.mpq\\Data"), false, "m\\X\\X.mpq\\Data", "m\\X",
                 "m\\X\\X.mpq", "m\\X\\X.mpq\\Data");
  expectResolves(path("m\\X\\X.mpq"), false, "m\\X\\X.mpq", "m\\X",
                 "m\\X\\X.mpq", "m\\X\\X.mpq\\data");
  // The data folder need not exist yet.
  expectResolves(path("m\\Y\\y.MPQ"), false, "m\\Y\\y.MPQ", "m\\Y",
                 "m\\Y\\y.MPQ", "m\\Y\\y.MPQ\\data");
  expectResolves(path("m\\Z\\.mpq\\DATA"), false, "m\\Z\\.mpq\\DATA", "m\\Z",
                 "m\\Z\\.mpq", "m\\Z\\.mpq\\DATA");
}

TEST_F(TargetTest, ModFolderFindsItsMpqFolder) {
  struct Case {
    std::vector<std::string> dirs;   // below the mod folder X
    std::vector<std::string> files;  // below the mod folder X
    std::string mpq;                 // empty: refused with message
    std::string_view message = {};
  };
  const Case cases[] = {
      // The namesake wins before the sub-folders are counted.
      {{"X.mpq", "Y.mpq"}, {}, "X.mpq"},
      {{"Other.mpq"}, {}, "Other.mpq"},
      // The listing's spelling is kept.
      {{"oThEr.MpQ", "plain", "mpq"}, {"z.mpq"}, "oThEr.MpQ"},
      // A file named after the folder is no namesake.
      {{"Other.mpq"}, {"X.mpq"}, "Other.mpq"},
      {{"A.mpq", "B.mpq"}, {}, "", kSeveral},
      {{"A.mpq", "B.MPQ", "C.mpq"}, {}, "", kSeveral},
      {{}, {"A.mpq"}, "", kNoStructure},
      {{"plain", "data"}, {"x.mpq.txt"}, "", kNoStructure},
      {{}, {}, "", kNoStructure},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own parent so entries from earlier cases cannot mix in, and the mod
    // folder is always X, so "X.mpq" is the namesake.
    const std::string parent = "case" + std::to_string(++n);
    const std::string mod = parent + "\\X";
    makeDir(mod);
    for (const auto& dir : c.dirs) makeDir(mod + "\\" + dir);
    for (const auto& file : c.files) makeFile(mod + "\\" + file);
    SCOPED_TRACE(mod);
    if (c.mpq.empty()) {
      expectRefused(path(mod), false, c.message);
    } else {
      const std::string mpq = mod + "\\" + c.mpq;
      expectResolves(path(mod), false, mod, mod, mpq, mpq + "\\data");
    }
  }
}

TEST_F(TargetTest, JunctionToAFolderIsNotAnMpqFolder) {
  makeDir("X\\Real.mpq");
  makeDir("X\\Link.mpq");
  makeDir("elsewhere.mpq");
  if (!makeJunction(path("X\\Link.mpq"), path("elsewhere.mpq"))) {
    GTEST_SKIP() << "no junctions here (error " << GetLastError() << ")";
  }
  expectResolves(path("X"), false, "X", "X", "X\\Real.mpq",
                 "X\\Real.mpq\\data");
}

TEST_F(TargetTest, DataFolderOutsideAnMpqFolderIsAModFolder) {
  makeDir("Y\\data\\data.mpq");
  makeDir("Z\\data\\Sole.mpq");
  makeDir("W\\data");
  // A folder named data not below an .mpq folder is searched like a mod folder, so Y's namesake
  // "data.mpq" and Z's single .mpq folder are found, while W with none is refused.
  expectResolves(path("Y\\data"), false, "Y\\data", "Y\\data",
                 "Y\\data\\data.mpq", "Y\\data\\data.mpq\\data");
  expectResolves(path("Z\\data"), false, "Z\\data", "Z\\data",
                 "Z\\data\\Sole.mpq", "Z\\data\\Sole.mpq\\data");
  expectRefused(path("W\\data"), false, kNoStructure);
}

TEST_F(TargetTest, AFailedListingCountsAsNoEntries) {
  makeDir("X\\Other.mpq");
  fs::faults::failAt(fs::faults::Op::List, 1,
                     Error("FindFirstFile: Access is denied.", 5));
  // The failed listing is treated as an empty folder and refused with kNoStructure, rather than
  // its own error being passed on.
  expectRefused(path("X"), false, kNoStructure);
}

TEST_F(TargetTest, InputIsTrimmedMadeAbsoluteAndCleaned) {
  makeDir("m\\X\\X.mpq\\Data");
  std::string slashed = path("m/X/./X.mpq//Data/");
  // Surrounding whitespace is trimmed, slashes become backslashes, "." and doubled separators
  // vanish, and ".." steps are resolved before the folder is examined.
  expectResolves("  \t" + slashed + " \u3000\r\n", false, "m\\X\\X.mpq\\Data",
                 "m\\X", "m\\X\\X.mpq", "m\\X\\X.mpq\\Data");
  expectResolves(path("m\\X\\X.mpq\\Data\\..\\..\\X.mpq\\Data"), false,
                 "m\\X\\X.mpq\\Data", "m\\X", "m\\X\\X.mpq",
                 "m\\X\\X.mpq\\Data");

  // A relative path is taken from the current directory.
  std::wstring saved(32768, L'\0');
  saved.resize(
      GetCurrentDirectoryW(static_cast<DWORD>(saved.size()), saved.data()));
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(path("m")).c_str()));
  const auto target = ResolveTarget(" X ", false);
  SetCurrentDirectoryW(saved.c_str());
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->ModFolder, path("m\\X"));
  EXPECT_EQ(target->DataRoot, path("m\\X\\X.mpq\\data"));
}

TEST_F(TargetTest, FullPathFailureIsPassedOnUnchanged) {
  // The "s literal keeps the embedded NUL, which makes fs::fullPath fail; ResolveTarget must
  // return that same message in both modes.
  const std::string text = path("a\0b"s);
  const auto expected = fs::fullPath(text);
  ASSERT_FALSE(expected) << *expected;
  for (const bool firstInstall : {false, true}) {
    const auto target = ResolveTarget(text, firstInstall);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), expected.error().message());
  }
}

}  // namespace
}  // namespace bvl
