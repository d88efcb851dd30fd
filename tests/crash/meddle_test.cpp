// Another program writes into a planned file while a real install, restore
// or removal runs in crash_runner, at a random moment of the operation's
// measured stages: sometimes overwriting the file in place, sometimes writing a
// file beside it and renaming that over it; into a class timeline a marker
// comment outside hth_dead, so that a plan read afterwards still carries it,
// into a colour asset bytes of its own. A timeline the removal has taken
// away gets a whole file of the other program's own.
//
// No operation may replace or remove bytes it did not account for. After
// every run the other program's change must still be on disk, or the
// operation must have taken it in: reported success, recorded exactly those
// bytes in its own backup and built its result from them. A success that
// leaves the change standing means it came after the operation's write of
// the file; a failure must name the file and leave it as the other program
// left it. Every other planned file holds its state from after a success or
// from before a failure, and no set-aside or temporary file is left. A
// removal may also leave a colour asset alone once it holds another
// program's bytes: then the change stands and its backup has no record of
// the file.
//
//   BVL_CRASH_SEED  the random seed (shared with the crash test)
//   BVL_MEDDLE_RUNS runs per operation (default 50)
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "core/win_text.h"
#include "main_windows/win32_raii.h"
#include "tests/crash/crash_fixture.h"

namespace bvl {
namespace {

using crash::Runner;
using crash::Stages;
using crash::TargetState;

constexpr int kDefaultRuns = 50;
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::string_view kHelperTemp = ".meddle~";
// The other program gives up on a file it cannot get hold of after this.
constexpr double kMeddleTimeoutMs = 5'000;

// Where the operation stood when the other program wrote, seen from outside.
enum Moment {
  kBeforeAsking,  // an install reading and planning; a restore starting
  kAskedBeforeBackup,
  kDuringBackup,
  kWriting,
  kAfterEnd,
  kMomentCount
};

enum Outcome {
  kTakenIn,        // success; the operation recorded and used the change
  kAfterItsWrite,  // success; the change came after the file was written
  kRefused,        // failure naming the file; the change left in place
  kLeftAlone,      // success; the removal found the file not its own
  kFault,
  kOutcomeCount
};

// --- The other program ----------------------------------------------------

struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId&) const = default;
};

UniqueHandle openFile(const std::string& path, DWORD access,
                      DWORD disposition) {
  const HANDLE raw =
      CreateFileW(toWide(path).c_str(), access, kShareAll, nullptr, disposition,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return UniqueHandle(raw == INVALID_HANDLE_VALUE ? nullptr : raw);
}

std::optional<FileId> idOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow};
}

// Which file stands at path now, if any.
std::optional<FileId> idAt(const std::string& path) {
  const UniqueHandle file = openFile(path, 0, OPEN_EXISTING);
  return file ? idOf(file.get()) : std::nullopt;
}

std::optional<std::string> readAll(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!ReadFile(file, bytes.data() + done,
                  static_cast<DWORD>(bytes.size() - done), &got, nullptr) ||
        got == 0) {
      return std::nullopt;
    }
    done += got;
  }
  return bytes;
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put,
                   nullptr)) {
      return false;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

// One change of one planned file.
struct Meddle {
  std::string rel;
  std::string className;  // a class timeline's, or empty for an asset
  bool inPlace = false;   // overwrite in place, or write beside and rename
  // Whether it writes a file where there is none: every asset, and a
  // timeline that the operation takes away.
  bool mayCreate = false;
  std::string tag;                  // unique to the run
  std::optional<std::string> base;  // what the file held when read
  std::string bytes;                // what the other program wrote
  // Times the file was replaced by the operation while the other program
  // was at it, which then made its change again on the new file.
  int replacedMeanwhile = 0;

  bool timeline() const { return !className.empty(); }
  // A timeline gets a comment before its root object; an asset, new bytes.
  void makeBytes(std::optional<std::string> found) {
    base = std::move(found);
    bytes = timeline() ? "/* another program's change " + tag + " */" +
                             base.value_or("{\"timelines\": {}}")
                       : "another program's colour asset " + tag;
  }
};

// As an editor saving in place: open, read, write over, close. False when
// the file could not be had, or was replaced by another meanwhile.
bool overwriteInPlace(const std::string& path, Meddle& m) {
  UniqueHandle file = openFile(path, GENERIC_READ | GENERIC_WRITE,
                               m.mayCreate ? OPEN_ALWAYS : OPEN_EXISTING);
  if (!file) return false;
  const bool created = m.mayCreate && GetLastError() != ERROR_ALREADY_EXISTS;
  const auto id = idOf(file.get());
  auto found = readAll(file.get());
  if (!id || !found) return false;
  m.makeBytes(created ? std::nullopt : std::move(found));
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) ||
      !writeAll(file.get(), m.bytes) || !SetEndOfFile(file.get())) {
    return false;
  }
  file.reset();
  if (idAt(path) == id) return true;
  ++m.replacedMeanwhile;
  return false;
}

// As a program saving safely: read, write a file beside, rename it over.
bool replaceByRename(const std::string& path, Meddle& m) {
  std::optional<FileId> id;
  std::optional<std::string> found;
  if (const UniqueHandle file = openFile(path, GENERIC_READ, OPEN_EXISTING)) {
    id = idOf(file.get());
    found = readAll(file.get());
    if (!id || !found) return false;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND || !m.mayCreate) {
    return false;
  }
  m.makeBytes(std::move(found));
  const std::string temp = path + std::string(kHelperTemp);
  {
    const UniqueHandle file = openFile(temp, GENERIC_WRITE, CREATE_ALWAYS);
    if (!file || !writeAll(file.get(), m.bytes)) return false;
  }
  const std::wstring wideTemp = toWide(temp);
  if (idAt(path) != id) {
    DeleteFileW(wideTemp.c_str());
    ++m.replacedMeanwhile;
    return false;
  }
  if (!MoveFileExW(wideTemp.c_str(), toWide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(wideTemp.c_str());
    return false;
  }
  return true;
}

// Tries until the change is made; false when the file stayed out of reach.
bool meddle(const std::string& path, Meddle& m) {
  const crash::Clock::time_point start = crash::Clock::now();
  while (crash::msSince(start) < kMeddleTimeoutMs) {
    if (m.inPlace ? overwriteInPlace(path, m) : replaceByRename(path, m)) {
      return true;
    }
    Sleep(1);
  }
  return false;
}

// --- The test --------------------------------------------------------------

bool namesFile(const std::string& message, std::string rel) {
  if (message.find(rel) != std::string::npos) return true;
  std::ranges::replace(rel, '\\', '/');
  return message.find(rel) != std::string::npos;
}

class MeddleTest : public crash::CrashFixture {
 protected:
  void SetUp() override {
    CrashFixture::SetUp();
    runs_ = static_cast<int>(crash::envNumber("BVL_MEDDLE_RUNS", kDefaultRuns));
  }

  enum class Kind { kInstall, kRestore, kRemoval };

  struct Operation {
    const char* name;
    std::vector<std::string> args;
    const TargetState* before;
    const TargetState* after;
    std::string kept;  // a backup folder there from the start, or empty
    Kind kind;
    std::uint64_t seed;
    // An install and a removal ask for a confirmation; a restore does not.
    bool asks() const { return kind != Kind::kRestore; }
  };

  struct Tally {
    std::array<std::array<int, kOutcomeCount>, kMomentCount> runs{};
    int replacedMeanwhile = 0;
    int unreachable = 0;
    double scale = 1.0;
  };

  // A moment: a phase of the measured run (0 and 1 the two halves before an
  // install asks, 2 until the backup starts, 3 the backup, 4 the writes, 5
  // a little after the end) and a point inside it, times multiplied by
  // scale.
  struct Aim {
    Moment moment;
    double delay;
  };
  Aim pickMoment(std::mt19937_64& random, const Stages& s, bool asks,
                 double scale) const {
    const double bounds[] = {
        0,       s.asked / 2,  s.asked, s.backupStarts, s.backupComplete,
        s.ended, s.ended * 1.1};
    std::discrete_distribution<int> phase(
        {1.5, 1.5, asks ? 1.0 : 0.0, 2.0, 4.0, 0.5});
    static constexpr Moment kMomentOf[] = {kBeforeAsking,      kBeforeAsking,
                                           kAskedBeforeBackup, kDuringBackup,
                                           kWriting,           kAfterEnd};
    const int picked = phase(random);
    std::uniform_real_distribution<double> within(bounds[picked] * scale,
                                                  bounds[picked + 1] * scale);
    return {kMomentOf[picked], within(random)};
  }

  Moment observe(const Runner& runner, const Operation& op) const {
    if (runner.waitEnd(0)) return kAfterEnd;
    std::vector<std::string> fresh = backupFolders();
    std::erase(fresh, op.kept);
    if (fresh.empty()) {
      return runner.asked() ? kAskedBeforeBackup : kBeforeAsking;
    }
    return markedComplete(fresh[0]) ? kWriting : kDuringBackup;
  }

  // What the operation's own backup recorded for rel: a digest, "absent",
  // or nothing when it has no complete backup.
  std::optional<std::string> recordedBy(const Operation& op,
                                        const std::string& rel) const {
    for (const std::string& name : backupFolders()) {
      if (name == op.kept) continue;
      auto manifest = LoadAndValidateBackup(backupsDir() + "\\" + name);
      if (!manifest) continue;
      for (const BackupEntry& entry : manifest->Entries) {
        std::string entryRel = entry.RelativePath;
        std::ranges::replace(entryRel, '/', '\\');
        if (entryRel == rel) return entry.Existed ? entry.SHA256 : "absent";
      }
    }
    return std::nullopt;
  }

  // What the operation makes of the file once it has taken in the change.
  std::optional<std::string> resultFrom(const Operation& op,
                                        const Meddle& m) const {
    if (op.kind == Kind::kRestore || !m.timeline()) return op.after->at(m.rel);
    if (op.kind == Kind::kRemoval) {
      // The exact undo keeps the comment before the text the removal
      // leaves, which for a timeline the install made is the package's.
      if (!m.base) return std::nullopt;
      const std::string comment =
          m.bytes.substr(0, m.bytes.size() - m.base->size());
      if (const auto& after = op.after->at(m.rel)) return comment + *after;
      auto baseline = fs::readFile(BaselinePath(exeDir(), m.className));
      if (!baseline) return std::nullopt;
      return comment + *baseline;
    }
    auto patched = PatchCombinedTimelines(m.bytes, m.className, "gold2");
    if (!patched) return std::nullopt;
    return *patched;
  }

  Outcome judge(const Operation& op, const Meddle& m, DWORD code,
                const std::string& message) const {
    std::vector<std::string> faults;
    const bool succeeded = code == 0;
    if (code > 1) {
      faults.push_back("crash_runner ended with " + std::to_string(code) +
                       ": " + message);
    }
    for (const auto& [rel, old] : *op.before) {
      const std::string dest = destOf(rel);
      for (std::string_view suffix : {kTempSuffix, kOldSuffix, kHelperTemp}) {
        // A write that found the other program's file in its place may
        // keep its own set-aside copy of the content it replaced.
        const bool kept = !succeeded && rel == m.rel && suffix == kOldSuffix;
        if (!kept && crash::exists(dest + std::string(suffix))) {
          faults.push_back(rel + std::string(suffix) + " left behind");
        }
      }
      if (rel == m.rel) continue;
      const auto expected = succeeded ? op.after->at(rel) : old;
      if (crash::regularFileBytes(dest) != expected) {
        faults.push_back(rel + ": not its complete state from " +
                         (succeeded ? "after the success" : "before"));
      }
    }

    Outcome outcome = kFault;
    const auto onDisk = crash::regularFileBytes(destOf(m.rel));
    if (code == 1) {
      if (onDisk != m.bytes) {
        faults.push_back("failed, but did not leave " + m.rel +
                         " as the other program left it");
      }
      // Two refusals before anything is written keep their own fixed
      // texts: the snapshots taken around the confirmation differ, or the
      // file changed while the backup copied it.
      const bool fixedText =
          message.find(
              "설치 준비 중 target이 외부에서 변경되었습니다. 다시 "
              "설치를 시도하세요") != std::string::npos ||
          message.find("the target changed while the removal was asked") !=
              std::string::npos ||
          message.find("backup hash 검증 실패") != std::string::npos;
      if (!fixedText && !namesFile(message, m.rel)) {
        faults.push_back("the failure does not name " + m.rel + ": " + message);
      }
      outcome = kRefused;
    } else if (succeeded && onDisk == m.bytes && op.kind == Kind::kRemoval &&
               !m.timeline() && m.base == op.before->at(m.rel) &&
               !recordedBy(op, m.rel)) {
      // The removal takes out only an asset that holds the package's
      // bytes; it found the other program's and never planned the file.
      outcome = kLeftAlone;
    } else if (succeeded && onDisk == m.bytes) {
      // The change stands; then it must have come after the write. A
      // program saving by rename cannot make its look and its rename one
      // step: when the operation's write fell between them, the rename
      // replaced the operation's result, and nothing of its own is lost.
      if (m.inPlace && m.base != op.after->at(m.rel)) {
        faults.push_back("success, but its own change to " + m.rel +
                         " is missing: it neither took in nor refused the "
                         "other program's earlier change");
      }
      outcome = kAfterItsWrite;
    } else if (succeeded) {
      const auto recorded = recordedBy(op, m.rel);
      if (recorded != sha256Hex(m.bytes)) {
        faults.push_back("the other program's change to " + m.rel +
                         " is lost: its backup recorded " +
                         recorded.value_or("nothing") + ", not " +
                         sha256Hex(m.bytes));
      } else if (onDisk != resultFrom(op, m)) {
        faults.push_back(m.rel +
                         " was recorded with the change, but the result "
                         "was not made from it");
      }
      outcome = kTakenIn;
    }
    for (const std::string& fault : faults) ADD_FAILURE() << fault;
    return faults.empty() ? outcome : kFault;
  }

  void meddleManyTimes(const Operation& op, Tally& tally) {
    const auto reset = [&] {
      putTarget(*op.before);
      clearBackups(op.kept);
    };
    const Stages stages = calibrate(op.args, op.kept, reset);
    if (HasFailure()) return;
    const std::string errorFile = tmp_.path("runner_stderr.txt");
    std::vector<std::string> assets;
    for (const auto& [rel, bytes] : *op.before) {
      if (!rel.contains("\\character\\")) assets.push_back(rel);
    }

    std::mt19937_64 random(op.seed);
    double scale = 1.0;
    for (int run = 0; run < runs_ && !HasFatalFailure(); ++run) {
      reset();
      const Aim aim = pickMoment(random, stages, op.asks(), scale);
      Meddle m;
      const bool timeline = random() % 2 == 0;
      m.className = timeline ? std::string(PlayerClasses[random() % 8]) : "";
      m.rel = timeline ? classTimelineRel(m.className)
                       : assets[random() % assets.size()];
      m.inPlace = random() % 2 == 0;
      m.mayCreate = !timeline || !op.after->at(m.rel);
      m.tag = std::string(op.name) + " run " + std::to_string(run);
      SCOPED_TRACE(m.tag + ", " + (m.inPlace ? "in place" : "by rename") +
                   " into " + m.rel + " at " + std::to_string(aim.delay) +
                   " ms, seed " + std::to_string(op.seed));

      std::string why;
      auto runner = Runner::start(op.args, why, errorFile);
      ASSERT_TRUE(runner) << why;
      runner->waitEnd(static_cast<DWORD>(aim.delay));
      const Moment moment = observe(*runner, op);
      const bool made = meddle(destOf(m.rel), m);
      ASSERT_TRUE(runner->waitEnd(crash::kEndTimeoutMs)) << "did not end";
      tally.replacedMeanwhile += m.replacedMeanwhile;
      if (moment > aim.moment) scale *= 0.92;
      if (moment < aim.moment) scale *= 1.08;
      tally.scale = scale;
      if (!made) {
        ++tally.unreachable;
        continue;
      }
      auto message = fs::readFile(errorFile);
      ++tally.runs[moment]
                  [judge(op, m, runner->exitCode(), message.value_or(""))];
    }
    printTable(op, stages, tally);
  }

  void printTable(const Operation& op, const Stages& s,
                  const Tally& tally) const {
    std::printf(
        "\nmeddle test, %s: seed %llu, %d runs; measured run %.0f ms "
        "(asked %.0f, backup %.0f-%.0f ms), times x%.2f by the end\n",
        op.name, static_cast<unsigned long long>(op.seed), runs_, s.ended,
        s.asked, s.backupStarts, s.backupComplete, tally.scale);
    static constexpr const char* kMoments[] = {
        "before asking (reading, planning)", "asked, before the backup",
        "backup in progress", "backup taken, writing", "after the end"};
    const bool removal = op.kind == Kind::kRemoval;
    std::printf("  %-36s %8s %8s %8s", "the other program wrote", "taken in",
                "after", "refused");
    if (removal) std::printf(" %8s", "not ours");
    std::printf(" %8s\n", "FAULT");
    for (int i = 0; i < kMomentCount; ++i) {
      if (!op.asks() && i == kAskedBeforeBackup) continue;
      const auto& row = tally.runs[i];
      std::printf(
          "  %-36s %8d %8d %8d",
          !op.asks() && i == kBeforeAsking ? "before the backup" : kMoments[i],
          row[kTakenIn], row[kAfterItsWrite], row[kRefused]);
      if (removal) std::printf(" %8d", row[kLeftAlone]);
      std::printf(" %8d\n", row[kFault]);
    }
    std::printf("  %-36s %8d\n", "file replaced under its hands",
                tally.replacedMeanwhile);
    std::printf("  %-36s %8d\n", "file out of reach", tally.unreachable);
    std::fflush(stdout);
  }

  int runs_ = kDefaultRuns;
};

TEST_F(MeddleTest, AnInstallNeverOverwritesAnotherProgramsChange) {
  Tally tally;
  meddleManyTimes({"install",
                   {"install", exeDir(), modDir()},
                   &original_,
                   &installed_,
                   {},
                   Kind::kInstall,
                   seed_ + 2},
                  tally);
  EXPECT_EQ(tally.unreachable, 0);
}

TEST_F(MeddleTest, ARestoreNeverOverwritesAnotherProgramsChange) {
  const opResult installed = installHere("gold2");
  ASSERT_FALSE(installed.Err) << installed.Err->message();
  Tally tally;
  meddleManyTimes({"restore",
                   {"restore", exeDir(), modDir(), installed.BackupPath},
                   &installed_,
                   &original_,
                   std::string(baseName(installed.BackupPath)),
                   Kind::kRestore,
                   seed_ + 3},
                  tally);
  EXPECT_EQ(tally.unreachable, 0);
}

TEST_F(MeddleTest, ARemovalNeverOverwritesAnotherProgramsChange) {
  setUpRemoval();
  if (HasFatalFailure()) return;
  Tally tally;
  meddleManyTimes({"removal",
                   {"remove", exeDir(), modDir(), sourceStateFile()},
                   &removalBefore_,
                   &removalAfter_,
                   removalKept_,
                   Kind::kRemoval,
                   seed_ + 4},
                  tally);
  EXPECT_EQ(tally.unreachable, 0);
}

}  // namespace
}  // namespace bvl
