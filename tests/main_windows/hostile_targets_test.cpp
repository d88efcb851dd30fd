// The whole install and restore against hostile targets and packages: links,
// files held open, read-only and full disks, long and unusual names. Every
// case must end in its written error or a sound one, write nothing outside
// the data root, the backups folder and the failure logs, and lose nothing.
// docs/hostile-targets.md sums the cases up.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/handle_win32.h"
#include "core/install_plan.h"
#include "core/ops/disk_space.h"
#include "core/source_check.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "main_windows/install_worker.h"
#include "main_windows/restore_worker.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using fs::faults::Op;
using test::TempFolder;

constexpr std::string_view kHostFileLink =
    "Wine shows a host link to a file as the file itself and cannot make a "
    "Windows link";

const std::vector<std::string>& kPlannedFiles = test::kGold2PlannedFiles;
const std::string kGold2 = "hd\\vfx\\colorlight\\gold2.texture";

bool under(std::string_view path, std::string_view area) {
  return path == area || (path.starts_with(area) && path.size() > area.size() &&
                          path[area.size()] == '\\');
}

// Everything below a folder, links not followed: relative path -> "<dir>",
// "<link>", or a file's size and last-write time, which also change when the
// same bytes are written again.
using Tree = std::map<std::string, std::string>;

void walk(const std::string& root, const std::string& relative, Tree& tree) {
  const std::string folder = relative.empty() ? root : root + "\\" + relative;
  auto entries = fs::listDirectory(folder);
  if (!entries) {
    tree[relative + "\\<unlistable>"] = entries.error().message();
    return;
  }
  for (const fs::DirEntry& entry : *entries) {
    const std::string child =
        relative.empty() ? entry.name : relative + "\\" + entry.name;
    if (entry.kind == fs::FileKind::Directory) {
      tree[child] = "<dir>";
      walk(root, child, tree);
    } else if (entry.kind == fs::FileKind::Regular) {
      WIN32_FILE_ATTRIBUTE_DATA data{};
      GetFileAttributesExW(toWide("\\\\?\\" + root + "\\" + child).c_str(),
                           GetFileExInfoStandard, &data);
      tree[child] = std::to_string(data.nFileSizeLow) + " bytes at " +
                    std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" +
                    std::to_string(data.ftLastWriteTime.dwLowDateTime);
    } else {
      tree[child] = entry.kind == fs::FileKind::Symlink ? "<link>" : "<other>";
    }
  }
}

// The planned files below a data root: Rel -> SHA-256, or "<missing>".
using Planned = std::map<std::string, std::string>;

// Another program's open handle on a file. Sharing is decided per handle, so
// a handle of this process stands in for one of another.
class Holder {
 public:
  Holder(const std::string& path, DWORD access, DWORD share) {
    const HANDLE handle =
        CreateFileW(toWide(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
    if (handle != INVALID_HANDLE_VALUE) handle_.reset(handle);
  }

 private:
  UniqueHandle handle_;
};

Error diskFull() {
  return fs::systemError("write", "planned", ERROR_DISK_FULL);
}

// The demo package is generated once; each scene writes its own copy.
void writePackage(const std::string& folder) {
  static const auto package = demoSourcePackage();
  ASSERT_TRUE(package) << package.error().message();
  auto written = writePackageFiles(folder, *package);
  ASSERT_TRUE(written) << written.error().message();
}

std::string message(const opResult& result) {
  return result.Err ? result.Err->message() : "<no error> " + result.Text;
}

// A temporary folder with the tool's folder (the demo source package where
// the exe would be), a game mods folder holding an existing mod as players
// have it, and a folder "outside" that links may point into.
class Scene {
 public:
  explicit Scene(std::string exeRel = "exe", std::string modRel = "mods\\Other")
      : exeRel_(std::move(exeRel)), modRel_(std::move(modRel)) {
    fs::faults::reset();
    writePackage(exeDir());
    auto state = ValidateSource(exeDir());
    EXPECT_TRUE(state) << state.error().message();
    if (state) source_ = *state;
    layMod(dataRel());
    tmp_.put("outside\\keep.txt", "not the installer's");
  }
  ~Scene() { fs::faults::reset(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Two class timelines, an older texture and files that belong to the mod
  // alone, which the install must never touch.
  void layMod(const std::string& data) {
    tmp_.put(data + "\\" + classTimelineRel("amazon"),
             demoVanillaTimeline("amazon"));
    tmp_.put(data + "\\" + classTimelineRel("sorceress"),
             demoVanillaTimeline("sorceress"));
    tmp_.put(data + "\\" + kGold2, "an older gold2 texture");
    tmp_.put(data + "\\hd\\other_mod.txt", "another mod's file");
    tmp_.put(data.substr(0, data.rfind('\\')) + "\\modinfo.json",
             "{\"name\":\"Other\"}");
  }

  TempFolder& tmp() { return tmp_; }
  std::string path(std::string_view relative) const {
    return tmp_.path(relative);
  }
  const std::string& exeRel() const { return exeRel_; }
  std::string exeDir() const { return tmp_.path(exeRel_); }
  std::string modDir() const { return tmp_.path(modRel_); }
  std::string dataRel() const {
    return modRel_ + "\\" + modRel_.substr(modRel_.rfind('\\') + 1) +
           ".mpq\\data";
  }

  // A host link at rel to the folder to, the folders around it made first;
  // why not, when no link can be made here.
  std::optional<std::string> link(const std::string& rel,
                                  const std::string& to) {
    const std::string at = tmp_.path(rel);
    EXPECT_TRUE(fs::createDirectories(at.substr(0, at.rfind('\\'))));
    EXPECT_TRUE(fs::createDirectories(to));
    return tmp_.makeSymlink(at, to);
  }

  // Holds a file open as another program would, until released.
  void hold(const std::string& rel, DWORD access, DWORD share) {
    holders_.push_back(std::make_unique<Holder>(tmp_.path(rel), access, share));
  }
  void releaseHolds() { holders_.clear(); }

  Tree tree() const {
    Tree result;
    walk(tmp_.root(), "", result);
    return result;
  }

  Planned planned(const std::string& data) const {
    Planned files;
    for (const std::string& rel : kPlannedFiles) {
      const std::string file = path(data + "\\" + rel);
      const auto status = fs::linkStatus(file);
      auto hash = status && status->kind == fs::FileKind::Regular
                      ? hashFile(file)
                      : Result<FileHash>(std::unexpected(Error("")));
      files[rel] = hash ? hash->digest : status ? "<unreadable>" : "<missing>";
    }
    return files;
  }

  // The changes between two trees outside the given areas, the backups
  // folder and the failure logs. A new folder above an area is the way to
  // it and counts as inside.
  std::vector<std::string> strayChanges(const Tree& before, const Tree& after,
                                        std::vector<std::string> areas) const {
    areas.push_back(exeRel_ + "\\backups");
    const auto allowed = [&](const std::string& path, bool newFolder) {
      if (path.starts_with(exeRel_ + "\\") &&
          path.find('\\', exeRel_.size() + 1) == std::string::npos &&
          (path.ends_with("_INSTALL_FAILED.log") ||
           path.ends_with("_RESTORE_FAILED.log"))) {
        return true;
      }
      for (const std::string& area : areas) {
        if (under(path, area) || (newFolder && under(area, path))) return true;
      }
      return false;
    };
    std::vector<std::string> stray;
    for (const auto& [path, state] : after) {
      const auto old = before.find(path);
      if (old != before.end() && old->second == state) continue;
      if (!allowed(path, old == before.end() && state == "<dir>")) {
        stray.push_back(path + " " + state);
      }
    }
    for (const auto& [path, state] : before) {
      if (!after.contains(path) && !allowed(path, false)) {
        stray.push_back(path + " removed");
      }
    }
    return stray;
  }

  // The planned files of a data root and their temporary siblings.
  static std::vector<std::string> writable(const std::string& data) {
    std::vector<std::string> areas;
    for (const std::string& rel : kPlannedFiles) {
      areas.push_back(data + "\\" + rel);
      areas.push_back(data + "\\" + rel + ".bvl_installer_tmp");
      areas.push_back(data + "\\" + rel + ".bvl_installer_old");
    }
    return areas;
  }

  InstallWork work(std::string target, bool firstInstall = false) const {
    return {exeDir(), std::move(target), firstInstall, "gold2", source_};
  }

  // Runs the install; meanwhile runs while the confirmation is asked, after
  // the plan and the first snapshot, before anything is written.
  opResult install(const InstallWork& w,
                   const std::function<void()>& meanwhile = {}) {
    std::optional<opResult> stored;
    installWorker(w, {[&](const std::string&) {
                        if (meanwhile) meanwhile();
                        return true;
                      },
                      [&](opResult result) { stored = std::move(result); }});
    writes_ = fs::faults::calls(Op::Write);
    fs::faults::reset();
    EXPECT_TRUE(stored);
    return stored.value_or(opResult{});
  }
  opResult install(const std::string& target, bool firstInstall = false) {
    return install(work(target, firstInstall));
  }

  // Runs the restore; before runs first, so it may plan failures.
  opResult restore(const std::string& target, const std::string& backup,
                   const std::function<void()>& before = {}) {
    if (before) before();
    opResult stored;
    restoreWorker({exeDir(), target, backup},
                  [&](opResult result) { stored = std::move(result); });
    writes_ = fs::faults::calls(Op::Write);
    fs::faults::reset();
    return stored;
  }

  // Writes of the last install or restore since the seam's last reset.
  int writes() const { return writes_; }

  std::vector<std::string> listed() const {
    auto backups = ListValidBackups(exeDir());
    EXPECT_TRUE(backups) << backups.error().message();
    return backups.value_or(std::vector<std::string>{});
  }

 private:
  TempFolder tmp_{"bvl_hostile"};
  std::string exeRel_;
  std::string modRel_;
  SourceState source_;
  int writes_ = 0;
  std::vector<std::unique_ptr<Holder>> holders_;
};

// Installs into target, then restores the BeforeInstall backup through the
// same target text: both touch only the planned files of the data root
// whose real place is dataRel (and the backups), and every byte comes back.
void expectRoundTrip(Scene& scene, const std::string& target,
                     const std::string& dataRel) {
  const Tree before = scene.tree();
  const Planned kept = scene.planned(dataRel);
  const opResult installed = scene.install(target);
  ASSERT_FALSE(installed.Err) << message(installed);
  EXPECT_EQ(scene.strayChanges(before, scene.tree(), Scene::writable(dataRel)),
            std::vector<std::string>{});
  for (const auto& [rel, digest] : scene.planned(dataRel)) {
    EXPECT_NE(digest, "<missing>") << rel;
  }
  const auto listed = scene.listed();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), installed.BackupPath);

  const opResult restored = scene.restore(target, installed.BackupPath);
  ASSERT_FALSE(restored.Err) << message(restored);
  EXPECT_EQ(scene.planned(dataRel), kept);
  EXPECT_EQ(scene.strayChanges(before, scene.tree(), Scene::writable(dataRel)),
            std::vector<std::string>{});
}

// --- Refused before anything is written --------------------------------------

TEST(HostileTargetsTest, RefusalsWriteNothingAnywhere) {
  struct Case {
    std::string name;
    // Arranges the scene; returns why the case cannot run here, if so.
    std::function<std::optional<std::string>(Scene&)> arrange;
    std::function<std::string(const Scene&)> target;
    std::function<std::string(const Scene&)> expected;  // a prefix
    bool sourceChanged = false;
    bool firstInstall = false;
  };
  const auto otherMod = [](const Scene& s) { return s.modDir(); };
  const auto text = [](std::string expected) {
    return [expected](const Scene&) { return expected; };
  };
  const std::string sourceChanged =
      "검사 후 설치 원본이 변경되었습니다. 다시 [검사]하세요";
  const std::vector<Case> cases = {
      {"a folder link at a class timeline",
       [](Scene& s) {
         return s.link(s.dataRel() + "\\" + classTimelineRel("druid"),
                       s.path("outside\\dir"));
       },
       otherMod, text("target 파일 형태 충돌: " + classTimelineRel("druid"))},
      {"a folder link at an asset",
       [](Scene& s) {
         return s.link(
             s.dataRel() + "\\hd\\vfx\\colorlight\\color_light.texture",
             s.path("outside\\dir"));
       },
       otherMod,
       text("target 형태 충돌: hd\\vfx\\colorlight\\color_light.texture")},
      {"the only .mpq folder is a link",
       [](Scene& s) {
         s.tmp().put("outside\\mpq\\data\\hd\\x.txt", "x");
         return s.link("mods\\Linked\\Other.mpq", s.path("outside\\mpq"));
       },
       [](const Scene& s) { return s.path("mods\\Linked"); },
       text("선택한 폴더에서 .mpq/data 구조를 찾을 수 없습니다")},
      {"hd\\vfx is a link to a folder elsewhere",
       [](Scene& s) {
         s.tmp().put("outside\\vfx\\colorlight\\gold2.texture", "elsewhere");
         EXPECT_TRUE(fs::removeTree(s.path(s.dataRel() + "\\hd\\vfx")));
         return s.link(s.dataRel() + "\\hd\\vfx", s.path("outside\\vfx"));
       },
       otherMod,
       text("target 형태 충돌: "
            "hd\\vfx\\colorlight\\drop_light_gold2.particles")},
      {"a class's animation folder is a link to a folder elsewhere",
       [](Scene& s) {
         s.tmp().put("outside\\anim\\combined.timelines",
                     demoVanillaTimeline("paladin"));
         return s.link(
             s.dataRel() + "\\hd\\character\\player\\paladin\\animation",
             s.path("outside\\anim"));
       },
       otherMod, text("target 형태 충돌: " + classTimelineRel("paladin"))},
      {"the data root is a link into the exe folder",
       [](Scene& s) {
         return s.link("mods\\Evil\\Evil.mpq\\data", s.exeDir() + "\\data");
       },
       [](const Scene& s) { return s.path("mods\\Evil"); },
       text("source와 target이 같은 경로 영역에 있습니다")},
      {"the mods folder of a first install is a link into the exe folder",
       [](Scene& s) {
         return s.link("mods\\Inside", s.exeDir() + "\\installer_sources");
       },
       [](const Scene& s) { return s.path("mods\\Inside"); },
       text("source와 target이 같은 경로 영역에 있습니다"), false, true},
      {"a class timeline held open exclusively",
       [](Scene& s) -> std::optional<std::string> {
         s.hold(s.dataRel() + "\\" + classTimelineRel("amazon"),
                GENERIC_READ | GENERIC_WRITE, 0);
         return std::nullopt;
       },
       otherMod,
       [](const Scene& s) {
         return "open " +
                s.path(s.dataRel() + "\\" + classTimelineRel("amazon"));
       }},
      {"an asset held open exclusively",
       [](Scene& s) -> std::optional<std::string> {
         s.hold(s.dataRel() + "\\" + kGold2, GENERIC_READ | GENERIC_WRITE, 0);
         return std::nullopt;
       },
       otherMod,
       [](const Scene& s) {
         return "open " + s.path(s.dataRel() + "\\" + kGold2);
       }},
      {"a source file held open exclusively after the check",
       [](Scene& s) -> std::optional<std::string> {
         s.hold(s.exeRel() + "\\modinfo.json", GENERIC_READ | GENERIC_WRITE, 0);
         return std::nullopt;
       },
       otherMod, text(sourceChanged), true},
      {"a source file replaced by a folder link after the check",
       [](Scene& s) {
         EXPECT_TRUE(fs::remove(s.exeDir() + "\\modinfo.json"));
         return s.link(s.exeRel() + "\\modinfo.json", s.path("outside\\dir"));
       },
       otherMod, text(sourceChanged), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (auto why = c.arrange(scene)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << *why << "\n";
      continue;
    }
    const Tree before = scene.tree();
    const opResult result = scene.install(c.target(scene), c.firstInstall);
    EXPECT_TRUE(message(result).starts_with(c.expected(scene)))
        << message(result);
    EXPECT_EQ(result.SourceChanged, c.sourceChanged);
    EXPECT_EQ(scene.strayChanges(before, scene.tree(), {}),
              std::vector<std::string>{});
    EXPECT_TRUE(scene.listed().empty());
  }
}

TEST(HostileTargetsTest, ARestoreRefusesLinksThatAppearedSinceTheBackup) {
  struct Case {
    std::string name;
    std::function<std::optional<std::string>(Scene&)> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hd\\vfx became a link to a folder elsewhere",
       [](Scene& s) {
         EXPECT_TRUE(fs::removeTree(s.path(s.dataRel() + "\\hd\\vfx")));
         s.tmp().put("outside\\vfx\\colorlight\\gold2.texture", "elsewhere");
         return s.link(s.dataRel() + "\\hd\\vfx", s.path("outside\\vfx"));
       },
       "backup 대상 형태 충돌: hd/vfx/colorlight/drop_light_gold2.particles"},
      {"a planned file became a folder link",
       [](Scene& s) {
         EXPECT_TRUE(fs::remove(s.path(s.dataRel() + "\\" + kGold2)));
         return s.link(s.dataRel() + "\\" + kGold2, s.path("outside\\dir"));
       },
       "backup 대상 형태 충돌: hd/vfx/colorlight/gold2.texture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    const opResult installed = scene.install(scene.modDir());
    ASSERT_FALSE(installed.Err) << message(installed);
    if (auto why = c.arrange(scene)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": " << *why << "\n";
      continue;
    }
    const Tree before = scene.tree();
    const opResult restored =
        scene.restore(scene.modDir(), installed.BackupPath);
    EXPECT_EQ(message(restored), c.expected);
    EXPECT_EQ(scene.strayChanges(before, scene.tree(), {}),
              std::vector<std::string>{});
    EXPECT_EQ(scene.listed(), std::vector<std::string>{installed.BackupPath});
  }
}

TEST(HostileTargetsTest, FileLinksAtPlannedPathsAreRefused) {
  Scene scene;
  const std::string druid =
      scene.path(scene.dataRel() + "\\" + classTimelineRel("druid"));
  ASSERT_TRUE(fs::createDirectories(druid.substr(0, druid.rfind('\\'))));
  scene.tmp().put("outside\\file.timelines", demoVanillaTimeline("druid"));
  if (auto why = scene.tmp().makeSymlink(
          druid, scene.path("outside\\file.timelines"))) {
    GTEST_SKIP() << *why;
  }
  auto seen = fs::linkStatus(druid);
  ASSERT_TRUE(seen);
  if (seen->kind == fs::FileKind::Regular) GTEST_SKIP() << kHostFileLink;
  const Tree before = scene.tree();
  const opResult result = scene.install(scene.modDir());
  EXPECT_EQ(message(result),
            "target 파일 형태 충돌: " + classTimelineRel("druid"));
  EXPECT_EQ(scene.strayChanges(before, scene.tree(), {}),
            std::vector<std::string>{});
}

// --- Links the resolution follows --------------------------------------------

TEST(HostileTargetsTest, LinksAtAndAboveTheDataRootLeadToWhereTheyPoint) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // the link's path, and where it points: the real data root's parent
      {"mods\\Linked\\Linked.mpq", "outside\\RealMpq"},
      {"mods\\Linked\\Linked.mpq\\data", "outside\\RealData"},
  };
  for (const auto& [at, to] : cases) {
    SCOPED_TRACE(at);
    Scene scene;
    const std::string real = at.ends_with("data") ? to : to + "\\data";
    scene.layMod(real);
    if (auto why = scene.link(at, scene.path(to))) GTEST_SKIP() << *why;
    expectRoundTrip(scene, scene.path("mods\\Linked"), real);
  }
}

TEST(HostileTargetsTest,
     ABackupsFolderThatIsALinkKeepsTheBackupsWhereItPoints) {
  Scene scene;
  if (auto why = scene.link(scene.exeRel() + "\\backups",
                            scene.path("outside\\backups"))) {
    GTEST_SKIP() << *why;
  }
  const Tree before = scene.tree();
  const Planned kept = scene.planned(scene.dataRel());
  const opResult installed = scene.install(scene.modDir());
  ASSERT_FALSE(installed.Err) << message(installed);
  std::vector<std::string> areas = Scene::writable(scene.dataRel());
  areas.push_back("outside\\backups");
  EXPECT_EQ(scene.strayChanges(before, scene.tree(), areas),
            std::vector<std::string>{});
  EXPECT_TRUE(scene.tmp().content(
      "outside\\backups\\" +
      installed.BackupPath.substr(installed.BackupPath.rfind('\\') + 1) +
      "\\BACKUP_COMPLETE.txt"));
  EXPECT_EQ(scene.listed(), std::vector<std::string>{installed.BackupPath});
  const opResult restored = scene.restore(scene.modDir(), installed.BackupPath);
  ASSERT_FALSE(restored.Err) << message(restored);
  EXPECT_EQ(scene.planned(scene.dataRel()), kept);
}

// --- Files held open, read-only and full disks -------------------------------

TEST(HostileTargetsTest, APlannedFileHeldOpenStopsTheWritesAndLosesNothing) {
  for (const DWORD share :
       {DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}, DWORD{FILE_SHARE_READ}}) {
    SCOPED_TRACE(share == FILE_SHARE_READ
                     ? "held without write or delete sharing"
                     : "held without delete sharing");
    Scene scene;
    const Tree before = scene.tree();
    const Planned kept = scene.planned(scene.dataRel());
    scene.hold(scene.dataRel() + "\\" + kGold2, GENERIC_READ, share);
    const opResult result = scene.install(scene.modDir());
    scene.releaseHolds();
    // The last write cannot set the held file aside; the rollback puts the
    // ten others back and leaves the held one, which was never changed.
    EXPECT_TRUE(message(result).starts_with(kGold2 + " 쓰기 실패: rename "))
        << message(result);
    EXPECT_EQ(result.Rollback, "자동 롤백 완료");
    EXPECT_EQ(scene.planned(scene.dataRel()), kept);
    EXPECT_EQ(scene.strayChanges(before, scene.tree(),
                                 Scene::writable(scene.dataRel())),
              std::vector<std::string>{});
    EXPECT_FALSE(scene.tmp().content(scene.dataRel() + "\\" + kGold2 +
                                     ".bvl_installer_tmp"));

    // Once the file is free again the install goes through.
    expectRoundTrip(scene, scene.modDir(), scene.dataRel());
    EXPECT_FALSE(scene.tmp().content(scene.dataRel() + "\\" + kGold2 +
                                     ".bvl_installer_tmp"));
  }
}

TEST(HostileTargetsTest, AReadOnlyDataRoot) {
  {
    SCOPED_TRACE("the read-only attribute on every file and folder");
    Scene scene;
    const std::string data = scene.path(scene.dataRel());
    Tree entries;
    walk(data, "", entries);
    for (const auto& [rel, state] : entries) {
      ASSERT_TRUE(SetFileAttributesW(toWide(data + "\\" + rel).c_str(),
                                     FILE_ATTRIBUTE_READONLY));
    }
    ASSERT_TRUE(
        SetFileAttributesW(toWide(data).c_str(), FILE_ATTRIBUTE_READONLY));
    // The attribute guards a file's bytes, not its replacement.
    expectRoundTrip(scene, scene.modDir(), scene.dataRel());
  }
  {
    SCOPED_TRACE("a volume that refuses every new file in the data root");
    Scene scene;
    const Tree before = scene.tree();
    const Planned kept = scene.planned(scene.dataRel());
    // The backup creates its marker, a copy of each of the three planned
    // files that exist, the manifest and the completion marker; the next
    // create is the first write's temporary file. Nothing was written, so
    // the rollback has nothing to create.
    const Error refused =
        fs::systemError("open", "the data root", ERROR_WRITE_PROTECT);
    const opResult result = scene.install(scene.work(scene.modDir()), [&] {
      fs::faults::reset();
      fs::faults::failAt(Op::Create, 7, refused);
      fs::faults::failAt(Op::Create, 8, refused);
    });
    EXPECT_EQ(message(result),
              classTimelineRel("amazon") + " 쓰기 실패: " + refused.message());
    EXPECT_EQ(result.Rollback, "자동 롤백 완료");
    EXPECT_EQ(scene.planned(scene.dataRel()), kept);
    EXPECT_EQ(scene.strayChanges(before, scene.tree(),
                                 Scene::writable(scene.dataRel())),
              std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a mods folder that refuses a new mod folder");
    Scene scene;
    const Tree before = scene.tree();
    const Error refused =
        fs::systemError("mkdir", "the mods folder", ERROR_ACCESS_DENIED);
    const opResult result = scene.install(
        scene.work(scene.path("mods"), true),
        [&] { fs::faults::failAt(Op::CreateDirectories, 1, refused); });
    EXPECT_EQ(message(result), refused.message());
    EXPECT_EQ(scene.strayChanges(before, scene.tree(), {}),
              std::vector<std::string>{});
  }
}

// Every write of an install after the confirmation, one at a time, fails as
// on a full disk: the install ends in that error (or succeeds where the
// write was not needed), the target keeps or regains every byte, and nothing
// lands anywhere else.
TEST(HostileTargetsTest, AFullDiskAtAnyWriteOfAnInstallLosesNothing) {
  Scene scene;
  const std::string data = scene.dataRel();
  const Tree before = scene.tree();
  const Planned kept = scene.planned(data);
  const auto countFromHere = [] { fs::faults::reset(); };
  const opResult counted =
      scene.install(scene.work(scene.modDir()), countFromHere);
  ASSERT_FALSE(counted.Err) << message(counted);
  const int writes = scene.writes();
  ASSERT_FALSE(scene.restore(scene.modDir(), counted.BackupPath).Err);

  int failed = 0;
  for (int nth = 1; nth <= writes; ++nth) {
    SCOPED_TRACE(::testing::Message() << "write " << nth << " of " << writes);
    const opResult result = scene.install(scene.work(scene.modDir()), [&] {
      fs::faults::reset();
      fs::faults::failAt(Op::Write, nth, diskFull());
    });
    if (result.Err) {
      ++failed;
      EXPECT_TRUE(message(result).ends_with(diskFull().message()))
          << message(result);
      EXPECT_TRUE(result.Rollback.empty() ||
                  result.Rollback == "자동 롤백 완료")
          << result.Rollback;
    } else {
      ASSERT_FALSE(scene.restore(scene.modDir(), result.BackupPath).Err);
    }
    EXPECT_EQ(scene.planned(data), kept);
    EXPECT_EQ(scene.strayChanges(before, scene.tree(), Scene::writable(data)),
              std::vector<std::string>{});
  }
  // Only the write of the backup's in-progress marker may fail unnoticed.
  EXPECT_EQ(failed, writes - 1);
}

// The same at chosen points of a first install and of a restore, counted
// from the end: a first install's last writes are its backup's completion
// marker, the eleven planned files and modinfo.json.
TEST(HostileTargetsTest, AFullDiskDuringAFirstInstallOrARestoreLosesNothing) {
  Scene scene;
  const std::string newData = "mods\\Brisvel\\Brisvel.mpq\\data";
  const auto failAt = [](int nth) {
    return [nth] {
      fs::faults::reset();
      fs::faults::failAt(Op::Write, nth, diskFull());
    };
  };
  const Tree before = scene.tree();
  ASSERT_FALSE(scene
                   .install(scene.work(scene.path("mods"), true),
                            [] { fs::faults::reset(); })
                   .Err);
  const int writes = scene.writes();
  ASSERT_TRUE(fs::removeTree(scene.path("mods\\Brisvel")));
  const Planned nothing = scene.planned(newData);
  for (const int nth : {writes - 12, writes - 11, writes - 1, writes}) {
    SCOPED_TRACE(::testing::Message() << "first install, write " << nth);
    const opResult result =
        scene.install(scene.work(scene.path("mods"), true), failAt(nth));
    EXPECT_TRUE(message(result).ends_with(diskFull().message()))
        << message(result);
    // A failed write, and a failed backup (the completion marker) too,
    // take the new mod folder back: left, it would refuse the next first
    // install.
    EXPECT_FALSE(fs::linkStatus(scene.path("mods\\Brisvel")).has_value());
    EXPECT_EQ(scene.planned(newData), nothing);
    EXPECT_EQ(
        scene.strayChanges(before, scene.tree(), Scene::writable(newData)),
        std::vector<std::string>{});
  }

  const std::string data = scene.dataRel();
  const Planned kept = scene.planned(data);
  const opResult installed = scene.install(scene.modDir());
  ASSERT_FALSE(installed.Err) << message(installed);
  const Planned done = scene.planned(data);
  const Tree afterInstall = scene.tree();
  ASSERT_FALSE(scene
                   .restore(scene.modDir(), installed.BackupPath,
                            [] { fs::faults::reset(); })
                   .Err);
  const int restoreWrites = scene.writes();
  ASSERT_EQ(scene.planned(data), kept);
  ASSERT_FALSE(scene.install(scene.modDir()).Err);
  ASSERT_EQ(scene.planned(data), done);
  // The BeforeInstall backup holds three files that existed: the restore
  // writes them last and removes the eight others. The safety backup's
  // manifest comes just before its completion marker and those three.
  for (const int nth : {restoreWrites - 4, restoreWrites - 2, restoreWrites}) {
    SCOPED_TRACE(::testing::Message() << "restore, write " << nth);
    const opResult result =
        scene.restore(scene.modDir(), installed.BackupPath, failAt(nth));
    EXPECT_TRUE(message(result).ends_with(diskFull().message()))
        << message(result);
    EXPECT_EQ(scene.planned(data), done);
    EXPECT_EQ(
        scene.strayChanges(afterInstall, scene.tree(), Scene::writable(data)),
        std::vector<std::string>{});
  }
}

// --- Long and unusual names --------------------------------------------------

// The free-space check asks the volume of each path and refuses a small
// figure, whatever the path's length or characters.
void expectFreeSpaceChecked(const Scene& scene) {
  auto plan =
      BuildInstallPlan(scene.exeDir(), scene.path(scene.dataRel()), "gold2");
  ASSERT_TRUE(plan) << plan.error().message();
  TargetResolution target;
  target.DataRoot = scene.path(scene.dataRel());
  std::vector<std::string> asked;
  const auto tiny = [&](std::string_view root) -> Result<std::uint64_t> {
    asked.emplace_back(root);
    return std::uint64_t{1024 * 1024};
  };
  auto checked = checkDiskSpace(scene.exeDir(), *plan, target, tiny);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "target 볼륨 여유 공간이 부족합니다");
  EXPECT_EQ(asked, std::vector<std::string>{scene.path("").substr(0, 3)});
}

TEST(HostileTargetsTest, PathsLongerThan260Characters) {
  std::string deep = "mods";
  std::string exe = "exe";
  for (char c = 'a'; c < 'i'; ++c) {
    deep += "\\" + std::string(30, c);
    exe += "\\" + std::string(30, static_cast<char>(c + 10));
  }
  Scene scene(exe, deep + "\\LongMod");
  ASSERT_GT(scene.path(scene.dataRel()).size(), 260u);
  ASSERT_GT(scene.exeDir().size(), 260u);
  expectRoundTrip(scene, scene.modDir(), scene.dataRel());
  expectFreeSpaceChecked(scene);

  const opResult first = scene.install(scene.path(deep), true);
  ASSERT_FALSE(first.Err) << message(first);
  EXPECT_TRUE(scene.tmp().content(deep + "\\Brisvel\\Brisvel.mpq\\data\\" +
                                  classTimelineRel("necromancer")));
  EXPECT_EQ(scene.tmp().content(deep + "\\Brisvel\\Brisvel.mpq\\modinfo.json"),
            scene.tmp().content(exe + "\\modinfo.json"));
}

TEST(HostileTargetsTest, NamesOutsideTheBasicPlaneAndHangul) {
  Scene scene("도구 🚀 설치", "mods 🌈\\빛기둥 🌈 모드");
  expectRoundTrip(scene, scene.modDir(), scene.dataRel());
  expectFreeSpaceChecked(scene);
  const auto listed = scene.listed();
  ASSERT_EQ(listed.size(), 2u);
  auto manifest = LoadAndValidateBackup(listed.back());
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->DataRoot, scene.path(scene.dataRel()));

  const opResult first = scene.install(scene.path("mods 🌈"), true);
  ASSERT_FALSE(first.Err) << message(first);
  EXPECT_TRUE(
      scene.tmp().content("mods 🌈\\Brisvel\\Brisvel.mpq\\modinfo.json"));
}

// --- Hostile source packages -------------------------------------------------

TEST(HostileTargetsTest, ASourcePackageReadThroughALinkOrHeldByAReader) {
  Scene scene;
  const std::string colourLight = "installer_sources\\colorlight";
  writePackage(scene.path("outside\\package"));
  ASSERT_TRUE(fs::removeTree(scene.exeDir() + "\\" + colourLight));
  if (auto why = scene.link(scene.exeRel() + "\\" + colourLight,
                            scene.path("outside\\package\\" + colourLight))) {
    GTEST_SKIP() << *why;
  }
  // A reader that lets others read but neither write nor delete.
  scene.hold(scene.exeRel() + "\\" + colourLight +
                 "\\hd\\vfx\\colorlight\\gold2.texture",
             GENERIC_READ, FILE_SHARE_READ);
  expectRoundTrip(scene, scene.modDir(), scene.dataRel());
}

}  // namespace
}  // namespace bvl
