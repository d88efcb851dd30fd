// A write stopped between its two renames leaves a planned file missing and
// its previous content beside it under the set-aside name; one stopped
// earlier leaves a temporary file beside it. With two planned files (a class
// timeline another mod changed, and a colour asset) in every combination of
// the file present or missing, a set-aside sibling that is a file, a folder
// or nothing, and a temporary sibling or none, an install and a restore must
// take the set-aside file as the file when the file is missing, record in
// their backup exactly what they took, leave no sibling of their own behind,
// and give that content back when the backup is restored. A folder at the
// set-aside name is neither content nor theirs to remove: where it stands
// in the way, an operation fails, names the file and changes nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "main_windows/install_worker.h"
#include "main_windows/restore_worker.h"
#include "tests/support/temp_folder.h"
#include "tests/support/timeline_generator.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using test::TempFolder;

enum class Aside { File, Folder, None };

struct PlannedFile {
  const char* name;
  std::string rel;
  std::string current;   // the file's content when present
  std::string setAside;  // the set-aside file's content
};

struct Row {
  bool present;
  Aside aside;
  bool temp;
};

std::string describe(const Row& row) {
  static constexpr const char* kAside[] = {"file", "folder", "none"};
  return std::string(row.present ? "present" : "missing") + ", set-aside " +
         kAside[static_cast<int>(row.aside)] + ", temporary " +
         (row.temp ? "yes" : "no");
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (bool present : {true, false}) {
    for (Aside aside : {Aside::File, Aside::Folder, Aside::None}) {
      for (bool temp : {true, false}) rows.push_back({present, aside, temp});
    }
  }
  return rows;
}

std::string message(const opResult& result) {
  return result.Err ? result.Err->message() : "success";
}

class InterruptedWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto written = writeDemoSourcePackage(exeDir());
    ASSERT_TRUE(written) << written.error().message();
    auto state = ValidateSource(exeDir());
    ASSERT_TRUE(state) << state.error().message();
    source_ = *state;
  }

  std::string exeDir() const { return tmp_.path("exe"); }
  std::string modDir() const { return tmp_.path("mods\\Other"); }
  std::string dataRoot() const {
    return tmp_.path("mods\\Other\\Other.mpq\\data");
  }
  std::string dest(const PlannedFile& s) const {
    return dataRoot() + "\\" + s.rel;
  }
  std::string aside(const PlannedFile& s) const {
    return dest(s) + std::string(kOldSuffix);
  }
  std::string temp(const PlannedFile& s) const {
    return dest(s) + std::string(kTempSuffix);
  }

  // A target holding only the files (contents; none: missing) and a file no
  // install touches, and no backups but keep.
  void freshTarget(const std::vector<std::optional<std::string>>& contents,
                   const std::string& keep = {}) {
    ASSERT_TRUE(fs::removeTree(tmp_.path("mods")));
    if (auto listed = fs::listDirectory(exeDir() + "\\backups")) {
      for (const fs::DirEntry& entry : *listed) {
        const std::string folder = exeDir() + "\\backups\\" + entry.name;
        if (folder != keep) {
          ASSERT_TRUE(fs::removeTree(folder));
        }
      }
    }
    tmp_.put("mods\\Other\\Other.mpq\\data\\hd\\global\\other.txt", "other");
    for (std::size_t i = 0; i < contents.size(); ++i) {
      if (contents[i]) {
        tmp_.put("mods\\Other\\Other.mpq\\data\\" + files_[i].rel,
                 *contents[i]);
      }
    }
  }

  // Lays out the row's siblings beside a file that holds present when it is
  // there. The set-aside folder holds a file of its own.
  void arrange(const PlannedFile& s, const Row& row,
               const std::string& present) {
    ASSERT_TRUE(fs::createDirectories(parentPath(dest(s))));
    if (row.present) {
      ASSERT_TRUE(fs::writeFile(dest(s), present));
    } else if (fs::linkStatus(dest(s))) {
      ASSERT_TRUE(fs::remove(dest(s)));
    }
    if (row.aside == Aside::File) {
      ASSERT_TRUE(fs::writeFile(aside(s), s.setAside));
    } else if (row.aside == Aside::Folder) {
      ASSERT_TRUE(fs::createDirectories(aside(s)));
      ASSERT_TRUE(fs::writeFile(aside(s) + "\\inside.txt", "someone's"));
    }
    if (row.temp) {
      ASSERT_TRUE(fs::writeFile(temp(s), "half of a write that never ended"));
    }
  }

  // What an operation must take the file to hold in this row.
  static std::optional<std::string> seenIn(const PlannedFile& s, const Row& row,
                                           const std::string& present) {
    if (row.present) return present;
    if (row.aside == Aside::File) return s.setAside;
    return std::nullopt;
  }

  // What an install writes at each file when it finds seen there.
  std::vector<std::string> plannedFrom(
      const std::vector<std::optional<std::string>>& seen) const {
    const std::string root = tmp_.path("reference\\data");
    EXPECT_TRUE(fs::removeTree(root));
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i]) tmp_.put("reference\\data\\" + files_[i].rel, *seen[i]);
    }
    std::vector<std::string> data(files_.size());
    auto plan = BuildInstallPlan(exeDir(), root, "gold2");
    EXPECT_TRUE(plan) << plan.error().message();
    for (const WriteOp& op : plan ? plan->Writes : std::vector<WriteOp>{}) {
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (op.Rel == files_[i].rel) data[i] = op.Data;
      }
    }
    return data;
  }

  opResult install() {
    std::optional<opResult> stored;
    installWorker({exeDir(), modDir(), false, "gold2", source_},
                  {[](const std::string&) { return true; },
                   [&](opResult result) { stored = std::move(result); }});
    EXPECT_TRUE(stored);
    return stored.value_or(opResult{});
  }

  opResult restore(const std::string& backup) {
    std::optional<opResult> stored;
    restoreWorker({exeDir(), modDir(), backup},
                  [&](opResult result) { stored = std::move(result); });
    EXPECT_TRUE(stored);
    return stored.value_or(opResult{});
  }

  std::string newestBackup() const {
    auto listed = ListValidBackups(exeDir());
    return listed && !listed->empty() ? listed->front() : std::string();
  }

  // The backup records the file as seen.
  void expectRecorded(const std::string& backup, const PlannedFile& s,
                      const std::optional<std::string>& seen) const {
    auto manifest = LoadAndValidateBackup(backup);
    ASSERT_TRUE(manifest) << manifest.error().message();
    std::string key = s.rel;
    std::ranges::replace(key, '\\', '/');
    for (const BackupEntry& entry : manifest->Entries) {
      if (entry.RelativePath != key) continue;
      EXPECT_EQ(entry.Existed, seen.has_value()) << s.name << " backup entry";
      if (seen) {
        EXPECT_EQ(entry.SHA256, sha256Hex(*seen)) << s.name << " backup entry";
      }
      return;
    }
    ADD_FAILURE() << "no backup entry for " << key;
  }

  // The file holds content (none: missing), no temporary or set-aside file
  // of the operation is beside it, and a set-aside folder is untouched.
  void expectFile(const PlannedFile& s, const Row& row,
                  const std::optional<std::string>& content,
                  const std::string& when) const {
    const auto found = tmp_.content("mods\\Other\\Other.mpq\\data\\" + s.rel);
    EXPECT_EQ(found.has_value(), content.has_value()) << s.name << " " << when;
    if (found && content) {
      EXPECT_TRUE(*found == *content) << s.name << " " << when;
    }
    EXPECT_FALSE(fs::linkStatus(temp(s)))
        << s.name << " " << when << ": temporary file left";
    if (row.aside == Aside::Folder) {
      EXPECT_EQ(tmp_.content("mods\\Other\\Other.mpq\\data\\" + s.rel +
                             std::string(kOldSuffix) + "\\inside.txt"),
                "someone's")
          << s.name << " " << when << ": the set-aside folder was touched";
    } else {
      EXPECT_FALSE(fs::linkStatus(aside(s)))
          << s.name << " " << when << ": set-aside file left";
    }
  }

  // Whether the operation succeeded. Only a set-aside folder, which is
  // someone else's and stays, may stop one, where it stands in the way of
  // replacing or removing the file; the failure must then name a file and
  // leave both as they were before it.
  bool succeeded(const opResult& result, const Row& row, const char* what,
                 const std::vector<std::optional<std::string>>& before) const {
    if (row.aside == Aside::Folder) {
      std::printf("%s, %s: %s\n", what, describe(row).c_str(),
                  message(result).c_str());
    }
    if (!result.Err) return true;
    EXPECT_TRUE(row.aside == Aside::Folder)
        << what << " failed: " << message(result);
    EXPECT_TRUE(message(result).find(files_[0].rel) != std::string::npos ||
                message(result).find(files_[1].rel) != std::string::npos)
        << "the failure names neither file: " << message(result);
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto found =
          tmp_.content("mods\\Other\\Other.mpq\\data\\" + files_[i].rel);
      EXPECT_EQ(found, before[i]) << files_[i].name << " changed by a failure";
      if (row.aside == Aside::Folder) {
        EXPECT_TRUE(fs::linkStatus(aside(files_[i]) + "\\inside.txt"));
      }
    }
    return false;
  }

  // The two planned files looked at, each in the same state in one row.
  const std::vector<PlannedFile> files_ = {
      {"timeline",
       "hd\\character\\player\\amazon\\animation\\combined.timelines",
       testgen::generateRealisticTimeline(11, 4096).text,
       testgen::generateRealisticTimeline(12, 4096).text},
      {"asset", "hd\\vfx\\colorlight\\color_light.texture",
       "the colour texture another mod put there",
       "the colour texture before the interrupted write"},
  };
  TempFolder tmp_{"bvl_interrupted_write_test"};
  SourceState source_;
};

TEST_F(InterruptedWriteTest, AnInstallTakesASetAsideFileAsTheFile) {
  for (const Row& row : allRows()) {
    SCOPED_TRACE("install, " + describe(row));
    freshTarget({});
    std::vector<std::optional<std::string>> seen;
    for (const PlannedFile& s : files_) {
      arrange(s, row, s.current);
      seen.push_back(seenIn(s, row, s.current));
    }
    if (HasFatalFailure()) return;

    const opResult installed = install();
    if (!succeeded(installed, row, "install", seen)) continue;
    const std::vector<std::string> planned = plannedFrom(seen);
    std::vector<std::optional<std::string>> written;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      expectFile(files_[i], row, planned[i], "after the install");
      expectRecorded(installed.BackupPath, files_[i], seen[i]);
      written.push_back(planned[i]);
    }
    const opResult restored = restore(installed.BackupPath);
    if (!succeeded(restored, row, "restoring its backup", written)) continue;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      expectFile(files_[i], row, seen[i], "after restoring its backup");
    }
  }
}

TEST_F(InterruptedWriteTest, ARestoreTakesASetAsideFileAsTheFile) {
  // Restored in every row: the backup of an install onto the two files.
  freshTarget({files_[0].current, files_[1].current});
  const opResult installed = install();
  ASSERT_FALSE(installed.Err) << message(installed);
  std::vector<std::string> written;
  for (const PlannedFile& s : files_) {
    const auto bytes = tmp_.content("mods\\Other\\Other.mpq\\data\\" + s.rel);
    ASSERT_TRUE(bytes);
    written.push_back(*bytes);
  }

  for (const Row& row : allRows()) {
    SCOPED_TRACE("restore, " + describe(row));
    freshTarget({}, installed.BackupPath);
    std::vector<std::optional<std::string>> seen;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      arrange(files_[i], row, written[i]);
      seen.push_back(seenIn(files_[i], row, written[i]));
    }
    if (HasFatalFailure()) return;

    const opResult restored = restore(installed.BackupPath);
    if (!succeeded(restored, row, "restore", seen)) continue;
    const std::string safety = newestBackup();
    ASSERT_TRUE(safety.ends_with(kBackupKindBeforeRestore)) << safety;
    std::vector<std::optional<std::string>> put;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      expectFile(files_[i], row, files_[i].current, "after the restore");
      expectRecorded(safety, files_[i], seen[i]);
      put.push_back(files_[i].current);
    }
    const opResult back = restore(safety);
    if (!succeeded(back, row, "restoring the safety backup", put)) continue;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      expectFile(files_[i], row, seen[i], "after restoring the safety backup");
    }
  }
}

}  // namespace
}  // namespace bvl
