#include "core/atomic_write.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/win_text.h"

namespace bvl {
namespace {

using fs::testing::Op;

constexpr char kPlanned[] = "planned failure";

// The bytes of P and of its two siblings; nothing where no file is.
struct Disk {
  std::optional<std::string> dest, temp, old;
  bool operator==(const Disk&) const = default;
};

std::string shown(const std::optional<std::string>& bytes) {
  return bytes ? "\"" + *bytes + "\"" : std::string("<absent>");
}

std::ostream& operator<<(std::ostream& out, const Disk& d) {
  return out << "P=" << shown(d.dest) << " tmp=" << shown(d.temp)
             << " old=" << shown(d.old);
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::testing::reset();
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    static std::atomic<int> serial{0};
    dir_ = fromWide(std::wstring_view(temp, length)) + "bvl_atomic_test_" +
           std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(serial++);
    ASSERT_TRUE(fs::createDirectories(dir_));
  }

  void TearDown() override {
    fs::testing::reset();
    for (const std::string& file : readOnly_) {
      SetFileAttributesW(toWide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    auto removed = fs::removeTree(dir_);
    EXPECT_TRUE(removed) << removed.error().message();
  }

  std::string path(std::string_view relative) const {
    return dir_ + "\\" + std::string(relative);
  }

  void put(const std::string& file, std::string_view content) {
    ASSERT_TRUE(fs::createDirectories(file.substr(0, file.rfind('\\'))));
    auto written = fs::writeFile(file, content);
    ASSERT_TRUE(written) << written.error().message();
  }

  // The file's bytes, or nothing when no file is there.
  static std::optional<std::string> content(const std::string& file) {
    auto status = fs::linkStatus(file);
    if (!status) return std::nullopt;
    EXPECT_EQ(status->kind, fs::FileKind::Regular) << file;
    auto bytes = fs::readFile(file);
    EXPECT_TRUE(bytes) << bytes.error().message();
    return bytes.value_or("<unreadable>");
  }

  // P and both siblings as they are on disk, each checked to be free of
  // open handles: an exclusive open fails while any other handle exists.
  static Disk disk(const std::string& dest) {
    Disk found{content(dest), content(dest + std::string(kTempSuffix)),
               content(dest + std::string(kOldSuffix))};
    for (const auto& [file, bytes] :
         {std::pair{dest, found.dest},
          std::pair{dest + std::string(kTempSuffix), found.temp},
          std::pair{dest + std::string(kOldSuffix), found.old}}) {
      if (!bytes) continue;
      const HANDLE handle = CreateFileW(toWide(file).c_str(), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "still held: " << file;
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    return found;
  }

  void makeReadOnly(const std::string& file) {
    readOnly_.push_back(file);
    ASSERT_TRUE(
        SetFileAttributesW(toWide(file).c_str(), FILE_ATTRIBUTE_READONLY));
  }

  std::string dir_;
  std::vector<std::string> readOnly_;
};

TEST_F(AtomicWriteTest, WritesTheDataAndLeavesNoSiblings) {
  // Crosses the hash's 64 KiB chunks and holds every byte value.
  std::string large;
  for (int i = 0; i < 200'000; ++i) large += static_cast<char>(i * 7 % 256);
  struct Case {
    const char* name;
    std::string relative;
    std::optional<std::string> before, leftoverTemp, leftoverOld;
    std::string data;
  };
  const Case cases[] = {
      {"new file in missing folders",
       "a\\b\\c\\new.texture",
       {},
       {},
       {},
       "fresh"},
      {"replaces a file", "existing.particles", "previous", {}, {}, "next"},
      {"empty over a file", "emptied.texture", "previous", {}, {}, ""},
      {"empty new file", "empty.texture", {}, {}, {}, ""},
      {"large binary", "large.texture", "small", {}, {}, large},
      {"leftover siblings", "left.texture", "previous", "stale tmp",
       "stale old", "after"},
      {"leftover tmp without file",
       "lefttmp.texture",
       {},
       "stale tmp",
       {},
       "after"},
      {"Korean name", "폴더\\한글.texture", "이전", {}, {}, "새 내용"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = path(c.relative);
    if (c.before) put(dest, *c.before);
    if (c.leftoverTemp) put(dest + std::string(kTempSuffix), *c.leftoverTemp);
    if (c.leftoverOld) put(dest + std::string(kOldSuffix), *c.leftoverOld);
    auto written = atomicWrite(dest, c.data);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(disk(dest), (Disk{c.data, {}, {}}));
  }
}

struct Failure {
  Op op;
  int nth;
};

// Each row plans failures at chosen calls and states what the disk holds
// afterwards. With a previous file the calls run: mkdir; remove tmp; create,
// write, flush, close tmp; hash tmp (then open and read it); status P;
// remove old; rename P->old; rename tmp->P; hash P; remove old.
TEST_F(AtomicWriteTest, EachFailureLeavesTheDocumentedState) {
  constexpr char kData[] = "new bytes";
  constexpr char kBefore[] = "previous bytes";
  const std::string kTmpHash = "tmp hash 검증 실패";
  const std::string kFinalHash = "최종 hash 검증 실패";
  struct Case {
    const char* name;
    bool previous;
    std::vector<Failure> failures;
    std::string message;
    Disk after;
  };
  const Case cases[] = {
      {"folder creation",
       true,
       {{Op::CreateDirectories, 1}},
       kPlanned,
       {kBefore, {}, {}}},
      {"create tmp", true, {{Op::Create, 1}}, kPlanned, {kBefore, {}, {}}},
      {"write tmp", true, {{Op::Write, 1}}, kPlanned, {kBefore, "", {}}},
      {"flush tmp", true, {{Op::Flush, 1}}, kPlanned, {kBefore, kData, {}}},
      {"close tmp", true, {{Op::Close, 1}}, kPlanned, {kBefore, kData, {}}},
      {"hash tmp", true, {{Op::Hash, 1}}, kTmpHash, {kBefore, kData, {}}},
      {"read tmp", true, {{Op::Read, 1}}, kTmpHash, {kBefore, kData, {}}},
      {"status of P", true, {{Op::Status, 1}}, kPlanned, {kBefore, kData, {}}},
      {"rename P aside",
       true,
       {{Op::Rename, 1}},
       kPlanned,
       {kBefore, kData, {}}},
      {"rename tmp into place",
       true,
       {{Op::Rename, 2}},
       kPlanned,
       {kBefore, kData, {}}},
      {"rename tmp, then renaming back",
       true,
       {{Op::Rename, 2}, {Op::Rename, 3}},
       kPlanned,
       {{}, kData, kBefore}},
      {"final hash", true, {{Op::Hash, 2}}, kFinalHash, {kBefore, {}, {}}},
      {"final read", true, {{Op::Read, 2}}, kFinalHash, {kBefore, {}, {}}},
      {"final hash, removing P too",
       true,
       {{Op::Hash, 2}, {Op::Remove, 3}},
       kFinalHash,
       {kBefore, {}, {}}},
      {"final hash, renaming back too",
       true,
       {{Op::Hash, 2}, {Op::Rename, 3}},
       kFinalHash,
       {{}, {}, kBefore}},
      {"removing old at the end",
       true,
       {{Op::Remove, 3}},
       "",
       {kData, {}, kBefore}},
      {"new: folder creation",
       false,
       {{Op::CreateDirectories, 1}},
       kPlanned,
       {{}, {}, {}}},
      {"new: status of P", false, {{Op::Status, 1}}, kPlanned, {{}, kData, {}}},
      {"new: rename tmp into place",
       false,
       {{Op::Rename, 1}},
       kPlanned,
       {{}, kData, {}}},
      {"new: final hash", false, {{Op::Hash, 2}}, kFinalHash, {kData, {}, {}}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest =
        path("case" + std::to_string(serial++) + "\\file.texture");
    if (c.previous) put(dest, kBefore);
    for (const Failure& f : c.failures) {
      fs::testing::failAt(f.op, f.nth, Error(kPlanned));
    }
    auto written = atomicWrite(dest, kData);
    fs::testing::reset();
    if (c.message.empty()) {
      EXPECT_TRUE(written) << written.error().message();
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), c.message);
    }
    EXPECT_EQ(disk(dest), c.after);

    // Whatever was left behind, the next write of the same file succeeds.
    auto again = atomicWrite(dest, "retry");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(disk(dest), (Disk{"retry", {}, {}}));
  }
}

// When a failed write could not put the previous file back, the old sibling
// holds its only copy; the next write must not throw it away.
TEST_F(AtomicWriteTest, KeepsAPreviousFileStrandedInTheOldSibling) {
  const std::string dest = path("stranded.texture");
  const std::string old = dest + std::string(kOldSuffix);
  struct Case {
    const char* name;
    std::vector<Failure> failures;
    bool fails;
    Disk after;
  };
  // Calls: rename old->P; rename P->old; rename tmp->P.
  const Case cases[] = {
      {"create fails", {{Op::Create, 1}}, true, {{}, {}, "user bytes"}},
      {"tmp into place fails",
       {{Op::Rename, 3}},
       true,
       {"user bytes", "data", {}}},
      {"final hash fails", {{Op::Hash, 2}}, true, {"user bytes", {}, {}}},
      {"restoring it fails",
       {{Op::Rename, 1}},
       true,
       {{}, "data", "user bytes"}},
      {"success", {}, false, {"data", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(old, "user bytes");
    for (const Failure& f : c.failures) {
      fs::testing::failAt(f.op, f.nth, Error(kPlanned));
    }
    auto written = atomicWrite(dest, "data");
    fs::testing::reset();
    EXPECT_EQ(!written, c.fails);
    EXPECT_EQ(disk(dest), c.after);
    EXPECT_TRUE(fs::removeTree(dest));
    EXPECT_TRUE(fs::removeTree(dest + std::string(kTempSuffix)));
    EXPECT_TRUE(fs::removeTree(old));
  }
}

TEST_F(AtomicWriteTest, AStrandedOldFolderIsNeitherRestoredNorRemoved) {
  const std::string dest = path("odd.texture");
  const std::string old = dest + std::string(kOldSuffix);
  put(old + "\\inside.txt", "kept");
  ASSERT_TRUE(atomicWrite(dest, "data"));
  EXPECT_EQ(content(dest), "data");
  EXPECT_EQ(content(old + "\\inside.txt"), "kept");
}

TEST_F(AtomicWriteTest, ATmpFolderThatCannotBeRemovedFailsTheCreate) {
  const std::string dest = path("blocked.texture");
  const std::string temp = dest + std::string(kTempSuffix);
  put(dest, "previous");
  put(temp + "\\inside.txt", "kept");
  auto written = atomicWrite(dest, "data");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find(temp), std::string::npos)
      << written.error().message();
  EXPECT_EQ(content(dest), "previous");
  EXPECT_EQ(content(temp + "\\inside.txt"), "kept");
  EXPECT_FALSE(content(dest + std::string(kOldSuffix)));
}

TEST_F(AtomicWriteTest, AnOldFolderThatCannotBeRemovedFailsTheSetAside) {
  const std::string dest = path("blocked.texture");
  const std::string old = dest + std::string(kOldSuffix);
  put(dest, "previous");
  put(old + "\\inside.txt", "kept");
  auto written = atomicWrite(dest, "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(content(dest), "previous");
  EXPECT_EQ(content(dest + std::string(kTempSuffix)), "data");
  EXPECT_EQ(content(old + "\\inside.txt"), "kept");
}

// The read-only attribute guards against writing into the file, not against
// replacing it: the file is renamed aside, the new one verified, and the
// old one removed like any other.
TEST_F(AtomicWriteTest, ReplacesAReadOnlyFile) {
  const std::string dest = path("readonly.texture");
  put(dest, "previous");
  makeReadOnly(dest);
  auto written = atomicWrite(dest, "data");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(disk(dest), (Disk{"data", {}, {}}));
}

TEST_F(AtomicWriteTest, AReadOnlyLeftoverSiblingIsStillReplaced) {
  const std::string dest = path("leftover.texture");
  put(dest, "previous");
  for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
    const std::string sibling = dest + std::string(suffix);
    put(sibling, "stale");
    makeReadOnly(sibling);
  }
  auto written = atomicWrite(dest, "data");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(disk(dest), (Disk{"data", {}, {}}));
}

TEST_F(AtomicWriteTest, ADestinationHeldWithoutShareDeleteIsLeftIntact) {
  const std::string dest = path("held.texture");
  put(dest, "previous");
  const HANDLE holder = CreateFileW(
      toWide(dest).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto written = atomicWrite(dest, "data");
  CloseHandle(holder);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find(dest), std::string::npos)
      << written.error().message();
  EXPECT_EQ(disk(dest), (Disk{"previous", "data", {}}));
  ASSERT_TRUE(atomicWrite(dest, "data"));
  EXPECT_EQ(disk(dest), (Disk{"data", {}, {}}));
}

class ApplyPlanTest : public AtomicWriteTest {
 protected:
  // Eleven writes in nested folders; the even ones replace a file.
  InstallPlan elevenWrites() {
    InstallPlan plan;
    plan.DataRoot = path("data");
    for (int i = 1; i <= 11; ++i) {
      WriteOp op;
      op.Rel = i == 6 ? "hd\\character\\player\\amazon\\animation\\"
                        "combined.timelines"
                      : "hd\\vfx\\file" + std::to_string(i) + ".texture";
      op.Dest = plan.DataRoot + "\\" + op.Rel;
      op.Data = "new " + std::to_string(i);
      if (i % 2 == 0) put(op.Dest, before(i));
      plan.Writes.push_back(std::move(op));
    }
    return plan;
  }

  static std::string before(int i) { return "before " + std::to_string(i); }
};

TEST_F(ApplyPlanTest, WritesEveryFileInOrder) {
  const InstallPlan plan = elevenWrites();
  auto applied = ApplyPlan(plan);
  ASSERT_TRUE(applied) << applied.error().message();
  for (const WriteOp& op : plan.Writes) {
    EXPECT_EQ(disk(op.Dest), (Disk{op.Data, {}, {}})) << op.Rel;
  }
}

TEST_F(ApplyPlanTest, AnEmptyPlanTouchesNothing) {
  InstallPlan plan;
  plan.DataRoot = path("missing");
  ASSERT_TRUE(ApplyPlan(plan));
  EXPECT_FALSE(fs::status(plan.DataRoot));
}

TEST_F(ApplyPlanTest, StopsAtTheFirstFailureAndNamesIt) {
  const std::string rel6 =
      "hd\\character\\player\\amazon\\animation\\combined.timelines";
  struct Case {
    const char* name;
    Failure failure;
    std::string message;
    Disk sixth;
  };
  // Two hashes per write: the sixth write hashes eleventh and twelfth.
  const Case cases[] = {
      {"create",
       {Op::Create, 6},
       rel6 + " 쓰기 실패: " + kPlanned,
       {before(6), {}, {}}},
      {"final hash",
       {Op::Hash, 12},
       rel6 + " 쓰기 실패: 최종 hash 검증 실패",
       {before(6), {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::removeTree(path("data")));
    const InstallPlan plan = elevenWrites();
    fs::testing::failAt(c.failure.op, c.failure.nth, Error(kPlanned));
    auto applied = ApplyPlan(plan);
    fs::testing::reset();
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), c.message);
    ASSERT_NE(applied.error().cause(), nullptr);
    for (int i = 1; i <= 11; ++i) {
      const WriteOp& op = plan.Writes[i - 1];
      SCOPED_TRACE(op.Rel);
      if (i < 6) {
        EXPECT_EQ(disk(op.Dest), (Disk{op.Data, {}, {}}));
      } else if (i == 6) {
        EXPECT_EQ(disk(op.Dest), c.sixth);
      } else {
        EXPECT_EQ(
            disk(op.Dest),
            (Disk{
                i % 2 == 0 ? std::optional(before(i)) : std::nullopt, {}, {}}));
      }
    }
  }
}

}  // namespace
}  // namespace bvl
