/*
 * Tests that the name of the cross-process lock on a data root depends only on the folder and not
 * on how its path is spelled, and that two installs reaching one folder by different paths exclude
 * each other. A golden test pins the exact name for one path. A parameterised suite spells one
 * real temp folder nine ways, each both as it exists and with a not-yet-created tail, and compares
 * every name with the hash of the plain text. A race test holds a first install at its
 * confirmation while a second one runs through a symbolic link to the same folder.
 */
#include "core/ops/target_lock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "core/backup.h"
#include "core/file_hash.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/text/unicode.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using test::TempFolder;

// The name as it was formed from the path text alone: what a path that is
// already its own real location must still get.
std::string nameFromText(std::string_view text) {
  // The path is cleaned, lowercased and hashed with SHA-256, and the first 16 hex characters
  // follow a "Local\\" prefix. There is no filesystem lookup, so the name depends only on the
  // text.
  return "Local\\Brisvel_D2R_DataTarget_" +
         sha256Hex(toLowerUtf8(cleanPath(text))).substr(0, 16);
}

// Pins the whole name, so any change to the prefix, the cleaning, the case folding or the number
// of hex characters kept fails here.
TEST(TargetLockNameTest, APathThatIsItsOwnRealLocationKeepsItsName) {
  // SHA-256 of "c:\bvl_lock_golden\mods\x\x.mpq\data".
  EXPECT_EQ(targetMutexName("C:\\bvl_lock_golden\\Mods\\X\\X.mpq\\data"),
            "Local\\Brisvel_D2R_DataTarget_bfc4af3f77da13dc");
}

// --- One folder, many spellings ---------------------------------------------

enum class Spelling {
  Plain,
  OtherCase,
  TrailingSeparator,
  Prefixed,
  ForwardSlashes,
  DotElements,
  ShortName,
  SymbolicLink,
  SubstDrive,
};

// Gives readable row labels; the "?" fallback is reached only for a value outside the enum.
const char* spellingName(Spelling spelling) {
  switch (spelling) {
    case Spelling::Plain:
      return "Plain";
    case Spelling::OtherCase:
      return "OtherCase";
    case Spelling::TrailingSeparator:
      return "TrailingSeparator";
    case Spelling::Prefixed:
      return "Prefixed";
    case Spelling::ForwardSlashes:
      return "ForwardSlashes";
    case Spelling::DotElements:
      return "DotElements";
    case Spelling::ShortName:
      return "ShortName";
    case Spelling::SymbolicLink:
      return "SymbolicLink";
    case Spelling::SubstDrive:
      return "SubstDrive";
  }
  return "?";
}

// Long element names, so that their 8.3 forms differ from them.
constexpr std::string_view kModFolder = "BrisvelLongModName";
// Appended below the data root for the not-yet-created rows, so the nearest existing folder is the
// data root itself.
constexpr std::string_view kMissingRest = "\\NotYetThere\\Brisvel.mpq\\data";

// Expands 8.3 elements. A buffer of 32768 wide characters fits the longest extended path. On
// failure, or when the result does not fit, the input is returned unchanged.
std::wstring longPathOf(const std::wstring& path) {
  std::wstring out(32768, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), out.data(),
                                        static_cast<DWORD>(out.size()));
  if (length == 0 || length >= out.size()) return path;
  out.resize(length);
  return out;
}

// Each spelling of the data root, existing and not yet created below it
// (the nearest existing folder resolved, the rest appended).
class TargetLockSpellingTest
    : public ::testing::TestWithParam<std::tuple<Spelling, bool>> {
 protected:
  // The kept file makes the whole data folder exist. substr(4) drops only the letters "mods",
  // keeping the backslash: "mods\\B\\B.mpq\\data" gives "\\B\\B.mpq\\data", appended to mods_.
  void SetUp() override {
    const std::string data = "mods\\" + std::string(kModFolder) + "\\" +
                             std::string(kModFolder) + ".mpq\\data";
    tmp_.put(data + "\\keep.txt", "x");
    // The temp folder itself may come as an 8.3 name on Windows.
    mods_ = fromWide(longPathOf(toWide(tmp_.root()))) + "\\mods";
    dataRoot_ = mods_ + data.substr(4);
  }

  // Removes only a drive that spell defined. The exact-match flag removes the mapping only if it
  // still points at mods_.
  void TearDown() override {
    if (!drive_.empty()) {
      DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                       drive_.c_str(), toWide(mods_).c_str());
    }
  }

  // target (the data root or a path below it) spelled the given way, or why
  // this system cannot spell it so.
  std::expected<std::string, std::string> spell(Spelling spelling,
                                                const std::string& target) {
    // target always begins with mods_, so belowMods starts with a backslash, for example
    // "\\BrisvelLongModName\\BrisvelLongModName.mpq\\data".
    const std::string belowMods = target.substr(mods_.size());
    switch (spelling) {
      case Spelling::Plain:
        return target;
      // Only ASCII letters are raised; bytes of multi-byte UTF-8 characters pass through
      // unchanged.
      case Spelling::OtherCase: {
        std::string upper = target;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
          return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        });
        return upper;
      }
      case Spelling::TrailingSeparator:
        return target + "\\";
      case Spelling::Prefixed:
        return "\\\\?\\" + target;
      case Spelling::ForwardSlashes: {
        std::string slashed = target;
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        return slashed;
      }
      // Adds a "." element and a "name\\.." pair that cancel out, so the text differs but names
      // the same folder.
      case Spelling::DotElements:
        return mods_ + "\\.\\" + std::string(kModFolder) + "\\..\\" +
               belowMods.substr(1);
      // The short name is taken for dataRoot_, which exists in every row, and whatever part of
      // target lies past dataRoot_ is appended. If the short form equals the long one, the volume
      // makes no 8.3 names and the row is skipped rather than failed.
      case Spelling::ShortName: {
        std::wstring shortName(32768, L'\0');
        const DWORD length =
            GetShortPathNameW(toWide(dataRoot_).c_str(), shortName.data(),
                              static_cast<DWORD>(shortName.size()));
        if (length == 0 || length >= shortName.size()) {
          ADD_FAILURE() << "GetShortPathNameW: " << GetLastError();
          return std::unexpected("no short name");
        }
        shortName.resize(length);
        if (fromWide(shortName) == dataRoot_) {
          return std::unexpected("8.3 names are turned off on this volume");
        }
        return fromWide(shortName) + target.substr(dataRoot_.size());
      }
      // The link points at mods_, so the link path plus belowMods reaches the same folder under
      // another name. makeSymlink returns a reason when links cannot be made, and that reason
      // skips the row.
      case Spelling::SymbolicLink: {
        const std::string link = tmp_.path("modsLink");
        if (auto why = tmp_.makeSymlink(link, mods_)) {
          return std::unexpected(*why);
        }
        return link + belowMods;
      }
      // Takes the first free letter from M to Y, where bit 0 of the mask is A, and maps it onto
      // mods_. drive_ stays set so that TearDown removes it.
      case Spelling::SubstDrive: {
        const DWORD used = GetLogicalDrives();
        for (wchar_t letter = L'M'; letter <= L'Y' && drive_.empty();
             ++letter) {
          if ((used & (1u << (letter - L'A'))) == 0) {
            drive_ = std::wstring(1, letter) + L":";
          }
        }
        if (drive_.empty()) return std::unexpected("no free drive letter");
        EXPECT_TRUE(DefineDosDeviceW(0, drive_.c_str(), toWide(mods_).c_str()))
            << GetLastError();
        const std::string drive = fromWide(drive_);
        // The prefix checked is "\\" plus the mod folder name, that is, the first folder below
        // mods reached through the new drive.
        if (GetFileAttributesW(
                toWide(drive + belowMods.substr(0, 1 + kModFolder.size()))
                    .c_str()) == INVALID_FILE_ATTRIBUTES) {
          EXPECT_TRUE(test::underWine()) << "the new drive opens nothing";
          return std::unexpected(
              "Wine's DefineDosDeviceW reports success, but the new drive "
              "opens nothing");
        }
        return drive + belowMods;
      }
    }
    return std::unexpected("unknown spelling");
  }

  TempFolder tmp_{"bvl_target_lock_names"};
  std::string mods_;
  std::string dataRoot_;
  std::wstring drive_;
};

// The expected name always comes from the unaltered target text, so every spelling must resolve
// back to that text. In the not-yet-created rows, the existing part is resolved and the rest is
// appended.
TEST_P(TargetLockSpellingTest, EverySpellingOfOneFolderGetsOneName) {
  const auto [spelling, missing] = GetParam();
  const std::string target =
      missing ? dataRoot_ + std::string(kMissingRest) : dataRoot_;
  const auto spelled = spell(spelling, target);
  if (!spelled) GTEST_SKIP() << spelled.error();
  EXPECT_EQ(targetMutexName(*spelled), nameFromText(target)) << *spelled;
}

// Gives row names such as "ShortName_NotYetCreated".
std::string rowName(
    const ::testing::TestParamInfo<std::tuple<Spelling, bool>>& row) {
  return std::string(spellingName(std::get<0>(row.param))) +
         (std::get<1>(row.param) ? "_NotYetCreated" : "_Existing");
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, TargetLockSpellingTest,
    ::testing::Combine(
        ::testing::Values(Spelling::Plain, Spelling::OtherCase,
                          Spelling::TrailingSeparator, Spelling::Prefixed,
                          Spelling::ForwardSlashes, Spelling::DotElements,
                          Spelling::ShortName, Spelling::SymbolicLink,
                          Spelling::SubstDrive),
        ::testing::Bool()),
    rowName);

// --- Two installers, two spellings ------------------------------------------

TEST(TargetLockRaceTest, ASecondInstallThroughAnotherSpellingIsRefused) {
  // Writes and validates a demo source package and gives mods\\Other a timeline to install into.
  // It then links modsLink to mods, so mods\\Other and modsLink\\Other are one folder reached by
  // two paths.
  TempFolder tmp("bvl_target_lock_race");
  const std::string exeDir = tmp.path("exe");
  auto written = writeDemoSourcePackage(exeDir);
  ASSERT_TRUE(written) << written.error().message();
  auto source = ValidateSource(exeDir);
  ASSERT_TRUE(source) << source.error().message();
  tmp.put(
      "mods\\Other\\Other.mpq\\data\\hd\\character\\player\\amazon\\animation\\"
      "combined.timelines",
      "{\"timelines\":{}}");
  if (auto why = tmp.makeSymlink(tmp.path("modsLink"), tmp.path("mods"))) {
    GTEST_SKIP() << *why;
  }

  // The first install waits at its confirmation, holding the lock, while
  // the second runs; true once it is there, false if it ended before.
  std::promise<bool> atConfirmation;
  std::promise<void> answer;
  // Shared so that the worker thread's callback can wait on it while the main thread later sets
  // it.
  const std::shared_future<void> answered = answer.get_future().share();
  std::optional<opResult> first;
  // The confirmation callback reports arrival and then blocks until answered, so the first install
  // keeps the lock. The done callback sends false if confirmation was never reached, so the main
  // thread's wait still ends.
  std::thread firstInstall([&] {
    bool asked = false;
    installWorker({exeDir, tmp.path("mods\\Other"), false, "gold2", *source},
                  {[&](const std::string&) {
                     asked = true;
                     atConfirmation.set_value(true);
                     answered.wait();
                     return true;
                   },
                   [&](opResult result) {
                     if (!asked) atConfirmation.set_value(false);
                     first = std::move(result);
                   }});
  });
  const bool held = atConfirmation.get_future().get();

  std::optional<opResult> second;
  bool secondAsked = false;
  // The second install runs only while the first holds the lock. Its confirmation answers no, and
  // secondAsked records whether it ever got past the lock.
  if (held) {
    installWorker(
        {exeDir, tmp.path("modsLink\\Other"), false, "gold2", *source},
        {[&](const std::string&) {
           secondAsked = true;
           return false;
         },
         [&](opResult result) { second = std::move(result); }});
  }
  // The first install is released only after the second has ended, so the lock is held through the
  // whole second attempt.
  answer.set_value();
  firstInstall.join();

  ASSERT_TRUE(first);
  // Checked after the join, so that the first install's own result can explain why it never
  // reached confirmation.
  ASSERT_TRUE(held) << (first->Err ? first->Err->message() : first->Text);
  EXPECT_FALSE(first->Err) << first->Err->message();
  ASSERT_TRUE(second);
  EXPECT_FALSE(secondAsked);
  ASSERT_TRUE(second->Err) << second->Text;
  EXPECT_EQ(second->Err->message(),
            "같은 target을 다른 자동병합기가 사용 중입니다");
  // Only the first install got far enough to make a backup.
  auto backups = ListValidBackups(exeDir);
  ASSERT_TRUE(backups);
  EXPECT_EQ(backups->size(), 1u);
}

}  // namespace
}  // namespace bvl
