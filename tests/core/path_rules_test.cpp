#include "core/path_rules.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "core/text/unicode.h"
#include "core/win_text.h"

namespace bvl {
namespace {

using namespace std::string_literals;

constexpr std::string_view kAbsolute = "절대 상대경로는 허용되지 않습니다";
constexpr std::string_view kTraversal = "path traversal 차단";
constexpr std::string_view kOutside = "root 밖 경로 차단";

// The platform's full path, asked directly rather than through the seam.
std::string platformFullPath(const std::string& path) {
  const std::wstring wide = toWide(path);
  std::wstring out(32768, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(out.size()),
                                   out.data(), nullptr);
  out.resize(n);
  return fromWide(out);
}

std::string currentDirectory() {
  std::wstring out(32768, L'\0');
  out.resize(GetCurrentDirectoryW(static_cast<DWORD>(out.size()), out.data()));
  return fromWide(out);
}

TEST(PathRulesTest, VolumeNames) {
  struct Case {
    std::string path;
    std::string volume;
  };
  const Case cases[] = {
      {"", ""},
      {"a\\b", ""},
      {"\\a", ""},
      {"c:", "c:"},
      {"C:\\x", "C:"},
      {"c:/x/y", "c:"},
      {"C:x", "C:"},
      {"a:b", "a:"},
      // Only a letter before the colon makes a drive.
      {"1:x", ""},
      {"\\:x", ""},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share/x", "//srv/share"},
      {"\\\\srv\\share\\\\x", "\\\\srv\\share"},
      {"\\\\srv", "\\\\srv"},
      {"\\\\srv\\", "\\\\srv\\"},
      {"\\\\\\srv\\share", "\\\\\\srv"},
      {"\\\\?\\C:\\x", "\\\\?\\C:"},
      {"\\\\?\\c:", "\\\\?\\c:"},
      {"\\\\.\\C:\\x\\y", "\\\\.\\C:"},
      {"//./NUL", "//./NUL"},
      {"\\??\\C:\\x", "\\??\\C:"},
      {"\\\\?", "\\\\?"},
      {"\\\\?\\", "\\\\?\\"},
      {"\\\\.x\\share\\y", "\\\\.x\\share"},  // not a device prefix
      // UNC behind a device prefix keeps host and share.
      {"\\\\?\\UNC\\srv\\s\\x", "\\\\?\\UNC\\srv\\s"},
      {"\\\\.\\unc\\srv\\s", "\\\\.\\unc\\srv\\s"},
      {"\\??\\UNC\\srv\\s\\x", "\\??\\UNC\\srv\\s"},
      {"\\\\?\\UNC\\srv", "\\\\?\\UNC\\srv"},
      {"\\\\?\\UNCx\\y", "\\\\?\\UNCx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volumeName(c.path), c.volume) << c.path;
  }
}

TEST(PathRulesTest, CleanPath) {
  struct Case {
    std::string path;
    std::string clean;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"a", "a"},
      // A device volume alone stays as it is: an added "." would join it.
      {"\\??\\", "\\??\\"},
      {"\\??\\x", "\\??\\x"},
      {"a/b", "a\\b"},
      {"a\\\\b//c", "a\\b\\c"},
      {"a\\b\\", "a\\b"},
      {"./a/./b/.", "a\\b"},
      {"a/../b", "b"},
      {"a/..", "."},
      {"..", ".."},
      {"../..", "..\\.."},
      {"../a/../..", "..\\.."},
      {"a/../../b", "..\\b"},
      {"/../a", "\\a"},
      {"/..", "\\"},
      {"a\\...\\b", "a\\...\\b"},  // three dots are a name
      {"a\\.. \\b", "a\\.. \\b"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"c:/x//y/./z/", "c:\\x\\y\\z"},
      {"C:..\\a", "C:..\\a"},
      {"C:a\\..\\..", "C:.."},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share", "\\\\srv\\share"},
      {"\\\\srv\\share\\", "\\\\srv\\share\\"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},
      {"\\\\?\\C:\\", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
      {"//./C:/x/../../y", "\\\\.\\C:\\y"},
      {"\\\\?\\UNC\\srv\\s\\..\\x", "\\\\?\\UNC\\srv\\s\\x"},
      // Cleaning never makes a relative path drive-relative or a device path.
      {"x/../c:/y", ".\\c:\\y"},
      {"x\\..\\ab:c", ".\\ab:c"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(cleanPath(c.clean), c.clean) << "not stable: " << c.clean;
  }
}

TEST(PathRulesTest, RootPaths) {
  for (const char* root :
       {"C:\\", "C:/", "C:", "\\\\server\\share", "\\\\server\\share\\",
        "//server/share//", "\\", "/", "", "\\\\?\\C:\\",
        "\\\\.\\C:", "\\\\?\\UNC\\srv\\share\\"}) {
    EXPECT_TRUE(isRootPath(root)) << root;
  }
  for (const char* path :
       {"C:\\a", "C:x", "a", "\\a", "\\\\server\\share\\mods", "C:\\.",
        "\\\\?\\C:\\a", "\\\\?\\UNC\\srv\\share\\a"}) {
    EXPECT_FALSE(isRootPath(path)) << path;
  }
}

TEST(PathRulesTest, BaseNameAndParent) {
  struct Case {
    std::string path;
    std::string base;
    std::string parent;
  };
  const Case cases[] = {
      {"C:\\a\\b", "b", "C:\\a"},
      {"C:\\a", "a", "C:\\"},
      {"C:\\", "\\", "C:\\"},
      {"C:\\a\\x.MPQ\\", "x.MPQ", "C:\\a\\x.MPQ"},
      {"\\\\srv\\share\\x", "x", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\", "\\\\srv\\share"},
      {"a", "a", "."},
      {"", ".", "."},
      {"s:s:.\\x", "x", "s:s:."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(joinPath("C:\\", "x"), "C:\\x");
  // Never two separators in a row, which would start a UNC path.
  EXPECT_EQ(joinPath("\\", "x"), "\\x");
  EXPECT_EQ(joinPath("C:\\a\\", "\\b"), "C:\\a\\b");
  EXPECT_EQ(joinPath("", "x"), "x");
  EXPECT_EQ(joinPath("C:\\m\\X", "X.mpq/data"), "C:\\m\\X\\X.mpq\\data");
}

TEST(PathRulesTest, AbsolutePathUsesThePlatformThenCleans) {
  const std::string cwd = currentDirectory();
  EXPECT_EQ(absolutePath(""), cleanPath(cwd));
  EXPECT_EQ(absolutePath("."), cleanPath(cwd));
  EXPECT_EQ(absolutePath("a/b/../c"), cleanPath(cwd + "\\a\\c"));
  EXPECT_EQ(absolutePath("C:\\a\\"), "C:\\a");
  EXPECT_EQ(absolutePath("c:/a//b/./"), "c:\\a\\b");
  // The platform drops dots and blanks at the end of the path.
  EXPECT_EQ(absolutePath("C:\\a\\b. ."), "C:\\a\\b");
  EXPECT_EQ(absolutePath("a\0b"s), ".");
  EXPECT_EQ(pathKey("C:\\Ä\\ΣX\\\U00010400"), "c:\\ä\\σx\\\U00010428");
  EXPECT_EQ(pathKey("a\0b"s), ".");
}

TEST(PathRulesTest, SamePathFoldsCase) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\x\\data\\", "c:/X/Data", true},
      {"C:\\x\\.\\y\\..\\data", "C:\\X\\DATA", true},
      {"C:\\a.", "C:\\a", true},
      {"C:\\\u017F", "C:\\S", true},  // long s folds to s
      {"C:\\\u212A", "C:\\k", true},  // Kelvin sign
      {"C:\\Ä\\\U00010400", "c:\\ä\\\U00010428", true},
      {"C:\\a", "C:\\b", false},
      {"C:\\a", "D:\\a", false},
      {"C:\\data", "C:\\data2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(samePath(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
  const std::string cwd = currentDirectory();
  EXPECT_TRUE(samePath("x", cwd + "\\X"));
}

TEST(PathRulesTest, PathInside) {
  struct Case {
    std::string child;
    std::string parent;
    bool inside;
  };
  const Case cases[] = {
      {"C:\\X\\DATA\\hd", "c:\\x\\data", true},
      {"C:\\x\\data", "C:\\x\\data", true},
      {"C:\\x", "C:\\x\\", true},
      {"C:\\x\\", "C:\\x", true},
      {"C:\\x\\data\\a\\..\\b", "C:\\x\\data", true},
      {"C:\\x\\data2", "C:\\x\\data", false},
      {"C:\\mods\\abc", "C:\\mods\\ab", false},
      {"C:\\x\\data\\..", "C:\\x\\data", false},
      {"C:\\x", "C:\\x\\data", false},
      {"D:\\x\\data\\a", "C:\\x\\data", false},
      // Paths below a bare drive root count as inside it.
      {"E:\\", "E:\\", true},
      {"E:\\x\\y", "E:\\", true},
      {"F:\\x", "E:\\", false},
      {"\\\\srv\\share\\a", "\\\\srv\\share", true},
      {"\\\\srv\\share2\\a", "\\\\srv\\share", false},
      // Lower-case mapping, not folding: the long s stays apart from s.
      {"C:\\\u212A\\a", "C:\\k", true},
      {"C:\\\u017F\\a", "C:\\s", false},
      {"C:\\\U00010400\\a", "C:\\\U00010428", true},
      {"C:\\x\\a\0b"s, "C:\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathInside(c.child, c.parent), c.inside)
        << c.child << " in " << c.parent;
  }
  const std::string cwd = currentDirectory();
  EXPECT_TRUE(pathInside("a\\b", cwd));
  EXPECT_TRUE(pathInside(cwd + "\\a", "."));
}

// What safeJoin may do with one relative path: join it to an exact path,
// refuse it with one message, or (where the platform decides, such as
// reserved device names or trailing dots) either stay inside or be refused
// as outside.
struct JoinCase {
  std::string relative;
  std::string result;  // the exact path, or empty
  std::string_view error = {};
  bool platformDecides = false;
};

JoinCase joins(std::string relative, std::string result) {
  return {std::move(relative), std::move(result)};
}
JoinCase refused(std::string relative, std::string_view error) {
  return {std::move(relative), "", error};
}
JoinCase platform(std::string relative) {
  return {std::move(relative), "", {}, true};
}

bool lexicallyInside(const std::string& path, const std::string& root) {
  const std::string key = toLowerUtf8(path), rootKey = toLowerUtf8(root);
  if (key == rootKey) return true;
  const std::string prefix = rootKey.ends_with('\\') ? rootKey : rootKey + '\\';
  return key.starts_with(prefix);
}

// A joined path must lie inside the root as given, and so must the platform's
// own reading of it when the path is opened later.
void expectSafeResult(const std::string& root, const std::string& relative,
                      const Result<std::string>& joined) {
  if (!joined) {
    const std::string& message = joined.error().message();
    EXPECT_TRUE(message == kAbsolute || message == kTraversal ||
                message == kOutside)
        << relative << ": " << message;
    return;
  }
  EXPECT_TRUE(lexicallyInside(*joined, root)) << relative << " -> " << *joined;
  const std::string opened = cleanPath(platformFullPath(*joined));
  EXPECT_TRUE(lexicallyInside(opened, root)) << relative << " -> " << opened;
}

TEST(PathRulesTest, SafeJoinKeepsHostileRelativePathsInsideTheRoot) {
  const std::string root = "C:\\jail\\data";
  const JoinCase cases[] = {
      joins("hd/vfx/a.texture", root + "\\hd\\vfx\\a.texture"),
      joins("HD\\..\\hd\\a", root + "\\hd\\a"),
      joins(".", root),
      joins("", root),
      joins("/", root),
      joins(".\\", root),
      joins("a\\..\\b", root + "\\b"),
      joins("a/b/../../c", root + "\\c"),
      joins("./a//b/", root + "\\a\\b"),
      joins("\\x", root + "\\x"),
      joins("/x", root + "\\x"),
      joins("\\..\\x", root + "\\x"),
      joins("x/../c:/y", root + "\\c:\\y"),
      joins("\\??\\x", root + "\\??\\x"),
      // A drive letter inside a relative path is just a name (or a stream).
      joins("C:x", root + "\\C:x"),
      joins("D:x", root + "\\D:x"),
      joins("D:", root + "\\D:"),
      joins("a:b", root + "\\a:b"),
      joins("a::$DATA", root + "\\a::$DATA"),
      joins("a.", root + "\\a"),
      joins("a ", root + "\\a"),
      joins("a. .", root + "\\a"),
      joins("\U0001F600\\\U0001D4B3.txt",
            root + "\\\U0001F600\\\U0001D4B3.txt"),
      refused("..", kTraversal),
      refused("..\\", kTraversal),
      refused("../", kTraversal),
      refused("..\\\\", kTraversal),
      refused(".\\..", kTraversal),
      refused("./..", kTraversal),
      refused("..\\b", kTraversal),
      refused("../b", kTraversal),
      refused("a\\..\\..\\b", kTraversal),
      refused("a/../../b", kTraversal),
      refused("a\\./..//../", kTraversal),
      refused("x\\y\\..\\..\\..", kTraversal),
      refused("../../../../Windows/win.ini", kTraversal),
      refused("..\\a\0b"s, kTraversal),
      refused("C:\\b", kAbsolute),
      refused("C:/b", kAbsolute),
      refused("c:\\jail\\data\\x", kAbsolute),  // even inside the root
      refused("\\\\srv\\s\\b", kAbsolute),
      refused("//b", kAbsolute),
      refused("\\\\", kAbsolute),
      refused("\\\\?\\C:\\x", kAbsolute),
      refused("\\\\.\\C:\\x", kAbsolute),
      refused("\\\\?\\UNC\\srv\\s", kAbsolute),
      refused("//./NUL", kAbsolute),
      refused("\\??\\C:\\x", kAbsolute),
      refused("a\0b"s, kOutside),
      refused("\0"s, kOutside),
      // Device names: older systems map them to \\.\NUL and so on, which is
      // outside; newer ones keep them as names below the root.
      platform("CON"),
      platform("NUL"),
      platform("nul.txt"),
      platform("COM1"),
      platform("con.txt"),
      platform("LPT1"),
      platform("sub\\AUX"),
      platform("CONIN$"),
      // Dots and blanks at the end of an element may be dropped, turning
      // some of these into "..".
      platform("..."),
      platform("...\\x"),
      platform("..  "),
      platform(".. ."),
      platform("x\\...\\..\\..\\y"),
      platform("C:.."),
      // Converting may leave a trailing separator that cleaning then drops,
      // exposing a device name or an element ending in a blank.
      platform("NUL\\NUL\\..."),
      platform("a\\CON\\.. ."),
      platform("x\\.. .\\..."),
  };
  for (const auto& c : cases) {
    const auto joined = safeJoin(root, c.relative);
    expectSafeResult(root, c.relative, joined);
    if (c.platformDecides) {
      if (!joined) {
        EXPECT_EQ(joined.error().message(), kOutside) << c.relative;
      }
    } else if (!c.error.empty()) {
      ASSERT_FALSE(joined) << c.relative << " -> " << *joined;
      EXPECT_EQ(joined.error().message(), c.error) << c.relative;
    } else {
      ASSERT_TRUE(joined) << c.relative << ": " << joined.error().message();
      EXPECT_EQ(*joined, c.result) << c.relative;
    }
  }
}

TEST(PathRulesTest, SafeJoinNeverLeavesTheRootForAnyMixOfElements) {
  const std::array<std::string, 8> elements = {"..",   ".",    "a",  "...",
                                               "..  ", ".. .", "C:", "NUL"};
  const std::array<std::string, 3> separators = {"\\", "/", "\\\\"};
  for (const std::string root : {"C:\\jail\\data", "\\\\srv\\share\\jail"}) {
    for (const auto& a : elements) {
      for (const auto& b : elements) {
        for (const auto& c : elements) {
          for (const auto& s : separators) {
            const std::string relative = a + s + b + separators[0] + c;
            expectSafeResult(root, relative, safeJoin(root, relative));
          }
        }
      }
    }
  }
}

TEST(PathRulesTest, SafeJoinKeepsTheCaseOfRootAndRelative) {
  // The folder may be spelled differently on disk; nothing is looked up.
  const auto joined = safeJoin("C:\\x\\Data", "Hd\\A.texture");
  ASSERT_TRUE(joined) << joined.error().message();
  EXPECT_EQ(*joined, "C:\\x\\Data\\Hd\\A.texture");
  EXPECT_EQ(*safeJoin("c:/X/data/", "a"), "c:\\X\\data\\a");
}

TEST(PathRulesTest, SafeJoinBelowDriveShareAndRelativeRoots) {
  struct Case {
    std::string root;
    std::string relative;
    std::string result;  // empty: refused with error
    std::string_view error = {};
  };
  const std::string cwd = cleanPath(currentDirectory());
  const Case cases[] = {
      {"E:\\", "x\\y", "E:\\x\\y"},
      {"E:\\", "", "E:\\"},
      {"E:\\", "\\x", "E:\\x"},
      {"E:\\", "..", "", kTraversal},
      {"\\\\srv\\share", "a/b", "\\\\srv\\share\\a\\b"},
      {"\\\\srv\\share", "a\\..\\..", "", kTraversal},
      {"\\\\srv\\share\\jail", "..", "", kTraversal},
      {"\\\\?\\C:\\jail", "a", "\\\\?\\C:\\jail\\a"},
      {"sub", "a", cwd + "\\sub\\a"},
      {".", "a\\b", cwd + "\\a\\b"},
  };
  for (const auto& c : cases) {
    const auto joined = safeJoin(c.root, c.relative);
    if (c.result.empty()) {
      ASSERT_FALSE(joined) << c.root << " + " << c.relative;
      EXPECT_EQ(joined.error().message(), c.error);
    } else {
      ASSERT_TRUE(joined) << c.root << " + " << c.relative << ": "
                          << joined.error().message();
      EXPECT_EQ(*joined, c.result);
    }
  }
}

}  // namespace
}  // namespace bvl
