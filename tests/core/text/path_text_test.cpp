// The pure path rules, natively: which prefix is a volume, what cleaning
// makes of "." and "..", and the containment of keys that the platform's
// path checks stand on.
#include "core/text/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

TEST(PathTextTest, VolumeNames) {
  struct Case {
    std::string path;
    std::string volume;
  };
  const Case cases[] = {
      {"", ""},
      {"a\\b", ""},
      {"Z:x", "Z:"},
      {"z:", "z:"},
      // Only an ASCII letter makes a drive, not the bytes around the letters.
      {"@:x", ""},
      {"[:x", ""},
      {"`:x", ""},
      {"{:x", ""},
      {"1:x", ""},
      {"\\\\srv\\share\\x", "\\\\srv\\share"},
      {"\\\\srv", "\\\\srv"},
      // A device prefix alone, then the element after it.
      {"\\\\?", "\\\\?"},
      {"//.", "//."},
      {"\\??", "\\??"},
      {"\\\\?\\C:\\x", "\\\\?\\C:"},
      {"\\\\.\\NUL", "\\\\.\\NUL"},
      // "\??" only with a separator after it, and never "\?".
      {"\\??x\\y", ""},
      {"\\?\\x", ""},
      // UNC behind each device prefix keeps host and share.
      {"\\\\.\\UNC\\srv\\s\\x", "\\\\.\\UNC\\srv\\s"},
      {"//?/unc/srv/s/x", "//?/unc/srv/s"},
      {"\\??\\UNC\\srv\\s\\x", "\\??\\UNC\\srv\\s"},
      {"\\\\?\\UNC", "\\\\?\\UNC"},
      {"\\\\?\\UNCx\\y", "\\\\?\\UNCx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(volumeName(c.path), c.volume) << c.path;
  }
}

TEST(PathTextTest, AbsoluteIsAVolumeAndASeparatorOrTwoSeparators) {
  for (const char* path : {"C:\\x", "c:/", "\\\\srv\\share", "//x",
                           "\\\\?\\C:", "\\\\.\\NUL\\x", "\\??\\C:\\x"}) {
    EXPECT_TRUE(path_detail::isAbsolute(path)) << path;
  }
  for (const char* path :
       {"", "x", "C:", "C:x", "C:..\\x", "\\x", "/x", "1:\\x", "\\?\\x"}) {
    EXPECT_FALSE(path_detail::isAbsolute(path)) << path;
  }
}

// A prefix of the text is not yet a parent: "c:\ab" is not inside "c:\a".
TEST(PathTextTest, KeyInsideNeedsASeparatorAfterTheParent) {
  struct Case {
    std::string child;
    std::string parent;
    bool inside;
  };
  const Case cases[] = {
      {"c:\\a", "c:\\a", true},
      {"c:\\a\\b", "c:\\a", true},
      {"c:\\a\\", "c:\\a", true},
      {"c:\\ab", "c:\\a", false},
      {"c:\\a", "c:\\a\\b", false},
      {"c:\\", "c:\\a", false},
      {"c:\\x", "c:\\", true},
      {"d:\\x", "c:\\", false},
      {"\\\\srv\\share\\x", "\\\\srv\\share", true},
      {"\\\\srv\\shared", "\\\\srv\\share", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_detail::keyInside(c.child, c.parent), c.inside)
        << c.child << " in " << c.parent;
  }
}

TEST(PathTextTest, CleanPath) {
  struct Case {
    std::string path;
    std::string clean;
  };
  const Case cases[] = {
      {"", "."},
      {"C:", "C:."},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share", "\\\\srv\\share"},
      {"//?/C:", "\\\\?\\C:"},
      {"./.x/..x/...", ".x\\..x\\..."},
      {"a/b/c/../../d", "a\\d"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"../a/..", ".."},
      {"../../a", "..\\..\\a"},
      {"\\a\\..\\..\\b", "\\b"},
      {"C:\\a\\b\\..\\..\\..", "C:\\"},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"\\\\srv\\share\\..", "\\\\srv\\share\\"},
      {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
      // A rewritten path never becomes drive-relative or a device path; one
      // given as such is left as it is.
      {"x/../c:/y", ".\\c:\\y"},
      {"./ab:c", ".\\ab:c"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
      {"a:b", "a:b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(cleanPath(c.clean), c.clean) << "not stable: " << c.clean;
  }
}

TEST(PathTextTest, RootPathsMayEndInSeparators) {
  for (const char* root :
       {"C:\\\\", "\\\\srv\\share\\/", "//", "", "C:", "\\\\?\\C:\\"}) {
    EXPECT_TRUE(isRootPath(root)) << root;
  }
  for (const char* path : {"C:\\a\\", "C:x", "\\\\srv\\share\\a\\\\", "."}) {
    EXPECT_FALSE(isRootPath(path)) << path;
  }
}

TEST(PathTextTest, BaseNameParentAndJoin) {
  struct Split {
    std::string path;
    std::string base;
    std::string parent;
  };
  const Split splits[] = {
      {"C:\\a\\b\\\\", "b", "C:\\a\\b"},
      {"C:\\a", "a", "C:\\"},
      {"C:a", "a", "C:."},
      {"C:\\", "\\", "C:\\"},
      {"a/b", "b", "a"},
      {"a", "a", "."},
      {"", ".", "."},
      {"\\\\srv\\share\\", "\\", "\\\\srv\\share\\"},
      {"//srv/share", "\\", "\\\\srv\\share"},
      // A bare UNC start is its own parent, never the device prefix "\\.".
      {"\\/", "\\", "\\\\"},
      {"\\\\?\\C:\\x.mpq", "x.mpq", "\\\\?\\C:\\"},
  };
  for (const Split& c : splits) {
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
  }

  struct Join {
    std::string root;
    std::string relative;
    std::string joined;
  };
  const Join joins[] = {
      {"", "a/./b", "a\\b"},
      {"C:\\", "x", "C:\\x"},
      {"C:\\m", "/x/../y", "C:\\m\\y"},
      // One separator between the two, never the start of a UNC path.
      {"\\", "\\\\x", "\\x"},
      {"/", "//", "\\"},
      // No containment check: the program joins only names of its own.
      {"C:\\m", "..\\..\\x", "C:\\x"},
  };
  for (const Join& c : joins) {
    EXPECT_EQ(joinPath(c.root, c.relative), c.joined)
        << c.root << " + " << c.relative;
  }
}

}  // namespace
}  // namespace bvl
