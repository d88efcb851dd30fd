// A first install's mod folder as a hostile machine meets its removal: odd
// things at modinfo.json's names, its temporary file held or rewritten by
// other programs, the .mpq folder swapped for a link during the run, and a
// kill at any moment followed by another removal and a first install.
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

#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/remove.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/text/package_layout.h"
#include "core/text/timeline_events.h"
#include "core/win_text.h"
#include "tests/support/file_tree.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

using fs::faults::kAllOps;
using fs::faults::Op;
using ops::OpOutcome;
using ops::OutcomeKind;
using test::rawExists;
using test::tryPut;

using test::plantTree;
using test::sampledCalls;
// A folder's tree by path below it: files with their bytes, folders none,
// links "<link>".
using test::Tree;

// Read straight from the system, so that a look taken inside a run neither
// counts among its calls nor meets its planned faults. A file whose removal
// is pending (a kill would let it go) is left out; nothing when a file
// cannot be read at all.
std::optional<Tree> rawTree(const std::string& folder,
                            const std::string& prefix = {}) {
  Tree tree;
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW(toWide(folder + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return tree;
  bool readable = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string rel = prefix + fromWide(name);
    const std::string path = folder + "\\" + fromWide(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      tree[rel] = "<link>";
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      tree[rel + "\\"] = std::nullopt;
      const auto inner = rawTree(path, rel + "\\");
      if (!inner) {
        readable = false;
        break;
      }
      tree.insert(inner->begin(), inner->end());
    } else {
      const HANDLE file =
          CreateFileW(toWide(path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_ACCESS_DENIED) continue;
        readable = false;
        break;
      }
      std::string bytes;
      char buffer[65536];
      DWORD count = 0;
      while (ReadFile(file, buffer, sizeof buffer, &count, nullptr) &&
             count > 0) {
        bytes.append(buffer, count);
      }
      CloseHandle(file);
      tree[rel] = std::move(bytes);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  if (!readable) return std::nullopt;
  return tree;
}

// The paths whose bytes differ between two trees, for short messages.
std::string differing(const Tree& a, const Tree& b) {
  std::string names;
  for (const auto& [rel, bytes] : a) {
    const auto other = b.find(rel);
    if (other == b.end() || other->second != bytes) names += rel + " ";
  }
  for (const auto& [rel, bytes] : b) {
    if (!a.contains(rel)) names += rel + " ";
  }
  return names;
}

Tree treeOf(const std::string& folder) {
  return rawTree(folder).value_or(Tree{{"<unreadable>", std::nullopt}});
}

// Host links go the way they came: Wine cannot remove them reliably.
void removeLink(const std::string& link) {
  if (!test::underWine()) {
    ASSERT_TRUE(fs::remove(link));
    return;
  }
  ASSERT_TRUE(
      test::startHostProgram("/bin/rm -f \"" + test::hostPath(link) + "\""));
  // Listed even when it leads nowhere any more.
  const auto listed = [&] {
    WIN32_FIND_DATAW found{};
    const HANDLE find = FindFirstFileW(toWide(link).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
  };
  ASSERT_TRUE(test::waitUntil([&] { return !listed(); }));
}

std::string callName(Op op, int nth) {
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
  return std::string(names[static_cast<int>(op)]) + " " + std::to_string(nth);
}

class FolderAttackTest : public test::OpsFixture {
 protected:
  FolderAttackTest() : OpsFixture("bvl_folder_attack") {}

  std::string mods() const { return tmp_.path("mods"); }
  std::string made() const { return mods() + "\\Brisvel"; }
  std::string mpq() const { return made() + "\\Brisvel.mpq"; }
  std::string modinfo() const { return mpq() + "\\modinfo.json"; }
  std::string modinfoTemp() const { return modinfo() + ".bvl_installer_tmp"; }
  std::string package() const {
    return fs::readFile(exeDir() + "\\modinfo.json").value_or("");
  }

  // A first install killed while it wrote modinfo.json, last: the file
  // itself never placed, its temporary file holding temp.
  void killedWritingModinfo(const std::string& temp) {
    installCode(mods(), "gold2", true);
    ASSERT_TRUE(DeleteFileW(toWide(modinfo()).c_str()));
    ASSERT_TRUE(tryPut(modinfoTemp(), temp));
  }

  // A removal whose seam counts start right before it: arm plans faults
  // from there, atYes runs once the user has said yes.
  OpOutcome removeArmed(const std::string& target, bool firstInstall,
                        const std::function<void()>& arm = {},
                        const std::function<void()>& atYes = {}) {
    std::optional<OpOutcome> stored;
    asked_.reset();
    fs::faults::reset();
    if (arm) arm();
    ops::RunRemove({exeDir(), target, firstInstall, source_},
                   {[&](const ops::RemoveQuestion& question) {
                      asked_ = question;
                      if (atYes) atYes();
                      return true;
                    },
                    [&](OpOutcome outcome) {
                      for (Op op : kAllOps) counts_[op] = fs::faults::calls(op);
                      stored = std::move(outcome);
                    }});
    fs::faults::reset();
    EXPECT_TRUE(stored);
    return stored.value_or(OpOutcome{});
  }
  OpOutcome removeFirst() { return removeArmed(mods(), true); }

  // What every removal must say: the folder went exactly when it is gone,
  // and was said to stay only when it was offered and is still there.
  void expectTruthful(const OpOutcome& outcome) {
    ASSERT_TRUE(outcome.Removal) << explained(outcome);
    const bool there = rawExists(made());
    EXPECT_EQ(outcome.Removal->RemovedModFolder.empty(), there);
    if (!outcome.Removal->KeptModFolder.empty()) {
      EXPECT_TRUE(there);
    }
  }

  // After whatever came before: the next removal takes the folder, a first
  // install goes through again, and its removal takes it once more.
  void expectRemovableAndInstallable() {
    const OpOutcome next = removeFirst();
    EXPECT_EQ(next.Kind, OutcomeKind::Done) << explained(next);
    EXPECT_FALSE(rawExists(made())) << explained(next);
    const OpOutcome again = install(mods(), true);
    EXPECT_EQ(again.Kind, OutcomeKind::Done) << explained(again);
    const OpOutcome last = removeFirst();
    EXPECT_EQ(last.Kind, OutcomeKind::Done) << explained(last);
    EXPECT_FALSE(rawExists(made()));
  }

  std::optional<ops::RemoveQuestion> asked_;
  std::map<Op, int> counts_;
};

// --- What stands at modinfo.json's names --------------------------------

// Folders, links and case variants at the names the removal takes without
// a copy: what is not the first install's own keeps its bytes, the package
// beside the exe included, and the result says what became of the folder.
TEST_F(FolderAttackTest, WhatStandsAtModinfosNamesKeepsItsBytes) {
  const std::string bytes = package();
  ASSERT_GT(bytes.size(), 2u);
  const std::string half = bytes.substr(0, bytes.size() / 2);
  const std::string outside = tmp_.path("outside.json");
  enum class Kind { File, Folder, LinkToOutside, LinkToPackage };
  const struct {
    const char* name;
    bool killed;     // modinfo.json deleted, as by a kill
    const char* at;  // below the .mpq folder
    Kind kind;
    std::string bytes;  // of the file, or of a file inside the folder
    bool ours;          // the first install's bytes at its own name
  } cases[] = {
      {"a folder as the temporary file", true, "modinfo.json.bvl_installer_tmp",
       Kind::Folder, "mine", false},
      {"a folder as modinfo.json", false, "modinfo.json", Kind::Folder, "mine",
       false},
      {"a link as the temporary file", true, "modinfo.json.bvl_installer_tmp",
       Kind::LinkToOutside, half, false},
      {"a link to the package as modinfo.json", true, "modinfo.json",
       Kind::LinkToPackage, bytes, false},
      {"the temporary file's name in capitals", true,
       "MODINFO.JSON.BVL_INSTALLER_TMP", Kind::File, half, true},
      {"modinfo.json in capitals", true, "MODINFO.JSON", Kind::File, bytes,
       true},
      {"the whole file and a byte more", true, "modinfo.json.bvl_installer_tmp",
       Kind::File, bytes + "\n", false},
      {"modinfo.json set aside", false, "modinfo.json.bvl_installer_old",
       Kind::File, bytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
    installCode(mods(), "gold2", true);
    if (c.killed) {
      ASSERT_TRUE(DeleteFileW(toWide(modinfo()).c_str()));
    }
    const std::string at = mpq() + "\\" + c.at;
    std::string kept = at;  // where bytes that are not ours must stay
    switch (c.kind) {
      case Kind::File:
        if (rawExists(at)) {
          ASSERT_TRUE(DeleteFileW(toWide(at).c_str()));
        }
        ASSERT_TRUE(tryPut(at, c.bytes));
        break;
      case Kind::Folder:
        if (rawExists(at)) {
          ASSERT_TRUE(DeleteFileW(toWide(at).c_str()));
        }
        kept = at + "\\mine.txt";
        tmp_.put(kept.substr(tmp_.root().size() + 1), c.bytes);
        break;
      case Kind::LinkToOutside:
      case Kind::LinkToPackage: {
        kept = c.kind == Kind::LinkToOutside ? outside
                                             : exeDir() + "\\modinfo.json";
        if (c.kind == Kind::LinkToOutside) {
          ASSERT_TRUE(tryPut(outside, half));
        }
        if (auto why = tmp_.makeSymlink(at, kept)) GTEST_SKIP() << *why;
        break;
      }
    }

    const OpOutcome outcome = removeFirst();
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    expectTruthful(outcome);
    EXPECT_EQ(package(), bytes);
    if (!c.ours || rawExists(made())) {
      EXPECT_EQ(tmp_.content(kept.substr(tmp_.root().size() + 1)), c.bytes);
    }
    if (c.kind == Kind::LinkToOutside || c.kind == Kind::LinkToPackage) {
      removeLink(at);
    }
    if (HasFailure()) return;
  }
}

// --- Other programs -------------------------------------------------------

// Another program holds the temporary file open through the removal in
// each way it may: the folder stays or goes as the result says, and once
// the program lets go the next removal takes it and a first install works.
TEST_F(FolderAttackTest, AHeldTemporaryFileLeavesTheResultTrue) {
  const std::string half = package().substr(0, package().size() / 2);
  const struct {
    const char* name;
    DWORD access;
    DWORD share;
  } cases[] = {
      {"a writer", GENERIC_WRITE, FILE_SHARE_READ},
      {"a writer sharing everything", GENERIC_READ | GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
      {"a reader", GENERIC_READ, FILE_SHARE_READ},
      {"a reader sharing its deletion", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_DELETE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
    killedWritingModinfo(half);
    const HANDLE held =
        CreateFileW(toWide(modinfoTemp()).c_str(), c.access, c.share, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const OpOutcome outcome = removeFirst();
    EXPECT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    expectTruthful(outcome);
    CloseHandle(held);
    expectRemovableAndInstallable();
    if (HasFailure()) return;
  }
}

// Another program acts while the user is asked: what it wrote stays, and
// the result says what became of the folder.
TEST_F(FolderAttackTest, WhatAnotherProgramWritesAtTheQuestionStays) {
  const std::string bytes = package();
  const std::string half = bytes.substr(0, bytes.size() / 2);
  const struct {
    const char* name;
    std::string file;  // below the .mpq folder, or ".." for the mod folder
    std::string bytes;
  } cases[] = {
      {"other bytes in the temporary file", "modinfo.json.bvl_installer_tmp",
       half + "x"},
      {"all of modinfo.json and more in the temporary file",
       "modinfo.json.bvl_installer_tmp", bytes + "}"},
      {"a player's modinfo.json", "modinfo.json", "{\"name\": \"mine\"}"},
      {"a file in the .mpq folder", "mine.txt", "mine"},
      {"a file in the mod folder", "..\\mine.txt", "mine"},
      {"a file beside a timeline",
       "data\\" + classTimelineRel("druid") + ".mine", "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
    killedWritingModinfo(half);
    const std::string path = cleanPath(mpq() + "\\" + c.file);
    bool wrote = false;
    const OpOutcome outcome = removeArmed(mods(), true, {}, [&] {
      ASSERT_TRUE(fs::createDirectories(parentPath(path)));
      wrote = tryPut(path, c.bytes);
    });
    ASSERT_TRUE(wrote);
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    ASSERT_TRUE(asked_);
    EXPECT_EQ(asked_->ModFolder, made());
    expectTruthful(outcome);
    EXPECT_TRUE(rawExists(made()));
    EXPECT_EQ(fs::readFile(path).value_or("<none>"), c.bytes);
    if (HasFailure()) return;
  }
}

// Another program writes its own bytes into the temporary file at each
// call of the run in turn: they stay, and the result tells the truth.
TEST_F(FolderAttackTest, TheTemporaryFileRewrittenAtAnyCallIsNotLost) {
  const std::string half = package().substr(0, package().size() / 2);
  killedWritingModinfo(half);
  const Tree killed = treeOf(made());
  ASSERT_EQ(removeFirst().Kind, OutcomeKind::Done);
  ASSERT_FALSE(rawExists(made()));
  const std::map<Op, int> counts = counts_;
  const std::string theirs = "{\"theirs\": true}";
  for (Op op : kAllOps) {
    for (const int nth : sampledCalls(counts.at(op))) {
      SCOPED_TRACE(callName(op, nth));
      ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
      plantTree(made(), killed);
      bool wrote = false;
      const OpOutcome outcome = removeArmed(mods(), true, [&] {
        fs::faults::runAt(op, nth, [&] {
          wrote = rawExists(mpq()) && tryPut(modinfoTemp(), theirs);
        });
      });
      expectTruthful(outcome);
      if (wrote) {
        EXPECT_EQ(fs::readFile(modinfoTemp()).value_or("<none>"), theirs);
      }
      if (HasFailure()) return;
    }
  }
}

// Another program puts a link to another first install's .mpq folder where
// the .mpq folder was, at each of the calls of the run that take the mod
// folder: nothing of the other install is taken, whatever its bytes.
TEST_F(FolderAttackTest, TheMpqFolderSwappedForALinkNeverReachesElsewhere) {
  const std::string otherMods = tmp_.path("mods2");
  installCode(otherMods, "gold2", true);
  const std::string otherMpq = otherMods + "\\Brisvel\\Brisvel.mpq";
  const std::string half = package().substr(0, package().size() / 2);
  ASSERT_TRUE(tryPut(otherMpq + "\\modinfo.json.bvl_installer_tmp", half));
  const Tree other = treeOf(otherMods);

  installCode(mods(), "gold2", true);
  ASSERT_TRUE(tryPut(modinfoTemp(), half));
  const Tree installed = treeOf(made());
  // Each run's backup adds to the calls of the next: only the installs'
  // stay, so that the last calls counted are the mod folder's own.
  const std::string backups = exeDir() + "\\backups";
  const Tree installBackups = treeOf(backups);
  ASSERT_EQ(removeFirst().Kind, OutcomeKind::Done);
  ASSERT_FALSE(rawExists(made()));
  const std::map<Op, int> counts = counts_;
  const std::string moved = made() + "\\moved";
  int swapped = 0;
  for (const Op op : {Op::Status, Op::List}) {
    for (int nth = std::max(1, counts.at(op) - 12); nth <= counts.at(op);
         ++nth) {
      SCOPED_TRACE(callName(op, nth));
      ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
      ASSERT_TRUE(fs::removeTree(backups));
      plantTree(made(), installed);
      plantTree(backups, installBackups);
      std::optional<std::string> why;
      bool swap = false;
      const OpOutcome outcome = removeArmed(mods(), true, [&] {
        fs::faults::runAt(op, nth, [&] {
          const DWORD attributes = GetFileAttributesW(toWide(mpq()).c_str());
          if (attributes != INVALID_FILE_ATTRIBUTES &&
              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
              MoveFileW(toWide(mpq()).c_str(), toWide(moved).c_str())) {
            why = tmp_.makeSymlink(mpq(), otherMpq);
            swap = !why;
          }
        });
      });
      if (why) GTEST_SKIP() << *why;
      swapped += swap;
      EXPECT_EQ(differing(treeOf(otherMods), other), "") << explained(outcome);
      if (swap) expectTruthful(outcome);
      // The link goes by itself, never through what it leads to.
      if (swap) {
        removeLink(mpq());
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(swapped, 0);
}

// --- The package -----------------------------------------------------------

// The package's modinfo.json changed after the check: the removal refuses
// and touches nothing. Changed while the user is asked: the package keeps
// the new bytes.
TEST_F(FolderAttackTest, APackageChangedAfterTheCheckIsRefusedOrKept) {
  const std::string bytes = package();
  const std::string half = bytes.substr(0, bytes.size() / 2);
  const std::string changed = bytes + "\n";
  killedWritingModinfo(half);
  const Tree killed = treeOf(made());

  ASSERT_TRUE(tryPut(exeDir() + "\\modinfo.json", changed));
  const OpOutcome refused = removeFirst();
  EXPECT_EQ(refused.Kind, OutcomeKind::Refused);
  EXPECT_EQ(refused.Why, ops::Refusal::SourceChanged);
  EXPECT_EQ(differing(treeOf(made()), killed), "");

  ASSERT_TRUE(tryPut(exeDir() + "\\modinfo.json", bytes));
  const OpOutcome outcome = removeArmed(mods(), true, {}, [&] {
    ASSERT_TRUE(tryPut(exeDir() + "\\modinfo.json", changed));
  });
  EXPECT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  expectTruthful(outcome);
  EXPECT_EQ(package(), changed);
}

// A package whose modinfo.json is too big to know every beginning of: the
// temporary file of a first install killed while writing it stays, with
// its folder, and nothing says otherwise.
TEST_F(FolderAttackTest, ABigPackageModinfoKeepsItsTemporaryFile) {
  std::string big = "{\"name\": \"Brisvel\", \"padding\": \"";
  big.append(100 * 1024, 'x');
  big += "\"}";
  ASSERT_TRUE(tryPut(exeDir() + "\\modinfo.json", big));
  auto state = ValidateSource(exeDir());
  if (!state)
    GTEST_SKIP() << "the check refuses it: " << state.error().message();
  source_ = *state;
  const std::string half = big.substr(0, big.size() / 2);
  killedWritingModinfo(half);

  const OpOutcome outcome = removeFirst();
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  expectTruthful(outcome);
  if (rawExists(made())) {
    EXPECT_EQ(fs::readFile(modinfoTemp()).value_or("<none>"), half);
  }
}

// --- Whose folder ---------------------------------------------------------

// A folder of another name, or a Brisvel folder that is another mod's,
// keeps every byte that is not the pillars'.
TEST_F(FolderAttackTest, AFolderThatIsNotAFirstInstallsKeepsItsBytes) {
  const std::string half = package().substr(0, package().size() / 2);
  {
    SCOPED_TRACE("a first install's files under another name");
    killedWritingModinfo(half);
    const std::string renamed = mods() + "\\Other";
    ASSERT_TRUE(MoveFileW(toWide(made()).c_str(), toWide(renamed).c_str()));
    const OpOutcome outcome = removeArmed(renamed, false);
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    EXPECT_TRUE(outcome.Removal->RemovedModFolder.empty());
    EXPECT_EQ(fs::readFile(renamed + "\\Brisvel.mpq\\modinfo.json" +
                           ".bvl_installer_tmp")
                  .value_or("<none>"),
              half);
    ASSERT_TRUE(fs::removeTree(renamed));
  }
  const struct {
    const char* name;
    std::optional<std::string> modinfo;  // none: no modinfo.json
    std::string file;                    // below the .mpq folder
  } cases[] = {
      {"another mod's Brisvel", "{\"name\": \"theirs\"}", "data\\theirs.txt"},
      {"another mod's Brisvel without modinfo.json", std::nullopt,
       "readme.txt"},
      {"another mod's Brisvel with a file deep in its data", std::nullopt,
       "data\\theirs\\keep.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
    ASSERT_TRUE(fs::createDirectories(mpq() + "\\data"));
    if (c.modinfo) {
      ASSERT_TRUE(tryPut(modinfo(), *c.modinfo));
    }
    tmp_.put("mods\\Brisvel\\Brisvel.mpq\\" + c.file, "theirs");
    installCode(made(), "gold2");
    ASSERT_TRUE(tryPut(modinfoTemp(), half));
    const Tree before = treeOf(made());

    const OpOutcome outcome = removeFirst();
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    EXPECT_TRUE(outcome.Removal->RemovedModFolder.empty());
    const Tree after = treeOf(made());
    EXPECT_EQ(after.at("Brisvel.mpq\\" + c.file), "theirs");
    if (c.modinfo) {
      EXPECT_EQ(after.at("Brisvel.mpq\\modinfo.json"), *c.modinfo);
    }
    if (HasFailure()) return;
  }
}

// --- Kills ----------------------------------------------------------------

// What a kill at one call leaves of the mod folder and the backups: the disk
// as it was right then.
struct AtKill {
  bool there = false;
  Tree made;
  Tree backups;
};

class KillTest : public FolderAttackTest {
 protected:
  std::string backups() const { return exeDir() + "\\backups"; }

  void plant(const AtKill& state) {
    ASSERT_TRUE(!rawExists(made()) || fs::removeTree(made()));
    ASSERT_TRUE(fs::removeTree(backups()));
    if (state.there) plantTree(made(), state.made);
    plantTree(backups(), state.backups);
  }

  // Runs run with a look taken at the nth call of op; nothing when a file
  // could not be read then.
  std::optional<AtKill> killedAt(Op op, int nth,
                                 const std::function<void()>& run) {
    std::optional<Tree> made, backups;
    bool there = false;
    fs::faults::reset();
    fs::faults::runAt(op, nth, [&] {
      there = rawExists(this->made());
      made = rawTree(this->made());
      backups = rawTree(this->backups());
    });
    run();
    fs::faults::reset();
    if (!made || !backups) return std::nullopt;
    return AtKill{there, std::move(*made), std::move(*backups)};
  }

  // Another mod's folder beside the first install's, which no kill and no
  // later run may touch.
  Tree putOtherMod() {
    tmp_.put("mods\\Other\\Other.mpq\\data\\" + classTimelineRel("druid"),
             "{\"timelines\": {\"theirs\": {}}}");
    tmp_.put("mods\\Other\\Other.mpq\\modinfo.json", "{\"name\": \"Other\"}");
    return treeOf(mods() + "\\Other");
  }
};

// A removal killed at any call, from a first install's folder with all
// that a killed first install leaves in it: the next removal takes the
// folder, a first install goes through again, and another mod's folder
// beside it keeps every byte.
TEST_F(KillTest, ARemovalKilledAtAnyCallIsFinishedByTheNext) {
  const Tree otherMod = putOtherMod();
  killedWritingModinfo(package().substr(0, package().size() / 3));
  ASSERT_TRUE(tryPut(
      mpq() + "\\data\\" + classTimelineRel("druid") + ".bvl_installer_tmp",
      "{\"timelines\": {\"wa"));
  const AtKill start{true, treeOf(made()), treeOf(backups())};
  ASSERT_EQ(removeFirst().Kind, OutcomeKind::Done);
  ASSERT_FALSE(rawExists(made()));
  const std::map<Op, int> counts = counts_;
  int killed = 0;
  for (Op op : kAllOps) {
    for (const int nth : sampledCalls(counts.at(op))) {
      SCOPED_TRACE(callName(op, nth));
      plant(start);
      const auto state = killedAt(op, nth, [&] {
        ops::RunRemove({exeDir(), mods(), true, source_},
                       {[](const ops::RemoveQuestion&) { return true; },
                        [](OpOutcome) {}});
      });
      if (!state) continue;
      ++killed;
      plant(*state);
      expectRemovableAndInstallable();
      EXPECT_EQ(differing(treeOf(mods() + "\\Other"), otherMod), "");
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(killed, 0);
}

// A first install killed at any call leaves a folder that the next removal
// takes, so that a first install goes through again.
TEST_F(KillTest, AFirstInstallKilledAtAnyCallIsTakenByTheNextRemoval) {
  const Tree otherMod = putOtherMod();
  const AtKill start{false, {}, treeOf(backups())};
  const auto firstInstall = [&](const ops::OutcomeStore& store) {
    ops::RunInstall({exeDir(), mods(), true, "gold2", source_},
                    {[](const ops::InstallQuestion&) { return true; }, store});
  };
  std::map<Op, int> counts;
  fs::faults::reset();
  firstInstall([&](OpOutcome outcome) {
    EXPECT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    for (Op op : kAllOps) counts[op] = fs::faults::calls(op);
  });
  int killed = 0;
  for (Op op : kAllOps) {
    for (const int nth : sampledCalls(counts.at(op))) {
      SCOPED_TRACE(callName(op, nth));
      plant(start);
      const auto state =
          killedAt(op, nth, [&] { firstInstall([](OpOutcome) {}); });
      if (!state) continue;
      ++killed;
      plant(*state);
      expectRemovableAndInstallable();
      EXPECT_EQ(differing(treeOf(mods() + "\\Other"), otherMod), "");
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace bvl
