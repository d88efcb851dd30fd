/*
 * Tests the fs layer on Windows: status and linkStatus, File reads and writes, folder listing and
 * creation, rename, remove and removeTree, long and non-ASCII names, full and executable paths,
 * the UniqueResource handle owner, and the faults module that plans failures. FsTest gives each
 * test a fresh temporary folder and resets planned failures around it, and it can make symlinks
 * and junctions. FsLinkTest runs once per LinkKind, builds tree\link in SetUp, and skips when no
 * link could be made. Errors are checked by a message prefix naming the operation and path, by
 * systemCode, and by isNotExist.
 */
#include "core/fs.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/handle_win32.h"
#include "core/win_text.h"
#include "tests/support/temp_folder.h"

namespace bvl::fs {
namespace {

// True for any path whose attributes can be read. Link creation is checked with it because a
// claimed success is not enough.
bool exists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine 8 cannot make links itself (CreateSymbolicLinkW answers success and
// makes nothing, FSCTL_SET_REPARSE_POINT is not supported), but a Windows
// program under Wine can start a host program, so the host's ln makes them.
using bvl::test::hostPath;
using bvl::test::startHostProgram;
using bvl::test::underWine;
using bvl::test::waitUntil;

// --- The temporary folder --------------------------------------------------

enum class Made { Natively, ByHost, Not };

struct MadeLink {
  // Stays Not unless a link was confirmed to exist.
  Made made = Made::Not;
  // Explains the failure so a skipped test can report the reason.
  std::string why;  // when not made
};

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::reset();
    dir_ = folder_.root();
  }

  void TearDown() override {
    faults::reset();
    // Host links go the way they came: Wine cannot remove them reliably.
    for (const std::string& link : hostLinks_) {
      // The path is put in double quotes so spaces survive the host's shell.
      startHostProgram("/bin/rm -f \"" + hostPath(link) + "\"");
      // The host program runs separately and may finish later, so this waits until the link is
      // gone.
      waitUntil([&] { return !exists(link); });
    }
  }

  std::string path(std::string_view relative) const {
    return dir_ + "\\" + std::string(relative);
  }

  void put(std::string_view relative, std::string_view content) {
    const std::string file = path(relative);
    // path() always inserts a backslash, so rfind finds one and the parent folder is everything
    // before the last separator.
    ASSERT_TRUE(createDirectories(file.substr(0, file.rfind('\\'))));
    auto written = writeFile(file, content);
    ASSERT_TRUE(written) << written.error().message();
  }

  MadeLink makeSymlink(const std::string& link, const std::string& target,
                       bool directory) {
    // The unprivileged flag lets the call work without elevation where the system allows it.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const bool claimed = CreateSymbolicLinkW(toWide(link).c_str(),
                                             toWide(target).c_str(), flags);
    // The error code is taken at once, before exists or later calls can change the last error.
    const DWORD code = claimed ? NO_ERROR : GetLastError();
    // Wine 8 claims success without making anything, so look.
    if (claimed && exists(link)) return {Made::Natively, {}};
    if (!underWine()) {
      return {Made::Not, "CreateSymbolicLinkW failed with error " +
                             std::to_string(code) +
                             " (needs Developer Mode or the privilege)"};
    }
    const std::string hostLink = hostPath(link);
    // An empty host path means the link's location cannot be named on the host, so the host's ln
    // is not tried.
    if (hostLink.empty() ||
        !startHostProgram("/bin/ln -s \"" + hostPath(target) + "\" \"" +
                          hostLink + "\"")) {
      return {Made::Not, "the host's ln could not be started"};
    }
    if (!waitUntil([&] { return exists(link); })) {
      return {Made::Not, "the host's ln made no link"};
    }
    // Recorded so TearDown removes it with the host's rm.
    hostLinks_.push_back(link);
    return {Made::ByHost, {}};
  }

  // A junction is a mount-point reparse point on an empty folder.
  static MadeLink makeJunction(const std::string& link,
                               const std::string& target) {
    // The reparse point is placed on this new empty folder.
    if (!CreateDirectoryW(toWide(link).c_str(), nullptr)) {
      return {Made::Not, "CreateDirectoryW failed"};
    }
    const std::wstring substitute = L"\\??\\" + toWide(target);
    const std::wstring print = toWide(target);
    // Laid out like the mount-point reparse buffer: an 8-byte header (tag, data length, reserved),
    // then four WORD offsets and lengths, then the name characters.
    struct {
      DWORD tag;
      WORD dataLength;
      WORD reserved;
      WORD substituteOffset, substituteLength, printOffset, printLength;
      wchar_t names[1024];
    } buffer{};
    buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
    buffer.substituteLength = WORD(substitute.size() * sizeof(wchar_t));
    // The substitute starts at offset 0 because the buffer is zeroed. The print name starts one
    // wide character after the substitute, leaving a zero terminator between them.
    buffer.printOffset = WORD(buffer.substituteLength + sizeof(wchar_t));
    buffer.printLength = WORD(print.size() * sizeof(wchar_t));
    std::memcpy(buffer.names, substitute.c_str(), buffer.substituteLength);
    std::memcpy(reinterpret_cast<char*>(buffer.names) + buffer.printOffset,
                print.c_str(), buffer.printLength);
    buffer.dataLength = WORD(4 * sizeof(WORD) + buffer.printOffset +
                             buffer.printLength + sizeof(wchar_t));
    // Backup semantics are needed to open a folder, and open-reparse-point opens the folder itself
    // rather than anything it points to.
    const UniqueHandle handle(CreateFileW(
        toWide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    DWORD returned = 0;
    if (handle.get() == INVALID_HANDLE_VALUE ||
        !DeviceIoControl(handle.get(), FSCTL_SET_REPARSE_POINT, &buffer,
                         8 + buffer.dataLength, nullptr, 0, &returned,
                         nullptr)) {
      // The error is read before RemoveDirectoryW can change it. Removing the folder then leaves
      // no half-made junction behind.
      const DWORD code = GetLastError();
      RemoveDirectoryW(toWide(link).c_str());
      return {Made::Not, "FSCTL_SET_REPARSE_POINT failed with error " +
                             std::to_string(code)};
    }
    return {Made::Natively, {}};
  }

  test::TempFolder folder_{"bvl_fs_test"};
  std::string dir_;
  std::vector<std::string> hostLinks_;
};

// --- Status ------------------------------------------------------------------

TEST_F(FsTest, StatusTellsKindsAndSizes) {
  put("file.txt", "three");
  ASSERT_TRUE(CreateDirectoryW(toWide(path("folder")).c_str(), nullptr));
  // The pipe handle lives until the test ends, so the pipe name exists while both queries run.
  const UniqueHandle pipe(
      CreateNamedPipeW(L"\\\\.\\pipe\\bvl_fs_test_status", PIPE_ACCESS_DUPLEX,
                       0, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr));
  ASSERT_NE(pipe.get(), INVALID_HANDLE_VALUE);

  struct Case {
    std::string path;
    FileKind kind;
    std::int64_t size;
  };
  // These include a trailing separator, a ".." step, the NUL device and a named pipe. Only the
  // regular file has a nonzero size.
  const Case cases[] = {
      {path("file.txt"), FileKind::Regular, 5},
      {path("folder"), FileKind::Directory, 0},
      {path("folder\\"), FileKind::Directory, 0},
      {path("folder\\..\\file.txt"), FileKind::Regular, 5},
      {"NUL", FileKind::Device, 0},
      {"\\\\.\\pipe\\bvl_fs_test_status", FileKind::NamedPipe, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // None of these paths is a link, so following links and not following them must give the same
    // answer.
    for (auto* query : {&status, &linkStatus}) {
      auto got = query(c.path);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->kind, c.kind);
      EXPECT_EQ(got->size, c.size);
    }
  }
}

TEST_F(FsTest, MissingPathsAreNotExistWithThePlatformsWording) {
  const std::string cases[] = {
      path("missing.txt"),
      path("missing\\child.txt"),  // the parent is missing too
  };
  for (const auto& missing : cases) {
    SCOPED_TRACE(missing);
    auto got = status(missing);
    ASSERT_FALSE(got);
    EXPECT_TRUE(isNotExist(got.error()));
    const std::string& message = got.error().message();
    const std::string prefix = "stat " + missing + ": ";
    // The prefix must be followed by the platform's own text, on one line and with a nonzero
    // system code.
    ASSERT_GT(message.size(), prefix.size());
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(got.error().systemCode(), 0u);

    auto itself = linkStatus(missing);
    ASSERT_FALSE(itself);
    EXPECT_TRUE(isNotExist(itself.error()));
    // linkStatus names itself "lstat" where status uses "stat".
    EXPECT_EQ(itself.error().message().substr(0, 6), "lstat ");
  }
}

TEST(IsNotExistTest, OnlyAbsenceCounts) {
  struct Case {
    std::uint32_t code;
    bool notExist;
  };
  // Only the five absence codes count as not-exist. Access denied, sharing violation, a bad name
  // and 0 do not.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, true},
      {ERROR_PATH_NOT_FOUND, true},
      {ERROR_BAD_NETPATH, true},
      {ERROR_BAD_NET_NAME, true},
      {ERROR_INVALID_DRIVE, true},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_SHARING_VIOLATION, false},
      {ERROR_INVALID_NAME, false},
      {0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNotExist(Error("x", c.code)), c.notExist) << c.code;
  }
  // Wrapping keeps the answer.
  EXPECT_TRUE(
      isNotExist(errorf("backup: %w", {Error("x", ERROR_FILE_NOT_FOUND)})));
  // An Error made without a code is never not-exist.
  EXPECT_FALSE(isNotExist(Error("plain text")));
}

// --- Links and junctions ---------------------------------------------------

enum class LinkKind { SymlinkToFile, SymlinkToFolder, Junction };

// tree\link points at target (a folder holding keep.txt) or at
// target\keep.txt itself.
class FsLinkTest : public FsTest,
                   public ::testing::WithParamInterface<LinkKind> {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // The target folder is not empty, so a removal that followed the link into it would show up as
    // a missing keep.txt.
    put("target\\keep.txt", "kept");
    ASSERT_TRUE(createDirectories(path("tree")));
    // Folder symlinks and junctions point at the folder, and a file symlink points at keep.txt.
    const std::string target =
        toFolder() ? path("target") : path("target\\keep.txt");
    made_ = GetParam() == LinkKind::Junction
                ? makeJunction(link(), target)
                : makeSymlink(link(), target, toFolder());
  }

  // Junctions always point at folders, so only SymlinkToFile is false here.
  bool toFolder() const { return GetParam() != LinkKind::SymlinkToFile; }
  std::string link() const { return path("tree\\link"); }
  // The one case Wine shows as the file itself. Both tests skip it before checking link-specific
  // behaviour.
  bool hostFileLink() const {
    return made_.made == Made::ByHost && !toFolder();
  }

  MadeLink made_;
};

constexpr char kHostFileLink[] =
    "Wine 8 shows a host link to a file as the file itself (nothing in the "
    "Win32 API tells them apart), and DeleteFileW on it deletes the target "
    "and leaves the link";

TEST_P(FsLinkTest, LinkStatusSeesTheLinkAndStatusFollowsIt) {
  if (made_.made == Made::Not) GTEST_SKIP() << "no link: " << made_.why;
  auto followed = status(link());
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->kind,
            toFolder() ? FileKind::Directory : FileKind::Regular);
  if (!toFolder()) {
    // Following the link reaches "kept", which is 4 bytes long.
    EXPECT_EQ(followed->size, 4);
  }
  // status is checked first, so host file links still test the following behaviour before the
  // skip.
  if (hostFileLink()) GTEST_SKIP() << kHostFileLink;

  auto itself = linkStatus(link());
  ASSERT_TRUE(itself) << itself.error().message();
  EXPECT_EQ(itself->kind, FileKind::Symlink);
  // tree holds only the link, and listing must report the entry's own kind, not the kind of its
  // target.
  auto entries = listDirectory(path("tree"));
  ASSERT_TRUE(entries) << entries.error().message();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "link");
  EXPECT_EQ((*entries)[0].kind, FileKind::Symlink);
}

TEST_P(FsLinkTest, RemoveTreeRemovesTheLinkAndLeavesItsTarget) {
  if (made_.made == Made::Not) GTEST_SKIP() << "no link: " << made_.why;
  if (hostFileLink()) GTEST_SKIP() << kHostFileLink;
  // The target is read before the result is judged, so its survival is checked even when Wine
  // fails the removal.
  auto removed = removeTree(path("tree"));
  auto kept = readFile(path("target\\keep.txt"));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, "kept");
  if (made_.made == Made::ByHost && !removed) {
    GTEST_SKIP() << "the target survived, but Wine 8 cannot remove a host "
                    "link to a folder: "
                 << removed.error().message();
  }
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(exists(path("tree")));
}

// Gives each instantiation a readable name in test output. Junction is reached through the break.
std::string linkKindName(const ::testing::TestParamInfo<LinkKind>& param) {
  switch (param.param) {
    case LinkKind::SymlinkToFile:
      return "SymlinkToFile";
    case LinkKind::SymlinkToFolder:
      return "SymlinkToFolder";
    case LinkKind::Junction:
      break;
  }
  return "Junction";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FsLinkTest,
                         ::testing::Values(LinkKind::SymlinkToFile,
                                           LinkKind::SymlinkToFolder,
                                           LinkKind::Junction),
                         linkKindName);

// --- Files -----------------------------------------------------------------

TEST_F(FsTest, FileWritesReadsAndTruncates) {
  const std::string file = path("data.bin");
  {
    auto created = File::create(file);
    ASSERT_TRUE(created) << created.error().message();
    // Writes on one File append, so the two calls give "hello world".
    ASSERT_TRUE(created->write("hello"));
    ASSERT_TRUE(created->write(" world"));
    ASSERT_TRUE(created->flush());
    ASSERT_TRUE(created->close());
    // A second close succeeds, but writing after close fails.
    EXPECT_TRUE(created->close()) << "closing twice is harmless";
    EXPECT_FALSE(created->write("late"));
  }
  EXPECT_EQ(readFile(file).value_or("?"), "hello world");

  // Create truncates; the bytes go out untranslated.
  const std::string binary("\r\n\0\xff\n", 5);
  ASSERT_TRUE(writeFile(file, binary));
  EXPECT_EQ(readFile(file).value_or("?"), binary);

  auto opened = File::openRead(file);
  ASSERT_TRUE(opened) << opened.error().message();
  char buffer[16];
  // read returns the count it got: 2, then the remaining 3 though 16 were asked, then 0 at the
  // end. value_or(99) makes a failure show as 99.
  EXPECT_EQ(opened->read(buffer, 2).value_or(99), 2u);
  EXPECT_EQ(opened->read(buffer, sizeof buffer).value_or(99), 3u);
  EXPECT_EQ(opened->read(buffer, sizeof buffer).value_or(99), 0u);

  // Writing empty content truncates the file to size 0.
  ASSERT_TRUE(writeFile(file, ""));
  EXPECT_EQ(status(file).value().size, 0);
  EXPECT_EQ(readFile(file).value_or("?"), "");
}

TEST_F(FsTest, ReadFileReadsLargeFilesWhole) {
  std::string big(300'000, '\0');
  // The pattern makes each byte depend on its position, so misplaced or repeated pieces would not
  // compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 251);
  put("big.bin", big);
  EXPECT_EQ(readFile(path("big.bin")).value_or("?"), big);
}

TEST_F(FsTest, OpenErrorsNameOperationAndPath) {
  ASSERT_TRUE(CreateDirectoryW(toWide(path("folder")).c_str(), nullptr));
  struct Case {
    std::string path;
    std::function<Result<void>(const std::string&)> call;
    bool notExist;
  };
  // Both lambdas drop the File and keep only success or the error, so they fit the same
  // std::function type.
  const auto openRead = [](const std::string& p) -> Result<void> {
    auto file = File::openRead(p);
    if (!file) return std::unexpected(file.error());
    return {};
  };
  const auto create = [](const std::string& p) -> Result<void> {
    auto file = File::create(p);
    if (!file) return std::unexpected(file.error());
    return {};
  };
  // Missing targets, including a missing parent for create, are not-exist. A folder opened as a
  // file fails for another reason.
  const Case cases[] = {
      {path("missing.txt"), openRead, true},
      {path("missing\\new.txt"), create, true},
      {path("folder"), openRead, false},
      {path("folder"), create, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = c.call(c.path);
    ASSERT_FALSE(result);
    const std::string prefix = "open " + c.path + ": ";
    EXPECT_EQ(result.error().message().substr(0, prefix.size()), prefix);
    EXPECT_EQ(isNotExist(result.error()), c.notExist);
  }
  // A NUL would cut the path short and name another file.
  put("cut", "x");
  // The name is eight characters with a zero byte after "cut". It must be refused with
  // ERROR_INVALID_NAME instead of reaching the existing file "cut".
  auto cut = readFile(path(std::string("cut\0.txt", 8)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().systemCode(), std::uint32_t{ERROR_INVALID_NAME});
}

// --- Names -----------------------------------------------------------------

TEST_F(FsTest, KoreanAndSupplementaryNamesReachTheDiskAsUtf16) {
  struct Case {
    std::string name;
    std::wstring wide;
  };
  // Each UTF-8 name is paired with its UTF-16 form. The emoji and the musical symbol are
  // supplementary characters and take surrogate pairs.
  const Case cases[] = {
      {"빛기둥.txt", L"\uBE5B\uAE30\uB465.txt"},
      {"\xf0\x9f\x98\x80.txt", L"\U0001F600.txt"},
      {"\xf0\x9d\x84\x9e 악보", L"\U0001D11E \uC545\uBCF4"},
  };
  const std::wstring wideDir = toWide(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file's content is its own name, so its size must equal the UTF-8 byte count.
    put(c.name, c.name);
    // The system itself finds the file under the real UTF-16 name.
    EXPECT_NE(GetFileAttributesW((wideDir + L"\\" + c.wide).c_str()),
              INVALID_FILE_ATTRIBUTES);
    auto got = status(path(c.name));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size, std::int64_t(c.name.size()));
    EXPECT_EQ(readFile(path(c.name)).value_or("?"), c.name);
  }
  auto entries = listDirectory(dir_);
  ASSERT_TRUE(entries) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    names.push_back(entry.name);
    // dir_ holds only these files, so every entry must be a regular file.
    EXPECT_EQ(entry.kind, FileKind::Regular);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(FsTest, LongPathsWork) {
  std::string deep = dir_;
  while (deep.size() < 320) deep += "\\abcdefghijklmnopqrstuvwxyz0123456789";
  ASSERT_TRUE(createDirectories(deep));
  const std::string file = deep + "\\file.txt";
  ASSERT_TRUE(writeFile(file, "deep")) << file.size();
  EXPECT_EQ(status(file).value().size, 4);
  EXPECT_EQ(readFile(file).value_or("?"), "deep");
  auto entries = listDirectory(deep);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  const std::string moved = deep + "\\moved.txt";
  ASSERT_TRUE(rename(file, moved));
  ASSERT_TRUE(remove(moved));
  // Removing the first step of the chain removes the whole deep tree.
  auto removed = removeTree(path("abcdefghijklmnopqrstuvwxyz0123456789"));
  ASSERT_TRUE(removed) << removed.error().message();
  // deep must no longer exist, so linkStatus must fail with not-exist.
  EXPECT_TRUE(isNotExist(linkStatus(deep).error()));
}

// --- Folders ---------------------------------------------------------------

TEST_F(FsTest, ListDirectoryGivesEntriesWithTheirOwnKinds) {
  ASSERT_TRUE(CreateDirectoryW(toWide(path("folder")).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(toWide(path("folder\\sub")).c_str(), nullptr));
  put("folder\\a.txt", "a");
  auto entries = listDirectory(path("folder"));
  ASSERT_TRUE(entries) << entries.error().message();
  // Sorted by name so the check does not depend on listing order.
  std::sort(entries->begin(), entries->end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "a.txt");
  EXPECT_EQ((*entries)[0].kind, FileKind::Regular);
  EXPECT_EQ((*entries)[1].name, "sub");
  EXPECT_EQ((*entries)[1].kind, FileKind::Directory);

  // A trailing separator is accepted, and an empty folder lists as an empty vector, not an error.
  auto empty = listDirectory(path("folder\\sub\\"));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  auto missing = listDirectory(path("missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_EQ(missing.error().message().substr(0, 8), "readdir ");
  // Listing a regular file fails.
  EXPECT_FALSE(listDirectory(path("folder\\a.txt")));
}

TEST_F(FsTest, CreateDirectoriesMakesTheWholeChain) {
  const std::string cases[] = {
      path("a\\b\\c"),
      path("a\\b\\c"),   // exists already
      path("a/b/d/"),    // other separators, trailing separator
      path("x\\..\\y"),  // ".." before the missing parts
  };
  for (const auto& folder : cases) {
    SCOPED_TRACE(folder);
    auto made = createDirectories(folder);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(status(folder).value().kind, FileKind::Directory);
  }
  // The existing root also counts as success.
  EXPECT_TRUE(createDirectories(dir_));

  put("a\\file.txt", "x");
  // The file a\file.txt sits in the chain. The error is not not-exist, and it names the blocking
  // path with the "mkdir " prefix.
  auto blocked = createDirectories(path("a\\file.txt\\sub"));
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(isNotExist(blocked.error()));
  const std::string prefix = "mkdir " + path("a\\file.txt") + ": ";
  EXPECT_EQ(blocked.error().message().substr(0, prefix.size()), prefix);
}

// --- Rename and removal ----------------------------------------------------

TEST_F(FsTest, RenameReplacesAnExistingFile) {
  put("new.txt", "new");
  put("old.txt", "old content");
  // The destination already exists and is replaced by the source's content.
  ASSERT_TRUE(rename(path("new.txt"), path("old.txt")));
  EXPECT_EQ(readFile(path("old.txt")).value_or("?"), "new");
  EXPECT_TRUE(isNotExist(status(path("new.txt")).error()));

  auto missing = rename(path("new.txt"), path("other.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  // The rename message names both the source and the destination.
  const std::string prefix =
      "rename " + path("new.txt") + " " + path("other.txt") + ": ";
  EXPECT_EQ(missing.error().message().substr(0, prefix.size()), prefix);
}

TEST_F(FsTest, FileHeldWithoutShareDeleteCannotBeRenamedOrRemoved) {
  put("held.txt", "held");
  {
    // The holder shares read and write but not delete, which is what rename and removal need.
    const UniqueHandle holder(CreateFileW(toWide(path("held.txt")).c_str(),
                                          GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);

    auto renamed = rename(path("held.txt"), path("moved.txt"));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().systemCode(),
              std::uint32_t{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(isNotExist(renamed.error()));

    auto removed = remove(path("held.txt"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().systemCode(),
              std::uint32_t{ERROR_SHARING_VIOLATION});
    const std::string prefix = "remove " + path("held.txt") + ": ";
    EXPECT_EQ(removed.error().message().substr(0, prefix.size()), prefix);
    // The failed calls left the file and its content in place.
    EXPECT_EQ(readFile(path("held.txt")).value_or("?"), "held");
  }
  // The holder closed at the brace above, so the same calls now succeed.
  EXPECT_TRUE(rename(path("held.txt"), path("moved.txt")));
  EXPECT_TRUE(remove(path("moved.txt")));
}

TEST_F(FsTest, RemoveTakesFilesEmptyFoldersAndReadOnlyFiles) {
  put("plain.txt", "x");
  put("readonly.txt", "x");
  // Removal must succeed despite the read-only attribute.
  ASSERT_TRUE(SetFileAttributesW(toWide(path("readonly.txt")).c_str(),
                                 FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(createDirectories(path("empty")));
  put("full\\file.txt", "x");

  for (const char* name : {"plain.txt", "readonly.txt", "empty"}) {
    SCOPED_TRACE(name);
    auto removed = remove(path(name));
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_TRUE(isNotExist(linkStatus(path(name)).error()));
  }
  auto full = remove(path("full"));
  ASSERT_FALSE(full);
  // remove does not recurse, so a folder with content fails with ERROR_DIR_NOT_EMPTY.
  EXPECT_EQ(full.error().systemCode(), std::uint32_t{ERROR_DIR_NOT_EMPTY});
  auto missing = remove(path("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
}

TEST_F(FsTest, RemoveTreeTakesEverythingBelow) {
  put("tree\\a.txt", "a");
  put("tree\\sub\\deeper\\b.txt", "b");
  put("tree\\sub\\readonly.txt", "c");
  ASSERT_TRUE(createDirectories(path("tree\\empty")));
  ASSERT_TRUE(
      SetFileAttributesW(toWide(path("tree\\sub\\readonly.txt")).c_str(),
                         FILE_ATTRIBUTE_READONLY));
  put("beside.txt", "stays");

  // The tree has a trailing separator, nested folders, an empty folder and a read-only file, and
  // all of them must go. beside.txt must stay.
  auto removed = removeTree(path("tree\\"));
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(isNotExist(linkStatus(path("tree")).error()));
  EXPECT_EQ(readFile(path("beside.txt")).value_or("?"), "stays");

  EXPECT_TRUE(removeTree(path("tree"))) << "a missing tree is success";
  // removeTree also accepts a plain file and removes it.
  EXPECT_TRUE(removeTree(path("beside.txt")));
  EXPECT_FALSE(exists(path("beside.txt")));
}

// --- Paths of the program --------------------------------------------------

TEST(FsPathTest, FullPathAndExecutablePath) {
  wchar_t current[MAX_PATH + 1];
  // length counts characters without the terminator.
  const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, current);
  ASSERT_GT(length, 0u);
  std::string base = fromWide(std::wstring_view(current, length));
  // The current directory ends in a backslash only at a drive root such as C:\, so one is added
  // otherwise.
  if (base.back() != '\\') base += '\\';
  EXPECT_EQ(fullPath("rel\\x.txt").value_or("?"), base + "rel\\x.txt");
  // "." and ".." are resolved and '/' becomes '\', giving C:\a\c\d. The path need not exist.
  EXPECT_EQ(fullPath("C:\\a\\.\\b\\..\\c/d").value_or("?"), "C:\\a\\c\\d");

  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().message();
  ASSERT_GT(exe->size(), 4u);
  EXPECT_EQ(exe->substr(exe->size() - 4), ".exe");
  auto self = status(*exe);
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(self->kind, FileKind::Regular);
  EXPECT_GT(self->size, 0);
}

// --- Handle owners ---------------------------------------------------------

// The "handle" is a counter of how often it was closed.
void countClose(int* closes) noexcept { ++*closes; }
using Counted = UniqueResource<int*, &countClose>;

TEST(HandleOwnerTest, EveryHandleIsClosedExactlyOnce) {
  int a = 0, b = 0, c = 0;
  {
    // Trace: b is closed by the move assignment, a by reset, c by put, and b again at scope end
    // after release and reset took it back. That gives a = 1, b = 2, c = 1.
    Counted first(&a);
    Counted moved(std::move(first));
    // A moved-from owner is empty and tests false.
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), &a);

    Counted other(&b);
    other = std::move(moved);  // b goes, a moves on
    EXPECT_EQ(b, 1);
    EXPECT_EQ(a, 0);

    other.reset(&c);  // a goes
    EXPECT_EQ(a, 1);
    *other.put() = &b;  // c goes, b is held again
    EXPECT_EQ(c, 1);

    // release hands the handle out without closing it.
    int* handedOver = other.release();
    EXPECT_EQ(handedOver, &b);
    EXPECT_FALSE(other);
    // Taking the handle back means the end of scope closes b a second time.
    other.reset(handedOver);
  }
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 1);
}

// --- Planned failures ------------------------------------------------------

TEST_F(FsTest, FailAtFailsExactlyTheNthCallOfItsKind) {
  put("other.txt", "other");
  auto file = File::create(path("out.txt"));
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("before"));  // not counted: before failAt

  // Counting starts at failAt, so "1" is write 1 and "2" is write 2.
  faults::failAt(faults::Op::Write, 2, Error("planned", 1234));
  ASSERT_TRUE(file->write("1"));
  // Calls of other kinds do not move the count.
  ASSERT_TRUE(readFile(path("other.txt")));
  ASSERT_TRUE(file->flush());
  auto second = file->write("2");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "planned");
  EXPECT_EQ(second.error().systemCode(), 1234u);
  ASSERT_TRUE(file->write("3")) << "fails once only";
  ASSERT_TRUE(file->close());
  // "2" never reached the file, so the content is "before13".
  EXPECT_EQ(readFile(path("out.txt")).value_or("?"), "before13");

  // reset also clears a plan that has not been reached yet.
  faults::failAt(faults::Op::Status, 1, Error("never"));
  faults::reset();
  EXPECT_TRUE(status(path("out.txt")));
}

TEST_F(FsTest, EveryOperationConsultsItsOwnPlannedFailure) {
  using faults::Op;
  put("f.txt", "content");
  ASSERT_TRUE(createDirectories(path("d")));
  // Turns any Result into Result<void>, so every case fits one std::function type.
  const auto noValue = [](auto result) -> Result<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  struct Case {
    Op op;
    const char* name;
    std::function<Result<void>()> call;
  };
  const Case cases[] = {
      {Op::Create, "create", [&] { return noValue(File::create(path("n"))); }},
      {Op::OpenRead, "openRead",
       [&] { return noValue(File::openRead(path("f.txt"))); }},
      {Op::Read, "readFile", [&] { return noValue(readFile(path("f.txt"))); }},
      {Op::Write, "writeFile", [&] { return writeFile(path("w"), "x"); }},
      {Op::Close, "writeFile", [&] { return writeFile(path("c"), "x"); }},
      {Op::Flush, "flush",
       [&] {
         auto file = File::create(path("fl"));
         // If create fails, its error is passed on, so the case still fails.
         return file ? file->flush() : noValue(std::move(file));
       }},
      {Op::Status, "status", [&] { return noValue(status(path("f.txt"))); }},
      {Op::Status, "linkStatus",
       [&] { return noValue(linkStatus(path("f.txt"))); }},
      {Op::List, "listDirectory",
       [&] { return noValue(listDirectory(path("d"))); }},
      {Op::Rename, "rename",
       [&] { return rename(path("f.txt"), path("g.txt")); }},
      {Op::Remove, "remove", [&] { return remove(path("f.txt")); }},
      {Op::CreateDirectories, "createDirectories",
       [&] { return createDirectories(path("e")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faults::failAt(c.op, 1, Error("planned", 77));
    auto result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "planned");
    EXPECT_EQ(result.error().systemCode(), 77u);
    faults::reset();
  }
  // The planned failures stopped rename and remove before they acted, so f.txt still holds its
  // content.
  EXPECT_EQ(readFile(path("f.txt")).value_or("?"), "content");
}

TEST_F(FsTest, PlannedCloseFailureStillReleasesTheHandle) {
  auto file = File::create(path("c.txt"));
  ASSERT_TRUE(file);
  faults::failAt(faults::Op::Close, 1, Error("planned"));
  EXPECT_FALSE(file->close());
  // The creating handle shares no deletion: removal works only if it is gone.
  EXPECT_TRUE(remove(path("c.txt")));
}

TEST(FsTestingTest, ConcurrentCallsFailExactlyOnce) {
  faults::reset();
  faults::failAt(faults::Op::Hash, 3000, Error("planned"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads make 8000 Hash checks between them. The plan counts across all threads, so only
  // the 3000th check fails.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        // check reports the planned failure by returning false.
        if (!faults::check(faults::Op::Hash)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly one failure shows that the shared count neither skips nor repeats the nth call under
  // contention.
  EXPECT_EQ(failures.load(), 1);
  faults::reset();
}

}  // namespace
}  // namespace bvl::fs
