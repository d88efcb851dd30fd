#include "core/atomic_write.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/win_text.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

using fs::faults::Op;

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
    fs::faults::reset();
    dir_ = folder_.root();
  }

  void TearDown() override { fs::faults::reset(); }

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

  // What stands at dest now, as an operation that recorded it would have
  // accounted for it.
  static Accounted current(const std::string& dest) {
    auto hash = hashFile(dest);
    return accountedFor(hash ? hash->digest : std::string(kMissing));
  }

  // A write as the next operation makes it: interrupted writes recovered
  // first, leftover siblings removed (once its backup holds them), then the
  // file replaced as found.
  void nextOperationWrites(const std::string& dest, std::string_view data) {
    const std::string rel = dest.substr(dir_.size() + 1);
    auto recovered = recoverInterruptedWrites(dir_, {rel});
    ASSERT_TRUE(recovered) << recovered.error().message();
    (void)fs::remove(dest + std::string(kTempSuffix));
    (void)fs::remove(dest + std::string(kOldSuffix));
    auto written = atomicWrite(dest, data, current(dest));
    ASSERT_TRUE(written) << written.error().message();
  }

  void makeReadOnly(const std::string& file) {
    ASSERT_TRUE(
        SetFileAttributesW(toWide(file).c_str(), FILE_ATTRIBUTE_READONLY));
  }

  test::TempFolder folder_{"bvl_atomic_test"};
  std::string dir_;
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
      {"Korean name", "폴더\\한글.texture", "이전", {}, {}, "새 내용"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = path(c.relative);
    if (c.before) put(dest, *c.before);
    if (c.leftoverTemp) put(dest + std::string(kTempSuffix), *c.leftoverTemp);
    if (c.leftoverOld) put(dest + std::string(kOldSuffix), *c.leftoverOld);
    auto written = atomicWrite(dest, c.data, current(dest));
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(disk(dest), (Disk{c.data, {}, {}}));
  }
}

// A digest the caller computed is what the written file is checked
// against: bytes that no longer match it (changed in memory since) are
// never put in place.
TEST_F(AtomicWriteTest, TheCallersDigestIsWhatTheWriteIsVerifiedAgainst) {
  const std::string dest = path("given.texture");
  put(dest, "previous");
  ASSERT_TRUE(atomicWrite(dest, "next", current(dest), {}, sha256Hex("next")));
  EXPECT_EQ(disk(dest), (Disk{"next", {}, {}}));

  const auto written =
      atomicWrite(dest, "nexT", current(dest), {}, sha256Hex("next"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "tmp hash 검증 실패");
  EXPECT_EQ(disk(dest), (Disk{"next", {}, {}}));
}

struct Failure {
  Op op;
  int nth;
};

// Each row plans failures at chosen calls and states what the disk holds
// afterwards. With a previous file the calls run: mkdir; create, write,
// flush, close tmp; hash tmp (then open and read it); status P; rename
// P->old; hash old; rename tmp->P; hash P; remove old. Without one: the same
// up to status P, then rename tmp->P and hash P. A temporary file the write
// made goes again on every failure; a set-aside file it cannot move back
// stays and is named.
TEST_F(AtomicWriteTest, EachFailureLeavesTheDocumentedState) {
  constexpr char kData[] = "new bytes";
  constexpr char kBefore[] = "previous bytes";
  const std::string kTmpHash = "tmp hash 검증 실패";
  const std::string kFinalHash = "최종 hash 검증 실패";
  const std::string kNotReplaced =
      "다른 프로그램이 변경한 파일이라 덮어쓰지 않았습니다: {P}";
  const std::string kKeptAside =
      "; 되돌리지 못해 남겨 둔 파일: {P}.bvl_installer_old";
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
      {"write tmp", true, {{Op::Write, 1}}, kPlanned, {kBefore, {}, {}}},
      {"flush tmp", true, {{Op::Flush, 1}}, kPlanned, {kBefore, {}, {}}},
      {"close tmp", true, {{Op::Close, 1}}, kPlanned, {kBefore, {}, {}}},
      {"hash tmp", true, {{Op::Hash, 1}}, kTmpHash, {kBefore, {}, {}}},
      {"read tmp", true, {{Op::Read, 1}}, kTmpHash, {kBefore, {}, {}}},
      {"status of P", true, {{Op::Status, 1}}, kPlanned, {kBefore, {}, {}}},
      {"rename P aside", true, {{Op::Rename, 1}}, kPlanned, {kBefore, {}, {}}},
      {"rename tmp into place",
       true,
       {{Op::Rename, 2}},
       kPlanned,
       {kBefore, {}, {}}},
      {"rename tmp, then renaming back",
       true,
       {{Op::Rename, 2}, {Op::Rename, 3}},
       kPlanned + kKeptAside,
       {{}, {}, kBefore}},
      // A set-aside file that cannot be proven to be the recorded one is
      // never thrown away: it goes back and the write stops.
      {"hash of the set-aside file",
       true,
       {{Op::Hash, 2}},
       kNotReplaced,
       {kBefore, {}, {}}},
      {"hash of the set-aside file, renaming back too",
       true,
       {{Op::Hash, 2}, {Op::Rename, 2}},
       kNotReplaced + kKeptAside,
       {{}, {}, kBefore}},
      // A placed file that cannot be read back may hold another program's
      // bytes: it stays, and the previous one, which the backup holds, goes.
      {"final hash", true, {{Op::Hash, 3}}, kFinalHash, {kData, {}, {}}},
      {"final read", true, {{Op::Read, 3}}, kFinalHash, {kData, {}, {}}},
      {"final hash, removing old too",
       true,
       {{Op::Hash, 3}, {Op::Remove, 1}},
       kFinalHash,
       {kData, {}, kBefore}},
      {"removing old at the end",
       true,
       {{Op::Remove, 1}},
       "",
       {kData, {}, kBefore}},
      {"new: folder creation",
       false,
       {{Op::CreateDirectories, 1}},
       kPlanned,
       {{}, {}, {}}},
      {"new: status of P", false, {{Op::Status, 1}}, kPlanned, {{}, {}, {}}},
      {"new: rename tmp into place",
       false,
       {{Op::Rename, 1}},
       kPlanned,
       {{}, {}, {}}},
      {"new: final hash", false, {{Op::Hash, 2}}, kFinalHash, {kData, {}, {}}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest =
        path("case" + std::to_string(serial++) + "\\file.texture");
    if (c.previous) put(dest, kBefore);
    const Accounted accounted = current(dest);
    for (const Failure& f : c.failures) {
      fs::faults::failAt(f.op, f.nth, Error(kPlanned));
    }
    auto written = atomicWrite(dest, kData, accounted);
    fs::faults::reset();
    if (c.message.empty()) {
      EXPECT_TRUE(written) << written.error().message();
    } else {
      ASSERT_FALSE(written);
      std::string message = c.message;
      for (auto at = message.find("{P}"); at != std::string::npos;
           at = message.find("{P}")) {
        message.replace(at, 3, dest);
      }
      EXPECT_EQ(written.error().message(), message);
    }
    EXPECT_EQ(disk(dest), c.after);

    // Whatever was left behind, the next operation's write succeeds, and
    // the file it replaces is the previous one, not the baseline.
    nextOperationWrites(dest, "retry");
    EXPECT_EQ(disk(dest), (Disk{"retry", {}, {}}));
  }
}

// Every combination of the file and its two siblings, as a kill or another
// program may leave them, through the recovery that runs before an
// operation looks at its files. Only a set-aside regular file beside a
// missing file is put back; a leftover temporary file stays for the
// operation's backup to keep.
TEST_F(AtomicWriteTest, RecoveryPutsASetAsideFileBackAndNothingElse) {
  enum Old { kNoOld, kOldFile, kOldFolder };
  struct Case {
    bool present;
    Old old;
    bool temp;
    std::optional<std::string> after;  // P afterwards
    Old oldAfter;
  };
  const Case cases[] = {
      {true, kNoOld, false, "P", kNoOld},
      {true, kNoOld, true, "P", kNoOld},
      {true, kOldFile, false, "P", kOldFile},
      {true, kOldFile, true, "P", kOldFile},
      {true, kOldFolder, false, "P", kOldFolder},
      {true, kOldFolder, true, "P", kOldFolder},
      {false, kNoOld, false, {}, kNoOld},
      {false, kNoOld, true, {}, kNoOld},
      {false, kOldFile, false, "old", kNoOld},
      {false, kOldFile, true, "old", kNoOld},
      {false, kOldFolder, false, {}, kOldFolder},
      {false, kOldFolder, true, {}, kOldFolder},
  };
  int serial = 0;
  for (const Case& c : cases) {
    const std::string rel = "r" + std::to_string(serial++) + "\\f.texture";
    SCOPED_TRACE(rel);
    const std::string dest = path(rel);
    const std::string old = dest + std::string(kOldSuffix);
    if (c.present) put(dest, "P");
    if (c.old == kOldFile) put(old, "old");
    if (c.old == kOldFolder) put(old + "\\inside.txt", "kept");
    if (c.temp) put(dest + std::string(kTempSuffix), "half");
    auto recovered = recoverInterruptedWrites(dir_, {rel});
    ASSERT_TRUE(recovered) << recovered.error().message();
    EXPECT_EQ(content(dest), c.after);
    EXPECT_EQ(content(dest + std::string(kTempSuffix)),
              c.temp ? std::optional<std::string>("half") : std::nullopt);
    if (c.oldAfter == kOldFolder) {
      EXPECT_EQ(content(old + "\\inside.txt"), "kept");
    } else {
      EXPECT_EQ(content(old), c.oldAfter == kOldFile
                                  ? std::optional<std::string>("old")
                                  : std::nullopt);
    }
  }
}

TEST_F(AtomicWriteTest, RecoveryThatCannotPutAFileBackStops) {
  const std::string dest = path("back.texture");
  put(dest + std::string(kOldSuffix), "old");
  fs::faults::failAt(Op::Rename, 1, Error(kPlanned));
  auto recovered = recoverInterruptedWrites(dir_, {"back.texture"});
  fs::faults::reset();
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message(), kPlanned);
  EXPECT_EQ(disk(dest), (Disk{{}, {}, "old"}));
}

// Another program's change is never replaced or removed: the operation
// names the file and leaves it as that program left it.
TEST_F(AtomicWriteTest, ReplacesOrRemovesOnlyAccountedContent) {
  const std::string ours = sha256Hex("ours");
  const std::string written = sha256Hex("written");
  struct Case {
    const char* name;
    std::optional<std::string> before;
    Accounted accounted;
    bool replaced;
  };
  const Case cases[] = {
      {"changed by another program", "theirs", {ours}, false},
      {"removed by another program", {}, {ours}, false},
      {"created by another program", "theirs", {std::string(kMissing)}, false},
      {"the recorded content", "ours", {ours}, true},
      {"what the operation wrote", "written", {ours, written}, true},
      {"recorded as missing", {}, {std::string(kMissing)}, true},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = path("c" + std::to_string(serial++) + ".texture");
    if (c.before) put(dest, *c.before);
    auto replaced = atomicWrite(dest, "new", c.accounted);
    EXPECT_EQ(replaced.has_value(), c.replaced);
    if (c.replaced) {
      EXPECT_EQ(disk(dest), (Disk{"new", {}, {}}));
      continue;
    }
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message(),
              "다른 프로그램이 변경한 파일이라 덮어쓰지 않았습니다: " + dest);
    EXPECT_EQ(disk(dest), (Disk{c.before, {}, {}}));
    if (!c.before) continue;
    auto removed = removeAccounted(dest, c.accounted);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(),
              "다른 프로그램이 변경한 파일이라 삭제하지 않았습니다: " + dest);
    EXPECT_EQ(disk(dest), (Disk{c.before, {}, {}}));
  }
  const std::string dest = path("gone.texture");
  put(dest, "ours");
  ASSERT_TRUE(removeAccounted(dest, {ours}));
  EXPECT_EQ(disk(dest), Disk{});
  EXPECT_TRUE(removeAccounted(dest, {ours})) << "already gone";
}

// Another program writes the file between its placing and its reading
// back: those bytes stay, the write fails naming the file, and the previous
// file, whose bytes the backup holds, goes.
TEST_F(AtomicWriteTest, AFileChangedBetweenPlacingAndReadingBackIsLeftAlone) {
  for (const bool previous : {true, false}) {
    SCOPED_TRACE(previous ? "replacing a file" : "a new file");
    const std::string dest = path(previous ? "raced.texture" : "new.texture");
    if (previous) put(dest, "previous");
    const Accounted accounted = current(dest);
    // The placed file's reading is the third hash with a previous file.
    fs::faults::runAt(Op::Hash, previous ? 3 : 2,
                      [&] { put(dest, "another program's"); });
    auto written = atomicWrite(dest, "data", accounted);
    fs::faults::reset();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "다른 프로그램이 변경한 파일이라 덮어쓰지 않았습니다: " + dest);
    EXPECT_EQ(disk(dest), (Disk{"another program's", {}, {}}));
  }
}

// A leftover temporary name that still leads to a file elsewhere (a hard
// link whose removal is refused while another program holds the file) is
// never written through.
TEST_F(AtomicWriteTest, ALeftoverTmpLinkedElsewhereIsNeverWrittenThrough) {
  const std::string victim = path("elsewhere\\victim.txt");
  put(victim, "someone else's bytes");
  const std::string dest = path("linked.texture");
  const std::string temp = dest + std::string(kTempSuffix);
  if (!CreateHardLinkW(toWide(temp).c_str(), toWide(victim).c_str(), nullptr)) {
    GTEST_SKIP() << "no hard links here: " << GetLastError();
  }
  const HANDLE holder = CreateFileW(
      toWide(victim).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto written = atomicWrite(dest, "data", accountedFor(kMissing));
  CloseHandle(holder);
  EXPECT_EQ(content(victim), "someone else's bytes");
  if (written) {
    EXPECT_EQ(content(dest), "data");
  }
}

TEST_F(AtomicWriteTest, AStrandedOldFolderIsNeitherRestoredNorRemoved) {
  const std::string dest = path("odd.texture");
  const std::string old = dest + std::string(kOldSuffix);
  put(old + "\\inside.txt", "kept");
  ASSERT_TRUE(atomicWrite(dest, "data", current(dest)));
  EXPECT_EQ(content(dest), "data");
  EXPECT_EQ(content(old + "\\inside.txt"), "kept");
}

TEST_F(AtomicWriteTest, ATmpFolderThatCannotBeRemovedFailsTheCreate) {
  const std::string dest = path("blocked.texture");
  const std::string temp = dest + std::string(kTempSuffix);
  put(dest, "previous");
  put(temp + "\\inside.txt", "kept");
  auto written = atomicWrite(dest, "data", current(dest));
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
  auto written = atomicWrite(dest, "data", current(dest));
  ASSERT_FALSE(written);
  EXPECT_EQ(content(dest), "previous");
  EXPECT_FALSE(content(dest + std::string(kTempSuffix)));
  EXPECT_EQ(content(old + "\\inside.txt"), "kept");
}

// The read-only attribute guards against writing into the file, not against
// replacing it: the file is renamed aside, the new one verified, and the
// old one removed like any other.
TEST_F(AtomicWriteTest, ReplacesAReadOnlyFile) {
  const std::string dest = path("readonly.texture");
  put(dest, "previous");
  makeReadOnly(dest);
  auto written = atomicWrite(dest, "data", current(dest));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(disk(dest), (Disk{"data", {}, {}}));
}

// A sibling the write did not make may be another program's file: the
// write fails and leaves it (the operation's backup keeps a copy before it
// removes one), whichever sibling it is and whether or not P exists.
TEST_F(AtomicWriteTest, ALeftoverSiblingFailsTheWriteAndStays) {
  int serial = 0;
  for (const bool previous : {true, false}) {
    for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
      const std::string dest =
          path("leftover" + std::to_string(serial++) + ".texture");
      if (previous) put(dest, "previous");
      const std::string sibling = dest + std::string(suffix);
      put(sibling, "someone's");
      makeReadOnly(sibling);
      const Disk before = disk(dest);
      auto written = atomicWrite(dest, "data", current(dest));
      if (!previous && suffix == kOldSuffix) {
        // Nothing to set aside: the old name is never touched.
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(disk(dest), (Disk{"data", {}, "someone's"}));
        continue;
      }
      ASSERT_FALSE(written) << sibling;
      EXPECT_EQ(disk(dest), before) << sibling;
    }
  }
}

TEST_F(AtomicWriteTest, ADestinationHeldWithoutShareDeleteIsLeftIntact) {
  const std::string dest = path("held.texture");
  put(dest, "previous");
  const HANDLE holder = CreateFileW(
      toWide(dest).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  auto written = atomicWrite(dest, "data", current(dest));
  CloseHandle(holder);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message().find(dest), std::string::npos)
      << written.error().message();
  EXPECT_EQ(disk(dest), (Disk{"previous", {}, {}}));
  nextOperationWrites(dest, "data");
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

  // What a backup taken now would record.
  static TargetSnapshot recorded(const InstallPlan& plan) {
    auto snapshot = SnapshotPlan(plan);
    EXPECT_TRUE(snapshot) << snapshot.error().message();
    return snapshot.value_or(TargetSnapshot{});
  }
};

TEST_F(ApplyPlanTest, WritesEveryFileInOrder) {
  const InstallPlan plan = elevenWrites();
  auto applied = ApplyPlan(plan, recorded(plan));
  ASSERT_TRUE(applied) << applied.error().message();
  for (const WriteOp& op : plan.Writes) {
    EXPECT_EQ(disk(op.Dest), (Disk{op.Data, {}, {}})) << op.Rel;
  }
}

TEST_F(ApplyPlanTest, AnEmptyPlanTouchesNothing) {
  InstallPlan plan;
  plan.DataRoot = path("missing");
  ASSERT_TRUE(ApplyPlan(plan, {}));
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
  // Two hashes per new file, three per replaced one: the sixth write's
  // final hash is the fifteenth.
  const Case cases[] = {
      {"create",
       {Op::Create, 6},
       rel6 + " 쓰기 실패: " + kPlanned,
       {before(6), {}, {}}},
      {"final hash",
       {Op::Hash, 15},
       rel6 + " 쓰기 실패: 최종 hash 검증 실패",
       {"new 6", {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::removeTree(path("data")));
    const InstallPlan plan = elevenWrites();
    const TargetSnapshot found = recorded(plan);
    fs::faults::failAt(c.failure.op, c.failure.nth, Error(kPlanned));
    auto applied = ApplyPlan(plan, found);
    fs::faults::reset();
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

TEST_F(ApplyPlanTest, AFileChangedSinceTheBackupStopsTheWritesThere) {
  const InstallPlan plan = elevenWrites();
  const TargetSnapshot before = recorded(plan);
  put(plan.Writes[5].Dest, "another program's change");
  auto applied = ApplyPlan(plan, before);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(),
            plan.Writes[5].Rel +
                " 쓰기 실패: 다른 프로그램이 변경한 파일이라 덮어쓰지 "
                "않았습니다: " +
                plan.Writes[5].Dest);
  EXPECT_EQ(disk(plan.Writes[5].Dest),
            (Disk{"another program's change", {}, {}}));
  EXPECT_EQ(disk(plan.Writes[6].Dest), Disk{});
}

}  // namespace
}  // namespace bvl
