// The status bar's reading of a target against the size of its largest class
// timeline: time and peak memory of ReadInstalledState, and how long a
// reading takes to end once its stop flag is set in each of its steps. A
// Windows program: run it under Wine or on Windows.
//
//   reading_bench [SHAPE ...] [MiB ...]  (default: both shapes; 1 10 100 250)
//   reading_bench --read DATAROOT        (one reading; its time and peak)
//   reading_bench --stop DATAROOT        (a stop in the middle of each step)
//
// Two shapes of timeline, one class each, the other classes absent:
//   realistic  tests/support's generated file grown to the size, gold2
//              installed into it (a small hth_dead among many timelines)
//   numbers    an hth_dead whose animationEvents hold single-digit numbers
//              before the shield and pillar events: the many-values shape
//              that made the reading build a tree of the whole hth_dead
// Each reading runs in a process of its own that does nothing else, so that
// its peak is the reading's: the peak working set, as Wine keeps no peak of
// private bytes (it reports the current figure as the peak).
#include <windows.h>
// <windows.h> first: psapi needs its types.
#include <psapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/run_self.h"
#include "core/fs.h"
#include "core/target_state.h"
#include "core/text/package_layout.h"
#include "core/text/timeline_patch.h"
#include "core/win_text.h"
#include "tests/support/timeline_generator.h"

namespace {

using Clock = std::chrono::steady_clock;
using bvl::ReadingStep;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "reading_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

template <class T>
T must(bvl::Result<T> result, const std::string& what) {
  check(result.has_value(),
        what + ": " + (result ? std::string() : result.error().message()));
  return std::move(*result);
}

void must(bvl::Result<void> result, const std::string& what) {
  check(result.has_value(),
        what + ": " + (result ? std::string() : result.error().message()));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

PROCESS_MEMORY_COUNTERS memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

constexpr std::string_view kClass = bvl::PlayerClasses.back();

std::string realisticShape(std::size_t bytes) {
  // Seed 1 makes a file with an hth_dead, which the install then rewrites.
  const std::string text =
      bvl::testgen::generateRealisticTimeline(1, bytes).text;
  return must(bvl::PatchCombinedTimelines(text, kClass, "gold2"), "patching");
}

std::string numbersShape(std::size_t bytes) {
  std::string hthDead = must(bvl::newHthDeadObject("gold2"), "hth_dead");
  constexpr std::string_view kEvents = "\"animationEvents\":[";
  const std::size_t at = hthDead.find(kEvents);
  check(at != std::string::npos, "no animationEvents");
  const std::string head = "{\"timelines\": {\"hth_dead\": ";
  const std::size_t room =
      bytes - std::min(bytes, head.size() + hthDead.size() + 3);
  std::string numbers;
  numbers.reserve(room + 2);
  for (std::size_t i = 0; numbers.size() + 2 <= room; ++i) {
    numbers += static_cast<char>('0' + i % 10);
    numbers += ',';
  }
  hthDead.insert(at + kEvents.size(), numbers);
  return head + hthDead + "}}";
}

// The reading's steps, as the observer reports them, for the first (and
// here only) timeline.
constexpr std::array<ReadingStep, 4> kSteps = {
    ReadingStep::File, ReadingStep::Root, ReadingStep::Validation,
    ReadingStep::Walk};
constexpr std::array<const char*, 4> kStepNames = {"file", "root", "validate",
                                                   "walk"};

int stepIndex(ReadingStep step) {
  const auto it = std::ranges::find(kSteps, step);
  return it == kSteps.end() ? -1 : static_cast<int>(it - kSteps.begin());
}

void readOnce(const std::string& dataRoot) {
  const SIZE_T before = memory().WorkingSetSize;
  const auto start = Clock::now();
  const auto state = bvl::ReadInstalledState(dataRoot);
  const double ms = msSince(start);
  check(state.has_value(),
        "reading: " + (state ? std::string() : state.error().message()));
  const auto& pillars = state->Classes.back();
  check(pillars.kind == bvl::ClassPillars::Kind::Installed &&
            pillars.Code == "gold2",
        "the reading did not find gold2");
  const PROCESS_MEMORY_COUNTERS after = memory();
  std::printf(
      "%10.1f ms, peak working set %8.1f MiB, %8.1f MiB above the start\n", ms,
      after.PeakWorkingSetSize / 1048576.0,
      (after.PeakWorkingSetSize - before) / 1048576.0);
}

// A stop set halfway through each step of the reading: the step's start
// comes from the observer, its length from an unstopped reading before.
void stopEach(const std::string& dataRoot) {
  std::array<double, kSteps.size()> length{};
  {
    std::array<std::optional<Clock::time_point>, kSteps.size()> starts;
    std::optional<Clock::time_point> end;
    bvl::target_state_detail::setStepObserver([&](ReadingStep step) {
      const int i = stepIndex(step);
      if (i >= 0 && !starts[i]) starts[i] = Clock::now();
      if (step == ReadingStep::Check && !end) end = Clock::now();
    });
    check(bvl::ReadInstalledState(dataRoot).has_value(), "unstopped reading");
    bvl::target_state_detail::setStepObserver(nullptr);
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
      const auto next = i + 1 < kSteps.size() ? starts[i + 1] : end;
      check(starts[i] && next, "a step was not reported");
      length[i] =
          std::chrono::duration<double, std::milli>(*next - *starts[i]).count();
    }
  }
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    // A step of a few blocks ends before a thread can be woken inside it.
    if (length[i] < 1) {
      std::printf("  %-9s step %9.1f ms: too short to stop inside\n",
                  kStepNames[i], length[i]);
      continue;
    }
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable began;
    bool inStep = false;
    bvl::target_state_detail::setStepObserver([&](ReadingStep step) {
      if (step != kSteps[i]) return;
      const std::scoped_lock lock(mutex);
      inStep = true;
      began.notify_all();
    });
    Clock::time_point setAt;
    std::thread stopper([&] {
      std::unique_lock lock(mutex);
      began.wait(lock, [&] { return inStep; });
      lock.unlock();
      std::this_thread::sleep_for(
          std::chrono::duration<double, std::milli>(length[i] / 2));
      setAt = Clock::now();
      stop = true;
    });
    const auto read = bvl::ReadInstalledState(dataRoot, &stop);
    const auto returned = Clock::now();
    stopper.join();
    bvl::target_state_detail::setStepObserver(nullptr);
    const double latency =
        std::chrono::duration<double, std::milli>(returned - setAt).count();
    if (!read && read.error().message() == bvl::kReadingStopped) {
      std::printf(
          "  %-9s step %9.1f ms, stop after %8.1f ms: returned after "
          "%7.1f ms\n",
          kStepNames[i], length[i], length[i] / 2, latency);
    } else {
      std::printf(
          "  %-9s step %9.1f ms, stop after %8.1f ms: the reading had "
          "ended %.1f ms before\n",
          kStepNames[i], length[i], length[i] / 2, -latency);
    }
  }
}

void runSelf(const std::string& arguments) {
  check(bvl::bench::runSelf(arguments), "starting a reading");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    readOnce(argv[2]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--stop") {
    stopEach(argv[2]);
    return 0;
  }
  std::vector<std::string> shapes;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "realistic" || argument == "numbers") {
      shapes.push_back(argument);
    } else {
      sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
  }
  if (shapes.empty()) shapes = {"realistic", "numbers"};
  if (sizes.empty()) sizes = {1, 10, 100, 250};

  wchar_t tempBuffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, tempBuffer);
  const std::string root =
      bvl::fromWide(std::wstring_view(tempBuffer, length)) +
      "bvl_reading_bench_" + std::to_string(GetCurrentProcessId());
  const std::string dataRoot = root + "\\data";
  const std::string path = dataRoot + "\\" + bvl::classTimelineRel(kClass);
  for (const std::string& shape : shapes) {
    for (const std::size_t mb : sizes) {
      std::string text;
      {
        const std::size_t bytes = mb << 20;
        text =
            shape == "realistic" ? realisticShape(bytes) : numbersShape(bytes);
      }
      (void)bvl::fs::removeTree(root);
      must(bvl::fs::createDirectories(path.substr(0, path.rfind('\\'))),
           "making the target");
      must(bvl::fs::writeFile(path, text), "writing the timeline");
      std::printf("%-9s %6.1f MiB:", shape.c_str(), text.size() / 1048576.0);
      text = std::string();
      runSelf("--read \"" + dataRoot + "\"");
      if (mb >= 100) runSelf("--stop \"" + dataRoot + "\"");
    }
  }
  (void)bvl::fs::removeTree(root);
  return 0;
}
