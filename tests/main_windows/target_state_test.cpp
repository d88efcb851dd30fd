// The status bar's line for targets as a player finds them after patches and
// other mods' updates: read from real folders, resolved as an install would.
#include "core/target_state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/install_plan.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "core/win_text.h"
#include "main_windows/control_layout.h"
#include "main_windows/handoff.h"
#include "main_windows/shell_state.h"
#include "main_windows/target_status.h"
#include "main_windows/ui_text.h"
#include "main_windows/window_text.h"
#include "main_windows/worker_thread.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

constexpr std::string_view kData = "Mod\\Mod.mpq\\data\\";

// Another mod's timeline: a comment, a trailing comma and its own event in
// hth_dead.
constexpr std::string_view kOtherMod =
    "// ashveil\n{\n\t\"timelines\": {\n"
    "\t\t\"hth_death\": {\"type\": \"AnimationTimeline\", \"animationEvents\": "
    "[]},\n"
    "\t\t\"hth_dead\": {\"type\": \"AnimationTimeline\", \"name\": "
    "\"hth_dead\", \"duration\": 0, \"timeStep\": 0.03333334, "
    "\"animationEvents\": [{\"type\": \"SpawnVFX\", \"name\": "
    "\"ashveil_embers_0\"}]},\n\t}\n}\n";

std::string timelineRel(std::string_view className) {
  return std::string(kData) + classTimelineRel(className);
}

std::string installed(std::string_view className, std::string_view code) {
  auto patched = PatchCombinedTimelines(kOtherMod, className, code);
  EXPECT_TRUE(patched) << patched.error().message();
  return patched.value_or("");
}

// text with the first from replaced by to, which must be there.
std::string replaced(std::string text, std::string_view from,
                     std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void putClass(const TempFolder& folder, std::string_view className,
              std::string_view content) {
  folder.put(timelineRel(className), content);
}

void putAssets(const TempFolder& folder, std::string_view code) {
  const std::string colourLight = std::string(kData) + "hd\\vfx\\colorlight\\";
  folder.put(colourLight + "drop_light_" + std::string(code) + ".particles",
             "p");
  folder.put(colourLight + "color_light.texture", "c");
  folder.put(colourLight + std::string(code) + ".texture", "t");
}

// Every class gold2 except those given another text.
void putAllGold2(const TempFolder& folder) {
  for (const std::string_view className : PlayerClasses) {
    putClass(folder, className, installed(className, "gold2"));
  }
  putAssets(folder, "gold2");
}

// The mod a first install into the folder makes, with gold2 in every class.
void putFirstInstalledMod(const TempFolder& folder) {
  const std::string data = "Brisvel\\Brisvel.mpq\\data\\";
  for (const std::string_view className : PlayerClasses) {
    folder.put(data + classTimelineRel(className),
               installed(className, "gold2"));
  }
  for (const std::string& rel : PlannedRels("gold2")) {
    if (!rel.ends_with(".timelines")) folder.put(data + rel, "a");
  }
}

// None of them may reach the bar's one line.
constexpr std::string_view kControls("\r\n\t\0", 4);

struct StateCase {
  std::string_view name;
  void (*build)(const TempFolder& folder);
  std::string_view target;  // below the folder; empty: the folder itself
  bool firstInstall;
  std::string_view expected;
  bool prefixOnly = false;  // the rest is the reader's own wording
};

const StateCase kCases[] = {
    {"another mod's timelines, some classes without one",
     [](const TempFolder& folder) {
       for (const auto className : {"amazon", "paladin", "warlock"}) {
         putClass(folder, className, kOtherMod);
       }
     },
     "Mod", false, "대상 상태: 빛기둥 없음"},
    {"complete", [](const TempFolder& folder) { putAllGold2(folder); }, "Mod",
     false, "대상 상태: gold2 설치됨 (8/8 클래스)"},
    {"complete, rewritten by a tool that writes 2.7 as 2.70, data folder given",
     [](const TempFolder& folder) {
       putAllGold2(folder);
       putClass(folder, "druid",
                replaced(installed("druid", "gold2"), "\"y\":2.7,",
                         "\"y\" : 2.70 ,"));
     },
     "Mod\\Mod.mpq\\data", false, "대상 상태: gold2 설치됨 (8/8 클래스)"},
    {"partial: vanilla, missing file and missing hth_dead",
     [](const TempFolder& folder) {
       putAllGold2(folder);
       putClass(folder, "amazon", kOtherMod);
       ASSERT_TRUE(fs::remove(folder.path(timelineRel("druid"))));
       putClass(folder, "sorceress", "{\"timelines\": {\"hth_death\": {}}}");
     },
     "Mod", false,
     "대상 상태: 일부만 설치됨 — gold2 5/8 (없음: amazon, druid, sorceress)"},
    {"mixed colours, the smaller count first in class order",
     [](const TempFolder& folder) {
       putAllGold2(folder);
       putClass(folder, "amazon", installed("amazon", "red1"));
       putClass(folder, "assassin", installed("assassin", "red1"));
       putAssets(folder, "red1");
     },
     "Mod", false, "대상 상태: 색상이 섞여 있음 — gold2 6, red1 2"},
    {"assets missing, each named once",
     [](const TempFolder& folder) {
       for (const std::string_view className : PlayerClasses) {
         putClass(folder, className, installed(className, "gold2"));
       }
       putClass(folder, "warlock", installed("warlock", "red1"));
       folder.put(std::string(kData) + "hd\\vfx\\colorlight\\gold2.texture",
                  "t");
       // A folder where a file belongs is no asset either.
       ASSERT_TRUE(fs::createDirectories(folder.path(
           std::string(kData) + "hd\\vfx\\colorlight\\red1.texture")));
     },
     "Mod", false,
     "대상 상태: 색상이 섞여 있음 — gold2 7, red1 1 — 에셋 없음: "
     "drop_light_gold2.particles, color_light.texture, "
     "drop_light_red1.particles, red1.texture"},
    {"pillar events of no one code: moved, or a code not in canonical form",
     [](const TempFolder& folder) {
       putAllGold2(folder);
       putClass(
           folder, "paladin",
           replaced(installed("paladin", "gold2"), "\"y\":25,", "\"y\":26,"));
       std::string upper = installed("necromancer", "gold2");
       for (auto at = upper.find("drop_light_gold2"); at != std::string::npos;
            at = upper.find("drop_light_gold2", at)) {
         upper.replace(at, 16, "drop_light_Gold2");
       }
       putClass(folder, "necromancer", upper);
     },
     "Mod", false,
     "대상 상태: 일부만 설치됨 — gold2 6/8 (알 수 없는 빛기둥: necromancer, "
     "paladin)"},
    {"only unknown pillar events",
     [](const TempFolder& folder) {
       // An eighth pillar event.
       putClass(folder, "amazon",
                replaced(installed("amazon", "gold2"),
                         "brisvel_glasswick_veldrin_6\"",
                         "brisvel_glasswick_veldrin_6\"},{\"name\":"
                         "\"brisvel_glasswick_veldrin_7\""));
     },
     "Mod", false, "대상 상태: 알 수 없는 빛기둥 — amazon"},
    {"a timeline that does not scan",
     [](const TempFolder& folder) {
       putAllGold2(folder);
       putClass(folder, "barbarian", "{\"timelines\": {\"hth_dead\": [1,");
     },
     "Mod", false,
     "대상 상태: 확인할 수 없음 — barbarian 타임라인을 읽을 수 없습니다: ",
     true},
    // A NUL would make the bar's text no text at all, and a tab moves the
    // rest of the line across the bar.
    {"a timeline that does not scan, quoting a key with control characters",
     [](const TempFolder& folder) {
       putClass(folder, "amazon", "{\"timelines\": {\"hth\\u0000dead\\t\" 1}}");
     },
     "Mod", false,
     "대상 상태: 확인할 수 없음 — amazon 타임라인을 읽을 수 없습니다: ", true},
    {"a folder where a timeline belongs",
     [](const TempFolder& folder) {
       ASSERT_TRUE(fs::createDirectories(folder.path(timelineRel("druid"))));
     },
     "Mod", false,
     "대상 상태: 확인할 수 없음 — target 파일 형태 충돌: "
     "hd\\character\\player\\druid\\animation\\combined.timelines"},
    {"a target that does not exist", [](const TempFolder&) {}, "Nowhere", false,
     "대상 상태: 확인할 수 없음 — 대상 폴더가 존재하지 않습니다"},
    {"first install into a mods folder whose other mod has pillars",
     [](const TempFolder& folder) { putAllGold2(folder); }, "", true,
     "대상 상태: 빛기둥 없음"},
    // Followed by the folder, whose path changes from run to run.
    {"first install after a first install: the mod made is read",
     [](const TempFolder& folder) { putFirstInstalledMod(folder); }, "", true,
     "대상 상태: gold2 설치됨 (8/8 클래스) — Brisvel 모드폴더가 이미 "
     "존재합니다. 일반 설치 대상으로 지정하세요: ",
     true},
    {"first install where Brisvel already stands, not as a mod",
     [](const TempFolder& folder) {
       ASSERT_TRUE(fs::createDirectories(folder.path("Brisvel")));
     },
     "", true,
     "대상 상태: 확인할 수 없음 — 동일한 Brisvel 모드폴더가 이미 존재합니다. "
     "일반 설치 대상으로 지정하세요"},
};

TEST(TargetStateTest, EachTargetReadsAsOneLine) {
  for (const StateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("bvl_state");
    // Outside the mod: the first-install cases look at the folder itself.
    folder.put("Mod\\Mod.mpq\\modinfo.json", "{}");
    c.build(folder);
    const std::string target =
        c.target.empty() ? folder.root() : folder.path(c.target);
    const std::string line = readTargetStateLine(target, c.firstInstall);
    if (c.prefixOnly) {
      EXPECT_TRUE(line.starts_with(c.expected)) << line;
    } else {
      EXPECT_EQ(line, c.expected);
    }
    EXPECT_EQ(line.find_first_of(kControls), std::string::npos) << line;
  }
}

TEST(TargetStateTest, BlankTargetAsksForOne) {
  EXPECT_EQ(readTargetStateLine(" \t", false),
            "대상 상태: 확인할 수 없음 — 대상 폴더를 지정하세요");
  EXPECT_EQ(readTargetStateLine("", true),
            "대상 상태: 확인할 수 없음 — 대상 폴더를 지정하세요");
}

// Reading never writes: not the data root a first install would create, not
// a byte of what it reads.
TEST(TargetStateTest, ReadingChangesNothing) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  const auto before = fs::listDirectory(folder.root());
  ASSERT_TRUE(before);
  const std::string druid = *folder.content(timelineRel("druid"));
  readTargetStateLine(folder.root(), true);
  readTargetStateLine(folder.path("Mod"), false);
  const auto after = fs::listDirectory(folder.root());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), before->size());
  EXPECT_EQ(folder.content(timelineRel("druid")), druid);
}

// A multi-line error becomes one line; a long one is shortened.
TEST(TargetStateTest, AnErrorIsShownOnOneShortLine) {
  const std::string line = targetStateLine(
      std::unexpected(Error("첫 줄\r\n둘째 줄\n" + std::string(2000, 'x'))));
  EXPECT_TRUE(line.starts_with("대상 상태: 확인할 수 없음 — 첫 줄 둘째 줄 xx"))
      << line;
  EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  EXPECT_LT(line.size(), 1000u);
}

// A reading that ends late must not replace a newer one's result, or the
// newest would be lost and the bar left behind; a stopped one stores nothing
// but still counts as ended.
TEST(TargetStateTest, ALateOlderReadingNeverReplacesANewerOne) {
  const auto store = [](std::uint64_t run, std::optional<std::string> line) {
    return endTargetReading(nullptr, run, std::move(line));
  };
  EXPECT_TRUE(store(3, "third"));
  EXPECT_FALSE(store(2, "second, late"));
  EXPECT_FALSE(store(3, "third again"));
  EXPECT_FALSE(store(5, std::nullopt));
  EXPECT_EQ(storedResult(&ResultSlots::targetState, 3), "third");
  EXPECT_EQ(storedResult(&ResultSlots::targetState, 2), std::nullopt);
  EXPECT_TRUE(store(4, "fourth"));
  EXPECT_EQ(storedResult(&ResultSlots::targetState, 4), "fourth");
  EXPECT_EQ(withResults([](const ResultSlots& slots) {
              return slots.targetStateEnded;
            }),
            5u);
}

// Stands in for the window: starts each reading on a thread of its own,
// as the worker does, and hands the test each end in turn.
class ReadingsHarness {
 public:
  ReadingsHarness()
      : readings_([this](const StateInputs& inputs, std::uint64_t run,
                         std::shared_ptr<const std::atomic<bool>> stop) {
          started.push_back(run);
          threads_.emplace_back(
              [this, inputs, run, stop] { read(inputs, run, *stop); });
        }) {}
  ~ReadingsHarness() {
    for (std::thread& thread : threads_) thread.join();
  }

  TargetReadings& readings() { return readings_; }
  // Waits for the next reading to end and reports it as the window would.
  void reportNextEnd() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return !ends_.empty(); }));
    const std::uint64_t run = ends_.front();
    ends_.erase(ends_.begin());
    lock.unlock();
    readings_.ended(run);
  }
  std::string line(std::uint64_t run) {
    const std::scoped_lock lock(mutex_);
    return lines_[run];
  }

  std::vector<std::uint64_t> started;
  std::atomic<int> mostAlive{0};

 private:
  void read(const StateInputs& inputs, std::uint64_t run,
            const std::atomic<bool>& stop) {
    const int now = ++alive_;
    for (int most = mostAlive; now > most;) {
      if (mostAlive.compare_exchange_weak(most, now)) break;
    }
    std::string line =
        readTargetStateLine(inputs.target, inputs.firstInstall, &stop);
    --alive_;
    const std::scoped_lock lock(mutex_);
    lines_[run] = stop ? "stopped" : std::move(line);
    ends_.push_back(run);
    changed_.notify_all();
  }

  TargetReadings readings_;
  std::vector<std::thread> threads_;
  std::atomic<int> alive_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> ends_;
  std::map<std::uint64_t, std::string> lines_;
};

// Quick changes of the target field: the first reading is told to stop, the
// ones between are never started, the newest is read after it; never two at
// once. Once the window closes, the running one stops and none follows.
TEST(TargetReadingsTest, OneReadingAtATimeAndOnlyTheNewestWaits) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  const StateInputs inputs{folder.path("Mod"), false};
  ReadingsHarness harness;
  for (std::uint64_t run = 1; run <= 6; ++run) {
    harness.readings().request(inputs, run);
  }
  harness.reportNextEnd();
  harness.reportNextEnd();
  EXPECT_EQ(harness.started, (std::vector<std::uint64_t>{1, 6}));
  EXPECT_EQ(harness.line(1), "stopped");
  EXPECT_EQ(harness.line(6), "대상 상태: gold2 설치됨 (8/8 클래스)");

  harness.readings().request(inputs, 7);
  harness.readings().stop();
  harness.readings().request(inputs, 8);
  harness.reportNextEnd();
  harness.readings().ended(8);
  EXPECT_EQ(harness.started, (std::vector<std::uint64_t>{1, 6, 7}));
  EXPECT_EQ(harness.line(7), "stopped");
  EXPECT_EQ(harness.mostAlive, 1);
}

// An install or a restore holds the readings: the running one stops, none
// starts while the operation writes, and the newest request starts once it
// has ended.
TEST(TargetReadingsTest, AnOperationHoldsTheReadingsUntilItEnds) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  const StateInputs inputs{folder.path("Mod"), false};
  ReadingsHarness harness;
  harness.readings().request(inputs, 1);
  harness.readings().hold();
  harness.readings().request(inputs, 2);
  harness.readings().request(inputs, 3);
  harness.reportNextEnd();
  EXPECT_EQ(harness.started, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(harness.line(1), "stopped");

  harness.readings().release();
  harness.reportNextEnd();
  EXPECT_EQ(harness.started, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(harness.line(3), "대상 상태: gold2 설치됨 (8/8 클래스)");
  // Released with nothing waiting, the next request starts at once.
  harness.readings().hold();
  harness.readings().release();
  harness.readings().request(inputs, 4);
  harness.reportNextEnd();
  EXPECT_EQ(harness.started, (std::vector<std::uint64_t>{1, 3, 4}));
}

// The only timeline is the last class's and a large one: a stop that comes
// while it is being read ends the reading there, with no file left after it
// to check between.
TEST(TargetStateTest, AStopEndsAReadingInsideALargeTimeline) {
  TempFolder folder("bvl_state");
  std::string events;
  for (int i = 0; i < 300000; ++i) {
    events += "{\"type\": \"SpawnVFX\", \"name\": \"ashveil_embers_0\"},";
  }
  events.pop_back();
  putClass(folder, PlayerClasses.back(),
           "{\"timelines\": {\"hth_dead\": {\"animationEvents\": [" + events +
               "]}}}");
  const std::string dataRoot = folder.path("Mod\\Mod.mpq\\data");
  ASSERT_TRUE(ReadInstalledState(dataRoot)) << "read whole when not stopped";

  std::atomic<bool> stop{false};
  fs::faults::reset();
  // The flag is set while the timeline's bytes are being read.
  fs::faults::runAt(fs::faults::Op::Read, 1, [&] { stop = true; });
  const auto read = ReadInstalledState(dataRoot, &stop);
  fs::faults::reset();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), kReadingStopped);
}

// The size is looked at before the timeline is opened: one that another
// program makes bigger than any real one meanwhile is still not read whole.
TEST(TargetStateTest, ATimelineGrownPastTheLimitOnceCheckedIsNotRead) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  const std::wstring first =
      toWide(folder.path(timelineRel(PlayerClasses.front())));
  fs::faults::reset();
  fs::faults::runAt(fs::faults::Op::OpenRead, 1, [&] {
    // Sparse: only the length changes, nothing is written.
    const HANDLE file = CreateFileW(first.c_str(), GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    size.QuadPart = kMaxPlannedFileBytes + 1;
    EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) &&
                SetEndOfFile(file));
    CloseHandle(file);
  });
  const auto read = ReadInstalledState(folder.path("Mod\\Mod.mpq\\data"));
  fs::faults::reset();
  ASSERT_FALSE(read) << "read whole";
  EXPECT_NE(read.error().message().find("256 MiB"), std::string::npos)
      << read.error().message();
}

// Each file is looked at once, so a look that is refused, whichever it is,
// is the reading's error rather than passed over by a second look.
TEST(TargetStateTest, EveryRefusedLookAtTheTargetIsTheReadingsError) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  const std::string dataRoot = folder.path("Mod\\Mod.mpq\\data");
  fs::faults::reset();
  ASSERT_TRUE(ReadInstalledState(dataRoot));
  const int looks = fs::faults::calls(fs::faults::Op::Status);
  for (int nth = 1; nth <= looks; ++nth) {
    SCOPED_TRACE(nth);
    fs::faults::reset();
    fs::faults::failAt(fs::faults::Op::Status, nth,
                       Error("stat x: denied", ERROR_ACCESS_DENIED));
    const auto read = ReadInstalledState(dataRoot);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "stat x: denied");
  }
  fs::faults::reset();
}

// The state comes with the mod folder it was read from, so that the window
// can say it is the mod already made; a normal reading has none.
TEST(TargetStateTest, AFirstInstallTargetHoldingTheModIsReadAsThatMod) {
  TempFolder folder("bvl_state");
  putFirstInstalledMod(folder);
  const auto state = ReadTargetState(folder.root(), true);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->ExistingModFolder, folder.path("Brisvel"));
  for (const ClassPillars& pillars : state->Classes) {
    EXPECT_EQ(pillars, (ClassPillars{ClassPillars::Kind::Installed, "gold2"}));
  }
  EXPECT_TRUE(state->MissingAssets.empty());

  const auto normal = ReadTargetState(folder.path("Brisvel"), false);
  ASSERT_TRUE(normal) << normal.error().message();
  EXPECT_EQ(normal->ExistingModFolder, "");
}

// Writes a file as another program replacing it would: a new file renamed
// over the old one. Raw Win32, so that a test's reading hears nothing of it.
void replaceFile(const std::string& path, std::string_view content) {
  const std::wstring target = toWide(path);
  const std::wstring fresh = target + L".new";
  const HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, content.data(),
                        static_cast<DWORD>(content.size()), &written, nullptr));
  CloseHandle(file);
  EXPECT_TRUE(
      MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
}

// Hears the steps of every reading while it lives.
class StepsHeard {
 public:
  explicit StepsHeard(std::function<void(ReadingStep)> act) {
    target_state_detail::setStepObserver(
        [this, act = std::move(act)](ReadingStep step) {
          counts_[step] += 1;
          act(step);
        });
  }
  ~StepsHeard() { target_state_detail::setStepObserver(nullptr); }
  int count(ReadingStep step) { return counts_[step]; }

 private:
  std::map<ReadingStep, int> counts_;
};

// Another program replaces files while the target is read, or between its
// pass and the look after it: the state given is one the target held, never
// a mix of its files before and after.
TEST(TargetStateTest, FilesReplacedDuringAReadingAreReadAgain) {
  const std::string colourLight = std::string(kData) + "hd\\vfx\\colorlight\\";
  const auto allRed1 = [](const TempFolder& folder) {
    for (const std::string_view className : PlayerClasses) {
      replaceFile(folder.path(timelineRel(className)),
                  installed(className, "red1"));
    }
    putAssets(folder, "red1");
  };
  struct Case {
    std::string_view name;
    std::string_view absent;  // a class without a timeline at first
    ReadingStep when;
    int nth;  // the change comes as the step begins for the nth time
    std::function<void(const TempFolder&)> change;
    std::string_view line;  // of the state finally read
  };
  const Case cases[] = {
      {"every timeline replaced halfway through the pass", "",
       ReadingStep::File, 5, allRed1, "대상 상태: red1 설치됨 (8/8 클래스)"},
      {"every timeline replaced before the look after the pass", "",
       ReadingStep::Check, 1, allRed1, "대상 상태: red1 설치됨 (8/8 클래스)"},
      {"one rewritten in place to the same size", "", ReadingStep::Check, 1,
       [](const TempFolder& folder) {
         const HANDLE file = CreateFileW(
             toWide(folder.path(timelineRel("druid"))).c_str(), GENERIC_WRITE,
             0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
         ASSERT_NE(file, INVALID_HANDLE_VALUE);
         const std::string gold3 = installed("druid", "gold3");
         DWORD written = 0;
         EXPECT_TRUE(WriteFile(file, gold3.data(),
                               static_cast<DWORD>(gold3.size()), &written,
                               nullptr));
         CloseHandle(file);
       },
       "대상 상태: 색상이 섞여 있음 — gold2 7, gold3 1 — 에셋 없음: "
       "drop_light_gold3.particles, gold3.texture"},
      {"a timeline that was missing appears", "amazon", ReadingStep::Check, 1,
       [](const TempFolder& folder) {
         replaceFile(folder.path(timelineRel("amazon")),
                     installed("amazon", "gold2"));
       },
       "대상 상태: gold2 설치됨 (8/8 클래스)"},
      {"a colour asset looked at goes", "", ReadingStep::Check, 1,
       [colourLight](const TempFolder& folder) {
         EXPECT_TRUE(DeleteFileW(
             toWide(folder.path(colourLight + "gold2.texture")).c_str()));
       },
       "대상 상태: gold2 설치됨 (8/8 클래스) — 에셋 없음: gold2.texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder("bvl_state");
    putAllGold2(folder);
    if (!c.absent.empty()) {
      ASSERT_TRUE(fs::remove(folder.path(timelineRel(c.absent))));
    }
    int began = 0;
    StepsHeard heard([&](ReadingStep step) {
      if (step == c.when && ++began == c.nth) c.change(folder);
    });
    EXPECT_EQ(readTargetStateLine(folder.path("Mod"), false), c.line);
    EXPECT_EQ(heard.count(ReadingStep::Check), 2) << "passes looked after";
  }
}

// A target that never holds still is not read forever: after a few passes
// the reading gives up, saying why.
TEST(TargetStateTest, ATargetThatKeepsChangingEndsTheReadingWithItsOwnError) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  int passes = 0;
  StepsHeard heard([&](ReadingStep step) {
    if (step != ReadingStep::Check) return;
    ++passes;
    replaceFile(folder.path(timelineRel("paladin")),
                installed("paladin", passes % 2 == 0 ? "gold2" : "red1"));
  });
  const auto state = ReadInstalledState(folder.path("Mod\\Mod.mpq\\data"));
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), kTargetKeptChanging);
  EXPECT_EQ(passes, kReadingAttempts);
}

// A stop that comes as any step of the reading begins ends it there.
TEST(TargetStateTest, AStopEndsAReadingInEachOfItsSteps) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  const std::string dataRoot = folder.path("Mod\\Mod.mpq\\data");
  for (const ReadingStep when : {ReadingStep::File, ReadingStep::Root,
                                 ReadingStep::Validation, ReadingStep::Walk}) {
    std::atomic<bool> stop{false};
    StepsHeard heard([&](ReadingStep step) {
      if (step == when) stop = true;
    });
    const auto read = ReadInstalledState(dataRoot, &stop);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), kReadingStopped);
    EXPECT_EQ(heard.count(ReadingStep::Check), 0);
  }
}

// The window's side of the readings on real windows of this thread; the test
// hands the tool's messages to its handlers as the window procedure does.
class StatusBarHarness {
 public:
  StatusBarHarness() {
    // Message-only: Wine without a display makes no other kind.
    const auto make = [](const wchar_t* className) {
      return CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, nullptr, nullptr);
    };
    ShellState& state = shell();
    state.mainWindow = make(L"STATIC");
    state.controls.targetEdit = make(L"EDIT");
    state.controls.statusBar = make(L"STATIC");
    // Runs numbered past those an earlier test stored.
    state.stateRun = state.stateShown = withResults([](const ResultSlots& s) {
      return std::max(s.targetStateEnded, s.targetState.Run);
    });
  }
  ~StatusBarHarness() {
    fs::faults::reset();
    joinWorkers();
    ShellState& state = shell();
    for (const HWND window : {state.controls.targetEdit,
                              state.controls.statusBar, state.mainWindow}) {
      if (window != nullptr) DestroyWindow(window);
    }
    state.controls = {};
    state.mainWindow = nullptr;
  }

  bool ready() const {
    const ShellState& state = shell();
    return state.mainWindow != nullptr &&
           state.controls.targetEdit != nullptr &&
           state.controls.statusBar != nullptr;
  }
  // Typed into the target field.
  void type(std::string_view target) const {
    setText(shell().controls.targetEdit, target);
    targetInputNotified(idTargetEdit, EN_CHANGE);
  }
  std::string bar() const { return getText(shell().controls.statusBar); }
  // Handles the tool's messages until done holds, noting each text the bar
  // shows; with settle false the target field's timer is held back.
  bool pumpUntil(const std::function<bool()>& done, bool settle) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG msg{};
      const UINT only = settle ? 0 : msgTargetStateDone;
      // The window's own messages only: a test that stores a line without a
      // window leaves thread messages behind.
      if (!PeekMessageW(&msg, shell().mainWindow, only, only, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        continue;
      }
      if (msg.message == msgTargetStateDone) {
        finishTargetState();
        ++finished;
      } else if (msg.message == WM_TIMER && msg.wParam == kStateTimer) {
        targetInputSettled();
      } else {
        DispatchMessageW(&msg);
      }
      if (shown.empty() || shown.back() != bar()) shown.push_back(bar());
    }
    return true;
  }

  std::vector<std::string> shown;
  int finished = 0;
};

// A reading that ends after the field was changed again speaks of a target
// the field no longer names: the bar stays pending until the new one is read.
TEST(StatusBarTest, ALineForTextTypedOverIsNotShown) {
  TempFolder folder("bvl_state");
  putAllGold2(folder);
  TempFolder other("bvl_state");
  other.put("Mod\\Mod.mpq\\modinfo.json", "{}");
  StatusBarHarness harness;
  ASSERT_TRUE(harness.ready());

  std::promise<void> retyped;
  std::shared_future<void> gate = retyped.get_future().share();
  fs::faults::reset();
  // The first reading waits at its first look at the disk.
  fs::faults::runAt(fs::faults::Op::Status, 1, [gate] { gate.wait(); });
  harness.type(folder.path("Mod"));
  targetInputSettled();
  harness.type(other.path("Mod"));
  retyped.set_value();
  // The first reading's end, before the field's timer has its turn.
  ASSERT_TRUE(harness.pumpUntil([&] { return harness.finished == 1; }, false));
  ASSERT_TRUE(harness.pumpUntil(
      [&] { return harness.bar() == "대상 상태: 빛기둥 없음"; }, true))
      << harness.bar();
  EXPECT_EQ(harness.shown,
            (std::vector<std::string>{std::string(text::kStatePending),
                                      "대상 상태: 빛기둥 없음"}));
}

}  // namespace
}  // namespace bvl
