// The removal as a hostile machine meets it: crafted backups and timelines,
// other programs acting at exact points of a run, and a failure at every
// call of the file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/remove.h"
#include "core/path_rules.h"
#include "core/text/backup_manifest.h"
#include "core/text/package_layout.h"
#include "core/text/path_text.h"
#include "core/text/timeline_events.h"
#include "core/win_text.h"
#include "tests/support/file_tree.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

using fs::faults::kAllOps;
using fs::faults::Op;
using ops::OpOutcome;
using ops::OutcomeKind;
using test::Files;
using test::rawExists;
using test::tryPut;

const std::vector<std::string>& kPlanned = test::kGold2PlannedFiles;

// Overwrites a file in place with bytes of the same length and puts its
// last write time back, so that only a full read can tell.
void tamperKeepingIdentity(const std::string& path, std::string_view bytes) {
  const HANDLE file =
      CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  FILETIME created{}, accessed{}, written{};
  ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
  DWORD count = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                        &count, nullptr));
  EXPECT_TRUE(SetFileTime(file, &created, &accessed, &written));
  CloseHandle(file);
}

std::string withInserted(std::string text, std::string_view before,
                         std::string_view what) {
  const auto at = text.find(before);
  EXPECT_NE(at, std::string::npos) << before;
  if (at != std::string::npos) text.insert(at, what);
  return text;
}

using test::plantTree;
using test::sampledCalls;
using test::Tree;

Tree treeOf(const std::string& folder, const std::string& prefix = {}) {
  Tree tree;
  auto entries = fs::listDirectory(folder);
  if (!entries) return tree;
  for (const fs::DirEntry& entry : *entries) {
    const std::string rel = prefix + entry.name;
    const std::string path = folder + "\\" + entry.name;
    if (entry.kind == fs::FileKind::Directory) {
      tree[rel + "\\"] = std::nullopt;
      tree.merge(treeOf(path, rel + "\\"));
    } else {
      tree[rel] = fs::readFile(path).value_or("<unreadable>");
    }
  }
  return tree;
}

std::string kindName(Op op) {
  static const char* const names[] = {"Create",
                                      "OpenRead",
                                      "Write",
                                      "Read",
                                      "Flush",
                                      "Close",
                                      "Rename",
                                      "Remove",
                                      "Status",
                                      "List",
                                      "CreateDirectories",
                                      "Hash",
                                      "Copy"};
  return names[static_cast<int>(op)];
}

bool holdsPillarEvents(const std::optional<std::string>& text) {
  return text && text->find(pillarEventNamePrefix) != std::string::npos;
}

// The files whose bytes differ between two states, for short messages.
std::string differing(const Files& a, const Files& b) {
  std::string names;
  for (const auto& [rel, bytes] : a) {
    const auto other = b.find(rel);
    if (other == b.end() || other->second != bytes) names += rel + " ";
  }
  return names;
}

class RemovalAttackTest : public test::OpsFixture {
 protected:
  RemovalAttackTest() : OpsFixture("bvl_removal_attack") {}

  // A removal whose seam counts start right before it: arm plans faults
  // from there, atYes runs once the user has said yes.
  OpOutcome removeArmed(const std::string& target, bool firstInstall,
                        const std::function<void()>& arm = {},
                        const std::function<void()>& atYes = {},
                        bool answer = true) {
    std::optional<OpOutcome> stored;
    asked_.reset();
    fs::faults::reset();
    if (arm) arm();
    ops::RunRemove({exeDir(), target, firstInstall, source_},
                   {[&](const ops::RemoveQuestion& question) {
                      asked_ = question;
                      if (atYes) atYes();
                      return answer;
                    },
                    [&](OpOutcome outcome) {
                      for (Op op : kAllOps) counts_[op] = fs::faults::calls(op);
                      stored = std::move(outcome);
                    }});
    fs::faults::reset();
    EXPECT_TRUE(stored);
    return stored.value_or(OpOutcome{});
  }
  OpOutcome remove(const std::string& target, bool firstInstall = false) {
    return removeArmed(target, firstInstall);
  }

  // Everything a removal run leaves beside the exe but the backups named.
  void forgetRunsSince(const std::set<std::string>& keep) {
    auto entries = fs::listDirectory(exeDir() + "\\backups");
    if (entries) {
      for (const fs::DirEntry& entry : *entries) {
        if (!keep.contains(entry.name)) {
          ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups\\" + entry.name));
        }
      }
    }
    auto top = fs::listDirectory(exeDir());
    if (!top) return;
    for (const fs::DirEntry& entry : *top) {
      if (entry.name.ends_with(".log")) {
        ASSERT_TRUE(fs::remove(exeDir() + "\\" + entry.name));
      }
    }
  }
  std::set<std::string> backupNames() const {
    std::set<std::string> names;
    auto entries = fs::listDirectory(exeDir() + "\\backups");
    if (entries) {
      for (const fs::DirEntry& entry : *entries) names.insert(entry.name);
    }
    return names;
  }

  // A copy of a backup under a name that lists first, its manifest changed
  // by edit and the copies by copies (relative, backslashes -> bytes).
  std::string plantBackup(
      const std::string& from, const std::function<void(BackupManifest&)>& edit,
      const std::map<std::string, std::string>& copies = {}) {
    const std::string planted = exeDir() + "\\backups\\99999999_planted";
    plantTree(planted, treeOf(from));
    auto manifest = LoadAndValidateBackup(planted);
    EXPECT_TRUE(manifest) << manifest.error().message();
    if (!manifest) return planted;
    edit(*manifest);
    for (const auto& [rel, bytes] : copies) {
      EXPECT_TRUE(fs::writeFile(planted + "\\files\\" + rel, bytes));
      for (BackupEntry& entry : manifest->Entries) {
        if (withBackslashes(entry.RelativePath) == rel) {
          entry.Existed = true;
          entry.Size = static_cast<std::int64_t>(bytes.size());
          entry.SHA256 = sha256Hex(bytes);
        }
      }
    }
    EXPECT_TRUE(fs::writeFile(planted + "\\manifest.json",
                              writeManifestJSON(*manifest)));
    EXPECT_TRUE(LoadAndValidateBackup(planted));
    return planted;
  }

  std::optional<ops::RemoveQuestion> asked_;
  std::map<Op, int> counts_;
};

// Timelines of other mods with an hth_dead of their own, comments and CRLF
// inside it; one class without a file.
void putOtherModTimelines(Files& files) {
  files[kPlanned[0]] =
      "// top\r\n{\r\n\t\"timelines\": {\r\n\t\t\"hth_dead\": { /* theirs */"
      "\r\n\t\t\t\"animationEvents\": [{\"name\": \"glow\", \"time\": 0.5},],"
      "\r\n\t\t\t\"duration\": 1.25,\r\n\t\t},\r\n\t},\r\n}\r\n";
  files[kPlanned[1]] =
      "{\n  \"timelines\": {\n    \"hth_death\": {\"duration\": 1},\n    "
      "\"run\": {}\n  }\n}\n";
  files[kPlanned[2]] = "{\"timelines\": {\"walk\": {}}}";
  files[kPlanned[6]] = std::nullopt;
}

// --- Crafted timelines ---------------------------------------------------

// Another mod adds a timeline right after the hth_dead that the install
// added: the exact undo must not leave a comma with nothing before it.
TEST_F(RemovalAttackTest, ATimelineAddedAfterTheInsertedHthDeadStaysRemovable) {
  struct Case {
    std::string before;    // the timeline before the install
    std::string expected;  // after the removal, the added timeline kept
  };
  const Case cases[] = {
      {"{\"timelines\": {}}", "{\"timelines\": {\"fly\": {}}}"},
      {"{\"timelines\": {\"walk\": {},}}",
       "{\"timelines\": {\"walk\": {},\"fly\": {}}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    setFiles({{kPlanned[0], c.before}});
    installCode(modDir(), "gold2");
    const std::string installed = *tmp_.content(dataRel(kPlanned[0]));
    // The timelines object's closing brace is the last but one.
    const auto end = installed.rfind("}}");
    ASSERT_NE(end, std::string::npos);
    std::string edited = installed;
    edited.insert(end, ",\"fly\": {}");
    setFiles({{kPlanned[0], edited}});

    const OpOutcome outcome = remove(modDir());
    EXPECT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    EXPECT_EQ(tmp_.content(dataRel(kPlanned[0])), c.expected);
    ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups"));
  }
}

// Comments, CRLF and another mod's events right beside ours, with no
// backup to undo from: only the pillar events go, in every shape.
TEST_F(RemovalAttackTest, PillarEventsBesideOtherBytesGoAloneWithoutABackup) {
  installCode(modDir(), "gold2");
  const std::string installed = *tmp_.content(dataRel(kPlanned[0]));
  ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups"));
  const auto hthDead = installed.find("\"hth_dead\"");
  ASSERT_NE(hthDead, std::string::npos);
  const std::string property = installed.substr(hthDead);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Built around the install's own property so that the events are ours.
  const std::string value = property.substr(
      property.find(':') + 1, property.rfind("}}") - property.find(':') - 1);
  std::string theirsToo = value;
  theirsToo.insert(theirsToo.find("[{") + 1, "{\"name\": \"theirs\"}, ");
  // The install's first pillar event, as the install writes it.
  const std::string first = std::string(pillarEventNamePrefix) + "0";
  const std::string closing =
      "\"name\":\"" + first + "\",\"type\":\"SpawnVFX\"}";
  const auto from = value.rfind("{\"duration\"", value.find(first + "_"));
  const auto to = value.find(closing, from);
  ASSERT_NE(to, std::string::npos) << value;
  std::string eight = value;
  eight.insert(from, value.substr(from, to + closing.size() - from) + ",");
  const Case cases[] = {
      // Alone on a CRLF line between two others.
      {"{\"timelines\": {\r\n  \"a\": {},\r\n  \"hth_dead\": " + value +
           ",\r\n  \"b\": {}\r\n}}",
       "{\"timelines\": {\r\n  \"a\": {},\r\n  \"b\": {}\r\n}}"},
      // Last, with a comment before it.
      {"{\"timelines\": {\"a\": {}, /* keep */ \"hth_dead\": " + value + "}}",
       "{\"timelines\": {\"a\": {} /* keep */ }}"},
      // The only property.
      {"{\"timelines\": {\"hth_dead\":" + value + "}}", "{\"timelines\": {}}"},
      // Another mod's event kept, written as the install writes hth_dead.
      {"{\"timelines\": {\"hth_dead\":" + theirsToo + "}}", ""},
      // One of ours twice: eight pillar events are no install's seven, and
      // go all the same.
      {"{\"timelines\": {\"hth_dead\":" + eight + "}}", "{\"timelines\": {}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    setFiles({{kPlanned[0], c.text}});
    const OpOutcome outcome = remove(modDir());
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    const auto now = tmp_.content(dataRel(kPlanned[0]));
    EXPECT_FALSE(holdsPillarEvents(now));
    if (!c.expected.empty()) {
      EXPECT_EQ(now, c.expected);
    } else {
      EXPECT_NE(now->find("\"theirs\""), std::string::npos) << *now;
    }
    ASSERT_TRUE(fs::removeTree(exeDir() + "\\backups"));
  }
}

// A timeline the removal cannot read as one (a folder in its place, text
// cut off inside its pillar events) refuses the whole removal: the other
// classes' pillars stay with it rather than go without it.
TEST_F(RemovalAttackTest, ATimelineThatDoesNotReadRefusesTheRemoval) {
  installCode(modDir(), "gold2");
  const Files installed = files();
  const std::string amazon = kPlanned[0];
  const std::string cut =
      installed.at(amazon)->substr(0, installed.at(amazon)->size() / 2);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;  // empty: any
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         ASSERT_TRUE(fs::remove(dest(amazon)));
         ASSERT_TRUE(fs::createDirectory(dest(amazon)));
       },
       "target 파일 형태 충돌: " + amazon},
      {"cut off", [&] { tmp_.put(dataRel(amazon), cut); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    Files expected = files();
    const std::set<std::string> backups = backupNames();
    const OpOutcome outcome = remove(modDir());
    EXPECT_EQ(outcome.Kind, OutcomeKind::Refused) << explained(outcome);
    if (!c.error.empty()) {
      EXPECT_EQ(message(outcome), c.error);
    }
    EXPECT_FALSE(asked_);
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(backupNames(), backups);
    (void)fs::removeDirectory(dest(amazon));
    setFiles(installed);
  }
}

// A file that an interrupted write left set aside goes back under its name
// before anything reads the target; when it cannot, the run stops there and
// the set-aside bytes stay where they are.
TEST_F(RemovalAttackTest, ASetAsideFileThatCannotGoBackRefusesTheRun) {
  installCode(modDir(), "gold2");
  const Files installed = files();
  const std::string amazon = kPlanned[0];
  const std::string aside = dataRel(amazon) + ".bvl_installer_old";
  // The first rename of either run is the one that puts amazon back.
  const auto arm = [] {
    fs::faults::failAt(Op::Rename, 1, Error("rename: held"));
  };
  const auto install = [&] {
    std::optional<OpOutcome> stored;
    fs::faults::reset();
    arm();
    ops::RunInstall({exeDir(), modDir(), false, "gold2", source_},
                    {[](const ops::InstallQuestion&) { return true; },
                     [&](OpOutcome outcome) { stored = std::move(outcome); }});
    fs::faults::reset();
    return stored.value_or(OpOutcome{});
  };
  const auto removal = [&] { return removeArmed(modDir(), false, arm); };
  for (const std::function<OpOutcome()>& run :
       {std::function<OpOutcome()>(install),
        std::function<OpOutcome()>(removal)}) {
    ASSERT_TRUE(fs::rename(dest(amazon), tmp_.path(aside)));
    Files expected = installed;
    expected[amazon] = std::nullopt;
    const OpOutcome outcome = run();
    EXPECT_EQ(outcome.Kind, OutcomeKind::Refused) << explained(outcome);
    EXPECT_EQ(message(outcome), "rename: held");
    EXPECT_EQ(files(), expected);
    EXPECT_EQ(tmp_.content(aside), installed.at(amazon));
    setFiles(installed);
  }
}

// Leftovers beside files the removal does not touch (another colour's, here
// one beside another mod's texture and one alone): each is kept in the
// removal's backup before it goes, as beside its own files.
TEST_F(RemovalAttackTest, LeftoversBesideUntouchedFilesAreKeptBeforeTheyGo) {
  installCode(modDir(), "gold2");
  const std::string red1 = "hd\\vfx\\colorlight\\red1.texture";
  tmp_.put(dataRel(red1), "another mod's texture");
  const std::map<std::string, std::string> leftovers = {
      {red1 + ".bvl_installer_old", "a texture parked by another program"},
      {"hd\\vfx\\colorlight\\drop_light_red1.particles.bvl_installer_tmp",
       "half a particle file"},
  };
  for (const auto& [rel, bytes] : leftovers) tmp_.put(dataRel(rel), bytes);

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  std::map<std::string, std::string> kept;
  for (const LeftoverCopy& copy : outcome.Leftovers) {
    EXPECT_TRUE(copy.Copy.starts_with(outcome.BackupPath + "\\leftovers\\"))
        << copy.Copy;
    kept[copy.Path] = fs::readFile(copy.Copy).value_or("<unreadable>");
  }
  std::map<std::string, std::string> expected;
  for (const auto& [rel, bytes] : leftovers) {
    expected[dest(rel)] = bytes;
    EXPECT_FALSE(rawExists(dest(rel))) << rel;
  }
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(tmp_.content(dataRel(red1)), "another mod's texture");
  EXPECT_FALSE(holdsPillarEvents(tmp_.content(dataRel(kPlanned[0]))));
}

// A removal killed after placing its last timeline, before it removed the
// file it set aside, leaves no pillars and that file: the next removal
// keeps it in its backup and takes it, and the timeline stays as placed.
TEST_F(RemovalAttackTest, TheSetAsideFileOfAKilledLastWriteGoes) {
  const Files before = files();
  installCode(modDir(), "gold2");
  const std::string last = kPlanned[7];
  const std::string old = last + ".bvl_installer_old";
  const std::string withPillars = *tmp_.content(dataRel(last));
  ASSERT_TRUE(holdsPillarEvents(withPillars));
  setFiles(before);
  tmp_.put(dataRel(old), withPillars);

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_EQ(outcome.Leftovers.size(), 1u);
  EXPECT_EQ(outcome.Leftovers[0].Path, dest(old));
  EXPECT_EQ(fs::readFile(outcome.Leftovers[0].Copy).value_or(""), withPillars);
  EXPECT_FALSE(rawExists(dest(old)));
  EXPECT_EQ(files(), before);
  EXPECT_EQ(remove(modDir()).Removal->NothingToRemove, true);
}

// With no pillars, a leftover another program holds open without delete
// sharing is kept in the backup but cannot go: it stays with its bytes,
// and the outcome must not list it among the leftovers that went.
TEST_F(RemovalAttackTest, AHeldLeftoverWithNoPillarsIsNotReportedGone) {
  const std::string old = dataRel(kPlanned[0]) + ".bvl_installer_old";
  tmp_.put(old, "parked bytes");
  const HANDLE held =
      CreateFileW(toWide(tmp_.path(old)).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const OpOutcome outcome = remove(modDir());
  CloseHandle(held);
  EXPECT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  EXPECT_EQ(tmp_.content(old), "parked bytes");
  EXPECT_TRUE(outcome.Leftovers.empty()) << outcome.Leftovers[0].Path;
}

// A folder or a link at a leftover's name is no file of the removal's own:
// no backup keeps it and no removal takes it. With no pillars it is
// nothing to remove: no question, no backup, and it stays as it was.
TEST_F(RemovalAttackTest, AFolderOrLinkAtALeftoversNameIsNothingToRemove) {
  const std::string old = dataRel(kPlanned[0]) + ".bvl_installer_old";
  tmp_.put("theirs\\file.txt", "another program's");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to a folder" : "a folder");
    if (!link) {
      tmp_.put(old + "\\file.txt", "another program's");
    } else if (auto why =
                   tmp_.makeSymlink(tmp_.path(old), tmp_.path("theirs"))) {
      GTEST_SKIP() << *why;
    }
    const std::set<std::string> backups = backupNames();
    const OpOutcome outcome = remove(modDir());
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    ASSERT_TRUE(outcome.Removal);
    EXPECT_TRUE(outcome.Removal->NothingToRemove);
    EXPECT_FALSE(asked_);
    EXPECT_EQ(backupNames(), backups);
    EXPECT_EQ(tmp_.content(old + "\\file.txt"), "another program's");
    if (!link) {
      ASSERT_TRUE(fs::removeTree(tmp_.path(old)));
    }
  }
}

// A second install of another code killed after its first timeline leaves
// the pillars of two codes, whose assets share color_light.texture: both
// codes go, and every file is as it was before the first install.
TEST_F(RemovalAttackTest, TwoCodesLeftByAKilledSecondInstallBothGo) {
  Files found = files();
  putOtherModTimelines(found);
  found[kPlanned[9]] = "another mod's shared texture";
  setFiles(found);
  installCode(modDir(), "gold2");
  const Files gold2 = files();
  installCode(modDir(), "red1");
  Files killed = gold2;
  killed[kPlanned[0]] = tmp_.content(dataRel(kPlanned[0]));
  setFiles(killed);

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(outcome.Removal);
  EXPECT_EQ(outcome.Removal->Codes,
            (std::vector<std::string>{"red1", "gold2"}));
  EXPECT_EQ(differing(files(), found), "");
  for (const char* rel : {"hd\\vfx\\colorlight\\red1.texture",
                          "hd\\vfx\\colorlight\\drop_light_red1.particles"}) {
    EXPECT_FALSE(rawExists(dest(rel))) << rel;
  }
}

// --- Crafted backups -----------------------------------------------------

// A newer backup that is not the install's, holding a text of amazon whose
// hth_dead the install would have patched to the same bytes: only a
// BeforeInstall backup of this data root may give the earlier text.
TEST_F(RemovalAttackTest, OnlyTheInstallsBackupGivesTheEarlierText) {
  Files found = files();
  putOtherModTimelines(found);
  setFiles(found);
  const OpOutcome installed = installCode(modDir(), "gold2");
  const std::string planted =
      withInserted(*found[kPlanned[0]], "theirs */", "planted, not ");
  for (const auto& [kind, root] :
       std::vector<std::pair<std::string, std::string>>{
           {"BeforeRestore", data()},
           {"BeforeRemove", data()},
           {"BeforeInstall", tmp_.path("elsewhere\\M.mpq\\data")}}) {
    SCOPED_TRACE(kind + " " + root);
    const Files before = files();
    const std::string folder = plantBackup(installed.BackupPath,
                                           [&](BackupManifest& manifest) {
                                             manifest.Kind = kind;
                                             manifest.DataRoot = root;
                                           },
                                           {{kPlanned[0], planted}});
    const OpOutcome outcome = remove(modDir());
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    EXPECT_EQ(tmp_.content(dataRel(kPlanned[0])), found[kPlanned[0]]);
    ASSERT_TRUE(fs::removeTree(folder));
    setFiles(before);
  }
}

// A file among the backups (a note, an archive a user left there) is no
// backup: the removal neither refuses over it nor loses the install's text.
TEST_F(RemovalAttackTest, AFileAmongTheBackupsIsNoBackup) {
  Files found = files();
  putOtherModTimelines(found);
  setFiles(found);
  installCode(modDir(), "gold2");
  ASSERT_TRUE(fs::writeFile(exeDir() + "\\backups\\notes.txt", "mine"));
  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  EXPECT_EQ(differing(files(), found), "");
  EXPECT_EQ(fs::readFile(exeDir() + "\\backups\\notes.txt").value_or(""),
            "mine");
}

// The install's backup held open by another program (a scanner) while the
// removal reads it: a backup that is there but cannot be read now is not
// one that is missing, so the removal must not go on as if there were none.
TEST_F(RemovalAttackTest, ABackupThatCannotBeReadNowIsNotIgnored) {
  Files found = files();
  putOtherModTimelines(found);
  setFiles(found);
  const OpOutcome installed = installCode(modDir(), "gold2");
  const Files installedFiles = files();
  const HANDLE held = CreateFileW(
      toWide(installed.BackupPath + "\\manifest.json").c_str(), GENERIC_READ, 0,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const OpOutcome outcome = remove(modDir());
  CloseHandle(held);
  if (outcome.Kind == OutcomeKind::Done) {
    EXPECT_EQ(differing(files(), found), "");
    ASSERT_TRUE(outcome.Removal);
    EXPECT_TRUE(outcome.Removal->WithoutBackup.empty());
    EXPECT_TRUE(outcome.Removal->KeptAssets.empty());
  } else {
    EXPECT_EQ(differing(files(), installedFiles), "") << explained(outcome);
  }
}

// A saved copy changed after the list hashed it, its size and times kept:
// the changed bytes never reach the target.
TEST_F(RemovalAttackTest, ACopyChangedAfterItWasListedIsNeverWritten) {
  Files found = files();
  putOtherModTimelines(found);
  found[kPlanned[9]] = "another mod's shared texture";
  setFiles(found);
  const OpOutcome installed = installCode(modDir(), "gold2");
  const Files installedFiles = files();
  for (const std::string& rel : {kPlanned[0], kPlanned[9]}) {
    SCOPED_TRACE(rel);
    setFiles(installedFiles);
    // The list remembers every copy's hash.
    const OpOutcome asked = removeArmed(modDir(), false, {}, {}, false);
    ASSERT_EQ(asked.Kind, OutcomeKind::Canceled) << explained(asked);
    const std::string copy = installed.BackupPath + "\\files\\" + rel;
    const std::string original = *fs::readFile(copy);
    std::string changed = original;
    changed.replace(changed.size() / 2, 4, "EVIL");
    tamperKeepingIdentity(copy, changed);

    const OpOutcome outcome = remove(modDir());
    const auto now = tmp_.content(dataRel(rel));
    EXPECT_NE(now, changed);
    EXPECT_TRUE(now && now->find("EVIL") == std::string::npos);
    if (outcome.Kind == OutcomeKind::Done) {
      EXPECT_FALSE(holdsPillarEvents(tmp_.content(dataRel(kPlanned[0]))));
    } else {
      EXPECT_EQ(files(), installedFiles) << explained(outcome);
    }
    tamperKeepingIdentity(copy, original);
  }
}

// --- Other programs during the run ---------------------------------------

// Another program writes its own bytes into a file the removal changes or
// removes, at each call of the run in turn: they are never lost.
TEST_F(RemovalAttackTest, BytesWrittenAtAnyCallAreNeverLost) {
  Files found = files();
  putOtherModTimelines(found);
  setFiles(found);
  installCode(modDir(), "gold2");
  const Files installed = files();
  const std::set<std::string> keep = backupNames();
  ASSERT_EQ(remove(modDir()).Kind, OutcomeKind::Done);
  const std::map<Op, int> counts = counts_;
  for (const std::string& rel : {kPlanned[0], kPlanned[10]}) {
    const std::string theirs = "{\"timelines\": {\"theirs\": {}}}";
    for (Op op : kAllOps) {
      for (const int nth : sampledCalls(counts.at(op))) {
        SCOPED_TRACE(rel + " " + kindName(op) + " " + std::to_string(nth));
        setFiles(installed);
        forgetRunsSince(keep);
        bool wrote = false;
        const OpOutcome outcome = removeArmed(modDir(), false, [&] {
          fs::faults::runAt(op, nth,
                            [&] { wrote = tryPut(dest(rel), theirs); });
        });
        if (wrote) {
          EXPECT_EQ(tmp_.content(dataRel(rel)), theirs)
              << static_cast<int>(outcome.Kind) << ": " << explained(outcome);
        }
        if (HasFailure()) return;
      }
    }
  }
}

// --- A first install's mod folder ----------------------------------------

class ModFolderTest : public RemovalAttackTest {
 protected:
  std::string mods() const { return tmp_.path("mods"); }
  std::string made() const { return mods() + "\\Brisvel"; }
  std::string mine() const { return made() + "\\Brisvel.mpq\\data\\mine.txt"; }
};

// Another program adds a file to the mod folder at each call of the run in
// turn: it stays, and the result says the folder went only when it did.
TEST_F(ModFolderTest, AFileAddedAtAnyCallStaysAndTheResultTellsTheTruth) {
  installCode(mods(), "gold2", true);
  const Tree installed = treeOf(made());
  const std::set<std::string> keep = backupNames();
  ASSERT_EQ(remove(mods(), true).Kind, OutcomeKind::Done);
  const std::map<Op, int> counts = counts_;
  for (Op op : kAllOps) {
    for (const int nth : sampledCalls(counts.at(op))) {
      SCOPED_TRACE(kindName(op) + " " + std::to_string(nth));
      ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
      plantTree(made(), installed);
      forgetRunsSince(keep);
      bool wrote = false;
      const OpOutcome outcome = removeArmed(mods(), true, [&] {
        fs::faults::runAt(op, nth, [&] {
          wrote = rawExists(parentPath(mine())) && tryPut(mine(), "mine");
        });
      });
      EXPECT_TRUE(outcome.Removal) << explained(outcome);
      if (outcome.Removal) {
        EXPECT_EQ(outcome.Removal->RemovedModFolder.empty(), rawExists(made()));
      }
      if (wrote) {
        EXPECT_EQ(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\data\\mine.txt"),
                  "mine");
      }
      if (HasFailure()) return;
    }
  }
}

// modinfo.json changed between the question and the removal: it is not the
// package's any more, so it and its folder stay.
TEST_F(ModFolderTest, AModinfoChangedAfterTheQuestionStays) {
  installCode(mods(), "gold2", true);
  const std::string modinfo = made() + "\\Brisvel.mpq\\modinfo.json";
  const OpOutcome outcome = removeArmed(mods(), true, {}, [&] {
    ASSERT_TRUE(tryPut(modinfo, "{\"name\": \"a player's own\"}"));
  });
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(asked_);
  EXPECT_EQ(asked_->ModFolder, made());
  EXPECT_TRUE(outcome.Removal->RemovedModFolder.empty());
  EXPECT_EQ(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\modinfo.json"),
            "{\"name\": \"a player's own\"}");
}

// A link in the mod folder to another mod's folders: those are not the
// first install's, and nothing is taken from them.
TEST_F(ModFolderTest, ALinkInTheModFolderLeadsNowhereItRemoves) {
  installCode(mods(), "gold2", true);
  const std::string decoy = tmp_.path("decoy");
  ASSERT_TRUE(fs::createDirectories(decoy + "\\empty\\deeper"));
  if (auto why =
          tmp_.makeSymlink(made() + "\\Brisvel.mpq\\data\\linked", decoy)) {
    GTEST_SKIP() << *why;
  }
  const OpOutcome outcome = remove(mods(), true);
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  EXPECT_TRUE(rawExists(decoy + "\\empty\\deeper"));
  EXPECT_EQ(outcome.Removal->RemovedModFolder.empty(), rawExists(made()));
}

// The last folder to go cannot be removed (another program has it open):
// the folder stays, and a later removal must still be able to take it.
TEST_F(ModFolderTest, AModFolderLeftByAFailedRemovalIsTakenLater) {
  installCode(mods(), "gold2", true);
  const Tree installed = treeOf(made());
  ASSERT_EQ(remove(mods(), true).Kind, OutcomeKind::Done);
  const int removals = counts_[Op::Remove];
  plantTree(made(), installed);
  const OpOutcome outcome = removeArmed(mods(), true, [&] {
    fs::faults::failAt(Op::Remove, removals, Error("in use"));
  });
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(rawExists(made()));
  EXPECT_TRUE(outcome.Removal->RemovedModFolder.empty());

  const OpOutcome next = remove(mods(), true);
  EXPECT_EQ(next.Kind, OutcomeKind::Done) << explained(next);
  ASSERT_TRUE(next.Removal);
  EXPECT_FALSE(next.Removal->NothingToRemove && rawExists(made()));
  EXPECT_FALSE(rawExists(made()));
}

// --- A failure at every call ---------------------------------------------

// After a failure at any call, a removal of an ordinary mod leaves the
// files as it found them or as a removal leaves them, says which, and the
// next removal completes.
TEST_F(RemovalAttackTest, AFailureAtAnyCallLeavesBeforeOrAfter) {
  Files found = files();
  putOtherModTimelines(found);
  found[kPlanned[9]] = "another mod's shared texture";
  setFiles(found);
  const Files wanted = files();
  installCode(modDir(), "gold2");
  const Files installed = files();
  const std::set<std::string> keep = backupNames();
  ASSERT_EQ(remove(modDir()).Kind, OutcomeKind::Done);
  ASSERT_EQ(files(), wanted);
  const std::map<Op, int> counts = counts_;
  for (const bool throws : {false, true}) {
    for (Op op : kAllOps) {
      for (const int nth : sampledCalls(counts.at(op))) {
        SCOPED_TRACE(kindName(op) + " " + std::to_string(nth) +
                     (throws ? " throws" : " fails"));
        setFiles(installed);
        forgetRunsSince(keep);
        const OpOutcome outcome = removeArmed(modDir(), false, [&] {
          if (throws) {
            fs::faults::throwAt(op, nth);
          } else {
            fs::faults::failAt(op, nth, Error("planted failure"));
          }
        });
        const Files now = files();
        switch (outcome.Kind) {
          case OutcomeKind::Done:
            EXPECT_EQ(differing(now, wanted), "");
            EXPECT_TRUE(outcome.Removal && !outcome.Removal->NothingToRemove);
            break;
          case OutcomeKind::Refused:
            EXPECT_EQ(differing(now, installed), "") << explained(outcome);
            EXPECT_FALSE(outcome.Rollback);
            break;
          case OutcomeKind::Failed: {
            ASSERT_TRUE(outcome.Rollback) << explained(outcome);
            std::set<std::string> named;
            for (const NotBack& file : outcome.Rollback->Files) {
              named.insert(withBackslashes(file.Key));
            }
            for (const auto& [rel, bytes] : installed) {
              if (!named.contains(rel)) {
                EXPECT_EQ(now.at(rel), bytes) << rel;
              }
            }
            break;
          }
          default:
            ADD_FAILURE() << "outcome " << static_cast<int>(outcome.Kind);
        }
        const OpOutcome next = remove(modDir());
        EXPECT_EQ(next.Kind, OutcomeKind::Done) << explained(next);
        EXPECT_EQ(differing(files(), wanted), "");
        if (HasFailure()) return;
      }
    }
  }
}

// The same for a first install's mod folder: it is either whole or gone,
// and a removal after the failed one takes it.
TEST_F(ModFolderTest, AFailureAtAnyCallLeavesTheModFolderWholeOrGone) {
  installCode(mods(), "gold2", true);
  const Tree installed = treeOf(made());
  const std::set<std::string> keep = backupNames();
  ASSERT_EQ(remove(mods(), true).Kind, OutcomeKind::Done);
  ASSERT_FALSE(rawExists(made()));
  const std::map<Op, int> counts = counts_;
  for (Op op : kAllOps) {
    for (const int nth : sampledCalls(counts.at(op))) {
      SCOPED_TRACE(kindName(op) + " " + std::to_string(nth));
      ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
      plantTree(made(), installed);
      forgetRunsSince(keep);
      const OpOutcome outcome = removeArmed(mods(), true, [&] {
        fs::faults::failAt(op, nth, Error("planted failure"));
      });
      const bool gone = !rawExists(made());
      if (outcome.Kind == OutcomeKind::Done) {
        // The pillars are out; a folder that could not go is said to stay.
        ASSERT_TRUE(outcome.Removal);
        EXPECT_EQ(outcome.Removal->RemovedModFolder.empty(), !gone);
        // A folder the plan could not look through was not offered.
        const bool offered = asked_ && !asked_->ModFolder.empty();
        EXPECT_EQ(outcome.Removal->KeptModFolder,
                  gone || !offered ? "" : made());
      } else if (outcome.Kind == OutcomeKind::Refused ||
                 (outcome.Rollback && outcome.Rollback->ok())) {
        EXPECT_EQ(treeOf(made()), installed) << explained(outcome);
      }
      const OpOutcome next = remove(mods(), true);
      EXPECT_EQ(next.Kind, OutcomeKind::Done) << explained(next);
      EXPECT_FALSE(rawExists(made()));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace bvl
