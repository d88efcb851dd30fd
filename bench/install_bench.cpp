// The install's file work against its floor, and the backup listing against
// the number of backups. A Windows program: run it under Wine or on Windows.
//
//   install_bench [runs]
//   install_bench --peak SOURCE DATAROOT   (one install; its peak memory)
//
// Install: plan, two snapshots, BeforeInstall backup and apply for a target
// holding eight ~1 MB class timelines and the three assets, each run on a
// fresh copy of that target. Floor: plainly writing, flushing and reading
// back the same eleven files. Listing: ListValidBackups over 1, 10 and 100
// backups of that install. Medians of the runs. The peak memory of one
// install is measured in a process of its own that does nothing else.
#include <windows.h>
// <windows.h> first: psapi needs its types.
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/run_self.h"
#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/text/package_layout.h"
#include "core/text/sha256.h"
#include "core/win_text.h"
#include "tests/support/timeline_generator.h"
#include "tools/demo_package.h"

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "install_bench: %s\n", what.c_str());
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

double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void printPeakMemory(const char* what) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    std::printf("%s: peak working set %.1f MB, peak private bytes %.1f MB\n",
                what, counters.PeakWorkingSetSize / 1048576.0,
                counters.PeakPagefileUsage / 1048576.0);
  }
}

// Milliseconds of each step of the last install.
struct Steps {
  double plan = 0, snapshots = 0, backup = 0, apply = 0;
};
Steps lastSteps;

// The file work of an install, call by call as the install's transaction
// makes it: the plan and the digest of each file's new bytes, the look at
// the target behind the question and the look again after it, the backup,
// and one verified atomic write per file against what the backup recorded.
void install(const std::string& source, const std::string& dataRoot) {
  bvl::InstallPlan plan;
  std::vector<std::string> digests;
  lastSteps.plan = millisecondsOf([&] {
    plan = must(bvl::BuildInstallPlan(source, dataRoot, "gold2"), "plan");
    for (const bvl::WriteOp& op : plan.Writes) {
      digests.push_back(bvl::sha256Hex(op.Data));
    }
  });
  lastSteps.snapshots = millisecondsOf([&] {
    bvl::TargetLooks looks;
    const auto first = must(bvl::SnapshotPlan(plan, &looks), "snapshot");
    std::vector<std::pair<std::string, std::string>> files;
    for (const bvl::WriteOp& op : plan.Writes) {
      files.emplace_back(op.Rel, op.Dest);
    }
    const auto second =
        must(bvl::SnapshotFiles(plan.DataRoot, files, looks), "snapshot");
    check(first == second, "the target changed");
  });
  bvl::TakenBackup backup;
  lastSteps.backup = millisecondsOf([&] {
    backup =
        must(bvl::TakeBackup(source, plan.DataRoot, bvl::PlannedRels("gold2"),
                             bvl::kBackupKindBeforeInstall),
             "backup");
  });
  lastSteps.apply = millisecondsOf([&] {
    for (std::size_t i = 0; i < plan.Writes.size(); ++i) {
      const bvl::WriteOp& op = plan.Writes[i];
      const auto found = backup.Recorded.find(bvl::snapshotKey(op.Rel));
      check(found != backup.Recorded.end(), "recorded");
      must(bvl::atomicWrite(op.Dest, op.Data, bvl::accountedFor(found->second),
                            {}, digests[i]),
           "apply");
    }
  });
}

void runSelf(const std::string& arguments) {
  check(bvl::bench::runSelf(arguments), "starting the peak-memory run");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak") {
    install(argv[2], argv[3]);
    printPeakMemory("one install");
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  wchar_t tempBuffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, tempBuffer);
  const std::string root =
      bvl::fromWide(std::wstring_view(tempBuffer, length)) +
      "bvl_install_bench_" + std::to_string(GetCurrentProcessId());
  const std::string source = root + "\\exe";
  const std::string pristine = root + "\\pristine";
  (void)bvl::fs::removeTree(root);
  must(bvl::writeDemoSourcePackage(source), "writing the source package");

  // The target as another mod left it: every class timeline ~1 MB.
  std::size_t targetBytes = 0;
  for (std::uint32_t i = 0; i < bvl::PlayerClasses.size(); ++i) {
    const std::string text =
        bvl::testgen::generateRealisticTimeline(100 + i, 1 << 20).text;
    targetBytes += text.size();
    const std::string path =
        pristine + "\\" + bvl::classTimelineRel(bvl::PlayerClasses[i]);
    must(bvl::fs::createDirectories(path.substr(0, path.rfind('\\'))),
         "making the target");
    must(bvl::fs::writeFile(path, text), "writing the target");
  }

  const auto freshTarget = [&](const std::string& dataRoot) {
    (void)bvl::fs::removeTree(dataRoot);
    for (const std::string_view className : bvl::PlayerClasses) {
      const std::string rel = bvl::classTimelineRel(className);
      const std::string bytes =
          must(bvl::fs::readFile(pristine + "\\" + rel), "reading pristine");
      const std::string path = dataRoot + "\\" + rel;
      must(bvl::fs::createDirectories(path.substr(0, path.rfind('\\'))),
           "making a target");
      must(bvl::fs::writeFile(path, bytes), "copying the target");
    }
  };

  // Writes data plainly to path, flushes it, and reads it back whole.
  const auto plainWrite = [](const std::string& path, const std::string& data) {
    must(bvl::fs::createDirectories(path.substr(0, path.rfind('\\'))),
         "floor folders");
    auto file = must(bvl::fs::File::create(path), "floor create");
    must(file.write(data), "floor write");
    must(file.flush(), "floor flush");
    must(file.close(), "floor close");
    check(must(bvl::fs::readFile(path), "floor read") == data,
          "floor read back");
  };

  std::vector<double> installTimes, floorTimes, safetyTimes;
  std::size_t plannedBytes = 0;
  for (int run = 0; run < runs; ++run) {
    const std::string dataRoot = root + "\\target" + std::to_string(run);
    freshTarget(dataRoot);
    // What the install will write, and what it will back up, for the floors
    // to write as well.
    const bvl::InstallPlan written =
        must(bvl::BuildInstallPlan(source, dataRoot, "gold2"), "plan");
    plannedBytes = 0;
    std::vector<std::optional<std::string>> originals;
    for (const bvl::WriteOp& op : written.Writes) {
      plannedBytes += op.Data.size();
      auto bytes = bvl::fs::readFile(op.Dest);
      originals.push_back(bytes ? std::optional(std::move(*bytes))
                                : std::nullopt);
    }
    installTimes.push_back(millisecondsOf([&] { install(source, dataRoot); }));
    std::printf(
        "  run %d: plan %.1f, snapshots %.1f, backup %.1f, apply %.1f ms\n",
        run + 1, lastSteps.plan, lastSteps.snapshots, lastSteps.backup,
        lastSteps.apply);

    const std::string floorRoot = root + "\\floor" + std::to_string(run);
    floorTimes.push_back(millisecondsOf([&] {
      for (const bvl::WriteOp& op : written.Writes) {
        plainWrite(floorRoot + "\\" + op.Rel, op.Data);
      }
    }));
    // What the safety rules cost at the least: every file that stands in
    // the target written a second time (its backup copy), and every write
    // read back, with no hashing, checking or renaming.
    const std::string safetyRoot = root + "\\safety" + std::to_string(run);
    safetyTimes.push_back(millisecondsOf([&] {
      for (std::size_t i = 0; i < written.Writes.size(); ++i) {
        const bvl::WriteOp& op = written.Writes[i];
        if (originals[i]) {
          plainWrite(safetyRoot + "\\copy\\" + op.Rel, *originals[i]);
        }
        plainWrite(safetyRoot + "\\data\\" + op.Rel, op.Data);
      }
    }));
  }
  const double install = median(installTimes);
  const double floor = median(floorTimes);
  const double safety = median(safetyTimes);
  std::printf("target: 8 timelines, %.2f MB; planned writes %.2f MB\n",
              targetBytes / 1048576.0, plannedBytes / 1048576.0);
  std::printf("install (plan, 2 snapshots, backup, apply): %8.1f ms\n",
              install);
  std::printf("floor (write, flush, read back):            %8.1f ms\n", floor);
  std::printf(
      "safety floor (backup copy and data, each written, flushed "
      "and read back): %.1f ms\n",
      safety);
  std::printf(
      "ratio: %.2f x the floor, %.2f x the safety floor (medians of %d "
      "runs)\n",
      install / floor, install / safety, runs);

  // SHA-256 of bytes in memory: the program's own (the CPU's SHA
  // extensions where present) against the system's provider; once over one
  // 64 MB buffer, and once through a 64 KiB piece 1024 times, as files are
  // read and hashed (the piece stays in the cache).
  {
    const std::string bytes(64 << 20, 'h');
    std::string own, system;
    const double ownMs = millisecondsOf([&] { own = bvl::sha256Hex(bytes); });
    const double systemMs =
        millisecondsOf([&] { system = bvl::sha256HexBySystem(bytes); });
    check(own == system, "the two SHA-256 digests differ");
    const std::string_view piece(bytes.data(), 64 << 10);
    const auto pieces = [&](const auto& hash) {
      std::vector<double> times;
      for (int run = 0; run < 5; ++run) {
        times.push_back(millisecondsOf([&] {
          for (int i = 0; i < 1024; ++i) check(hash(piece).size() == 64, "hex");
        }));
      }
      return median(times);
    };
    const double ownPieces = pieces([](auto p) { return bvl::sha256Hex(p); });
    const double systemPieces =
        pieces([](auto p) { return bvl::sha256HexBySystem(p); });
    std::printf(
        "sha256 of 64 MB in one buffer: program %.0f MB/s, system (CNG) %.0f "
        "MB/s%s\n",
        64 * 1000.0 / ownMs, 64 * 1000.0 / systemMs,
        bvl::sha256::hardwareAvailable() ? " (SHA extensions)" : "");
    std::printf(
        "sha256 of 64 MB in 64 KiB pieces: program %.0f MB/s, system (CNG) "
        "%.0f MB/s\n",
        64 * 1000.0 / ownPieces, 64 * 1000.0 / systemPieces);
  }

  // The first listing after start validates every backup in full; a
  // refresh reads again only the copies that changed. Each backup here
  // holds the eight timelines.
  (void)bvl::fs::removeTree(source + "\\backups");
  const std::string listRoot = root + "\\listed";
  freshTarget(listRoot);
  const bvl::InstallPlan plan =
      must(bvl::BuildInstallPlan(source, listRoot, "gold2"), "plan");
  int made = 0;
  for (const int count : {10, 100}) {
    const int fresh = count - made;
    while (made < count) {
      must(bvl::TakeBackup(source, plan.DataRoot, bvl::PlannedRels("gold2"),
                           bvl::kBackupKindBeforeInstall),
           "backup");
      ++made;
    }
    const auto listing = [&] {
      const auto listed = must(bvl::ListValidBackups(source), "listing");
      check(static_cast<int>(listed.size()) == count, "listed count");
    };
    const double first = millisecondsOf(listing);
    std::vector<double> times;
    for (int run = 0; run < std::max(3, runs); ++run) {
      times.push_back(millisecondsOf(listing));
    }
    const double refresh = median(times);
    std::printf(
        "listing %3d backups: first %.1f ms (%.2f ms per new backup), "
        "refresh %.1f ms (%.3f ms per backup)\n",
        count, first, first / fresh, refresh, refresh / count);
  }

  const std::string peakRoot = root + "\\peak";
  freshTarget(peakRoot);
  runSelf("--peak \"" + source + "\" \"" + peakRoot + "\"");
  (void)bvl::fs::removeTree(root);
  return 0;
}
