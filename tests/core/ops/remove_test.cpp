// Taking the pillars out again through the operations layer: every byte
// that other mods changed since the install stays, and what the install
// changed goes back to what its backup recorded.
#include "core/ops/remove.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/backup.h"
#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/restore.h"
#include "core/path_rules.h"
#include "core/target_state.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "tests/support/ops_fixture.h"
#include "tests/support/planned_files.h"
#include "tools/demo_package.h"

namespace bvl {
namespace {

using ops::OpOutcome;
using ops::OutcomeKind;
using test::Files;
using test::rawExists;

// The tests use the first eight entries as the files that go back to the backup's bytes and
// entries 8 to 10 as the assets. WithoutBackup has 8 names and KeptAssets lists those three.
const std::vector<std::string>& kPlanned = test::kGold2PlannedFiles;

// Another mod's timelines, one shape per class; sorceress has none.
const std::vector<std::pair<std::string, std::optional<std::string>>>
    kOtherModTimelines = {
        {"amazon",
         "// top\r\n{\r\n\t\"timelines\": {\r\n\t\t\"walk\": "
         "{\"animationEvents\": [{\"name\": "
         "\"step\"},],},\r\n\t\t\"hth_dead\": "
         "{ /* theirs */\r\n\t\t\t\"animationEvents\": [{\"name\": "
         "\"other_mod_glow\", \"time\": 0.5},],\r\n\t\t\t\"duration\": "
         "1.25,\r\n\t\t},\r\n\t},\r\n}\r\n"},
        {"assassin",
         "{\n  \"timelines\": {\n    \"walk\": {\"animationEvents\": "
         "[{\"name\": \"step\"}]},\n    \"hth_death\": {\"duration\": 1},\n    "
         "\"run\": {}\n  }\n}\n"},
        {"barbarian",
         "{\"timelines\": {\"walk\": {\"animationEvents\": [{\"name\": "
         "\"step\"}]},},}"},
        {"druid",
         "{\n\"timelines\": {\n\"hth_dead\": {\"animationEvents\": [], "
         "\"duration\": 2},\n\"walk\": {}\n}\n}\n"},
        {"necromancer",
         "{\"timelines\": {\"walk\": {}, \"hth_dead\": {}, \"hth_death\": "
         "{}}}"},
        {"paladin",
         "{\"timelines\": {\"walk\": {}, \"hth_dead\": {\"type\": "
         "\"AnimationTimeline\", \"name\": \"hth_dead\", \"duration\": "
         "0.3333333, \"timeStep\": 0.03333334, \"animationEvents\": "
         "[{\"type\": \"ChangeEquipmentLayerWeight\", \"name\": \"x\"}]}}}"},
        {"sorceress", std::nullopt},
        {"warlock",
         "{\"timelines\": {\"walk\": {}, \"hth_dead\": {\n // inside\n "
         "\"animationEvents\": [\n  {\"name\": \"x\"} // c\n ]\n}}}"},
};

// What other mods do to the files after the install, outside hth_dead: the
// same edit applied to the text before the install gives what removal must
// leave.
std::string editedElsewhere(std::string text) {
  // Only the first match is replaced, and text without a match is left as it is. For amazon,
  // "walk" comes before hth_dead, so both edits land in walk and never touch what the install
  // changed.
  const auto replaceFirst = [&](std::string_view from, std::string_view to) {
    if (const auto at = text.find(from); at != std::string::npos) {
      text.replace(at, from.size(), to);
    }
  };
  replaceFirst("\"walk\": {", "\"fly\": {\"duration\": 2}, \"walk\": {");
  replaceFirst("{\"name\": \"step\"}", "{\"name\": \"step2\", \"time\": 1}");
  // Prepending a line moves every byte of the file, so a removal that patched by offset instead of
  // by content would fail this test.
  text.insert(0, "// updated by another mod\n");
  return text;
}

class RemovalTest : public test::OpsFixture {
 protected:
  RemovalTest() : OpsFixture("bvl_removal_test") {}

  // Drives RunRemove with a question callback and an outcome callback. It returns a default
  // OpOutcome when the outcome callback never fired, so the EXPECT fails without a crash.
  OpOutcome remove(const std::string& target, bool firstInstall = false,
                   bool answer = true,
                   const std::function<void()>& afterYes = {}) {
    std::optional<OpOutcome> stored;
    asked_.reset();
    ops::RunRemove({exeDir(), target, firstInstall, source_},
                   {[&](const ops::RemoveQuestion& question) {
                      asked_ = question;
                      // Resetting here makes any fault that afterYes arms count calls from the
                      // user's yes. With failAt(Rename, 3), the third rename after the question
                      // fails, not a rename made while planning.
                      fs::faults::reset();
                      if (afterYes) afterYes();
                      return answer;
                    },
                    [&](OpOutcome outcome) { stored = std::move(outcome); }});
    // Clears faults so an armed fault that never fired cannot hit the next operation or the
    // fixture's own file reads.
    fs::faults::reset();
    EXPECT_TRUE(stored);
    return stored.value_or(OpOutcome{});
  }

  // A nullopt text puts no file at that class's timeline, as sorceress needs.
  void putTimelines(
      const std::vector<std::pair<std::string, std::optional<std::string>>>&
          texts) {
    Files wanted;
    for (const auto& [name, text] : texts) {
      wanted[classTimelineRel(name)] = text;
    }
    setFiles(wanted);
  }

  // A listing error counts as zero backups, the same as a folder with none.
  std::size_t backupCount() const {
    auto listed = ListValidBackups(exeDir());
    return listed ? listed->size() : 0;
  }

  // Gives one entry per class, in the order of state->Classes: the pillar code, or "-" for
  // Kind::None, each followed by a space. A read error comes back as text, so a failed comparison
  // shows its message.
  std::string installedState(const std::string& dataRoot) const {
    auto state = ReadInstalledState(dataRoot);
    if (!state) return "error: " + state.error().message();
    std::string shown;
    for (const ClassPillars& pillars : state->Classes) {
      shown += pillars.kind == ClassPillars::Kind::None ? "-" : pillars.Code;
      shown += ' ';
    }
    return shown;
  }

  std::optional<ops::RemoveQuestion> asked_;
};

// Eight "-" entries, one for each of the eight classes that installedState lists.
const std::string kNoPillars = "- - - - - - - - ";

// --- Every other change stays ----------------------------------------------

TEST_F(RemovalTest, AnInstallFromNothingIsTakenOutToTheLastByte) {
  putTimelines({});
  Files none;
  // With every planned file absent, the install starts from nothing, so a full removal must leave
  // each of them absent again.
  for (const std::string& rel : kPlanned) none[rel] = std::nullopt;
  setFiles(none);
  // A file outside the plan, which the removal must not touch.
  tmp_.put(dataRel("hd\\keep.txt"), "another mod");
  installCode(modDir(), "gold2");

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  EXPECT_EQ(files(), none);
  EXPECT_EQ(tmp_.content(dataRel("hd\\keep.txt")), "another mod");
  ASSERT_TRUE(asked_);
  EXPECT_EQ(asked_->Codes, std::vector<std::string>{"gold2"});
  EXPECT_EQ(asked_->Removed, kPlanned);
  EXPECT_TRUE(asked_->Changed.empty());
  EXPECT_TRUE(asked_->ModFolder.empty());  // not one a first install made
  ASSERT_TRUE(outcome.Removal);
  EXPECT_TRUE(outcome.Removal->WithoutBackup.empty());
  EXPECT_TRUE(outcome.Removal->KeptAssets.empty());
  // The target folder stays because this was not a first install.
  EXPECT_TRUE(rawExists(modDir()));
}

TEST_F(RemovalTest, OtherModsChangesSinceTheInstallAllStay) {
  putTimelines(kOtherModTimelines);
  const Files before = files();
  // An asset that already existed before the install. Its bytes must come back after removal, so
  // the expectation below starts from beforeWithTexture.
  tmp_.put(dataRel(kPlanned[9]), "another mod's shared texture");
  const Files beforeWithTexture = files();
  installCode(modDir(), "gold2");

  // Other mods edit every timeline outside hth_dead, and add a file.
  Files later = files();
  for (const auto& [name, text] : kOtherModTimelines) {
    if (!text) continue;
    const std::string rel = classTimelineRel(name);
    // The other mod's edits are made to the installed text, which still holds the pillars.
    later[rel] = editedElsewhere(*later[rel]);
  }
  setFiles(later);
  tmp_.put(dataRel("hd\\new.json"), "{}");

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  Files expected = beforeWithTexture;
  for (const auto& [name, text] : kOtherModTimelines) {
    // The same edits made to the pre-install text give the result: the backup's bytes plus every
    // change the other mod made since.
    if (text) expected[classTimelineRel(name)] = editedElsewhere(*text);
  }
  const Files now = files();
  for (const std::string& rel : kPlanned) {
    EXPECT_EQ(now.at(rel), expected.at(rel)) << rel;
  }
  EXPECT_EQ(tmp_.content(dataRel("hd\\new.json")), "{}");
  ASSERT_TRUE(outcome.Removal);
  EXPECT_TRUE(outcome.Removal->WithoutBackup.empty());
  EXPECT_EQ(installedState(data()), kNoPillars);
  (void)before;
}

TEST_F(RemovalTest, HthDeadChangedSinceLosesOnlyThePillarEvents) {
  putTimelines(kOtherModTimelines);
  const Files before = files();
  installCode(modDir(), "gold2");
  const std::string amazon = classTimelineRel("amazon");
  Files later = files();
  const auto at = later[amazon]->find("other_mod_glow");
  ASSERT_NE(at, std::string::npos);
  // "other_mod_glow" is 14 bytes long, so the insert turns it into "other_mod_glow_v2". This edit
  // is inside hth_dead itself, so the backup's copy of that timeline no longer applies.
  later[amazon]->insert(at + 14, "_v2");
  setFiles(later);

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(outcome.Removal);
  // Only amazon is listed. Its hth_dead could not be put back from the backup, so the pillar
  // events were taken out of the current text instead.
  EXPECT_EQ(outcome.Removal->WithoutBackup, std::vector<std::string>{"amazon"});
  const Files now = files();
  // The top comment, CRLF line ends and walk's trailing commas stay byte for byte. hth_dead alone
  // is written out compactly, without its inner comment or trailing commas, but keeps the other
  // mod's renamed event and duration.
  EXPECT_EQ(now.at(amazon),
            "// top\r\n{\r\n\t\"timelines\": {\r\n\t\t\"walk\": "
            "{\"animationEvents\": [{\"name\": \"step\"},],},\r\n\t\t"
            "\"hth_dead\": {\"animationEvents\":[{\"name\":\"other_mod_glow_"
            "v2\",\"time\":0.5}],\"duration\":1.25},\r\n\t},\r\n}\r\n");
  for (const std::string& rel : kPlanned) {
    if (rel != amazon) {
      EXPECT_EQ(now.at(rel), before.at(rel)) << rel;
    }
  }
  EXPECT_EQ(installedState(data()), kNoPillars);
}

TEST_F(RemovalTest, AReinstallIsTakenBackToTheTextBeforeTheFirstInstall) {
  putTimelines(kOtherModTimelines);
  const Files before = files();
  installCode(modDir(), "gold2");
  installCode(modDir(), "red1");

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(asked_);
  // The question names only the code installed now, not the gold2 it replaced.
  EXPECT_EQ(asked_->Codes, std::vector<std::string>{"red1"});
  const Files now = files();
  // The timelines go back to the text before gold2, not to gold2's text: the reinstall did not
  // overwrite the first install's record of the original bytes.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(now.at(kPlanned[i]), before.at(kPlanned[i])) << kPlanned[i];
  }
  // Only red1's assets were the removal's to take; gold2's stay.
  EXPECT_FALSE(
      rawExists(dest("hd\\vfx\\colorlight\\drop_light_red1.particles")));
  EXPECT_FALSE(rawExists(dest("hd\\vfx\\colorlight\\red1.texture")));
  EXPECT_FALSE(rawExists(dest(kPlanned[9])));
  EXPECT_TRUE(rawExists(dest(kPlanned[8])));
}

TEST_F(RemovalTest, WithoutAnyBackupTheAssetsStayAndTheResultSaysSo) {
  putTimelines(kOtherModTimelines);
  installCode(modDir(), "gold2");
  const Files installed = files();
  // Moved where the tool does not look.
  ASSERT_TRUE(MoveFileW(toWide(exeDir() + "\\backups").c_str(),
                        toWide(exeDir() + "\\backups_elsewhere").c_str()));

  const OpOutcome outcome = remove(modDir());
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(outcome.Removal);
  // None of the eight timelines had a backup, so each one lost only its pillar events.
  EXPECT_EQ(outcome.Removal->WithoutBackup.size(), 8u);
  // With no record of what these paths held before, the three assets are kept with their installed
  // bytes rather than deleted.
  EXPECT_EQ(outcome.Removal->KeptAssets,
            (std::vector<std::string>{kPlanned[8], kPlanned[9], kPlanned[10]}));
  for (std::size_t i = 8; i < 11; ++i) {
    EXPECT_EQ(files().at(kPlanned[i]), installed.at(kPlanned[i]));
  }
  EXPECT_EQ(installedState(data()), kNoPillars);
}

TEST_F(RemovalTest, AFirstInstallsModFolderGoesWithIt) {
  const std::string mods = tmp_.path("mods");
  // The third argument marks a first install, which makes the mod folder mods\Brisvel itself.
  installCode(mods, "gold2", true);
  const std::string made = mods + "\\Brisvel";
  ASSERT_TRUE(rawExists(made + "\\Brisvel.mpq\\modinfo.json"));

  const OpOutcome outcome = remove(mods, true);
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  ASSERT_TRUE(asked_);
  EXPECT_EQ(asked_->ModFolder, made);
  ASSERT_TRUE(outcome.Removal);
  EXPECT_EQ(outcome.Removal->RemovedModFolder, made);
  EXPECT_FALSE(rawExists(made));
  // Only the folder the first install made is deleted, not the target folder next to it.
  EXPECT_TRUE(rawExists(modDir()));
}

// What a first install killed part-way leaves in its mod folder, which the
// removal takes all the same: no modinfo.json (written last), a temporary
// file beside one of its files (which the removal's backup keeps first),
// modinfo.json's temporary file holding a beginning of the package's bytes
// (which the package still holds). A modinfo.json of someone else's, or
// other bytes in its temporary file, keep the folder.
TEST_F(RemovalTest, AFirstInstallsModFolderGoesWithWhatAKillLeftInIt) {
  const std::string modinfo = "Brisvel\\Brisvel.mpq\\modinfo.json";
  const std::string modinfoTemp = modinfo + ".bvl_installer_tmp";
  const std::string temp = "Brisvel\\Brisvel.mpq\\data\\" +
                           classTimelineRel("druid") + ".bvl_installer_tmp";
  // The package's own modinfo.json. A read failure gives an empty string, which the next assert
  // stops on.
  const std::string package =
      fs::readFile(exeDir() + "\\modinfo.json").value_or("");
  // With more than two bytes, the half case is non-empty and shorter than the whole. For 3 bytes,
  // half is 1 byte.
  ASSERT_GT(package.size(), 2u);
  const struct {
    const char* name;
    std::string file;                  // below the mods folder
    std::optional<std::string> bytes;  // none: the file is deleted
    bool goes;
    bool kept = false;  // in the removal's backup
  } cases[] = {
      {"no modinfo.json", modinfo, std::nullopt, true},
      {"a temporary file", temp, "{\"timelines\": {\"wa", true, true},
      {"a player's own modinfo.json", modinfo, "{\"name\": \"a player's own\"}",
       false},
      {"modinfo.json's empty temporary file", modinfoTemp, "", true},
      {"half of modinfo.json in its temporary file", modinfoTemp,
       package.substr(0, package.size() / 2), true},
      {"all of modinfo.json in its temporary file", modinfoTemp, package, true},
      {"other bytes in modinfo.json's temporary file", modinfoTemp,
       package.substr(0, package.size() / 2) + "x", false},
  };
  // Each case gets its own fresh mods folder, so no case sees what an earlier one left behind.
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mods = tmp_.path("mods" + std::to_string(serial++));
    installCode(mods, "gold2", true);
    const std::string made = mods + "\\Brisvel";
    const std::string file = mods + "\\" + c.file;
    // A temporary modinfo.json means the kill came while writing it, so the real one must be
    // absent too.
    if (c.file == modinfoTemp) {
      // Killed while writing it: modinfo.json itself was never placed.
      ASSERT_TRUE(DeleteFileW(toWide(mods + "\\" + modinfo).c_str()));
    }
    if (c.bytes) {
      ASSERT_TRUE(test::tryPut(file, *c.bytes));
    } else {
      ASSERT_TRUE(DeleteFileW(toWide(file).c_str()));
    }

    const OpOutcome outcome = remove(mods, true);
    ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
    ASSERT_TRUE(asked_ && outcome.Removal);
    // An empty ModFolder means the question did not offer to delete the folder.
    EXPECT_EQ(asked_->ModFolder, c.goes ? made : "");
    EXPECT_EQ(outcome.Removal->RemovedModFolder, c.goes ? made : "");
    EXPECT_EQ(rawExists(made), !c.goes);
    // A folder that stays must keep the foreign bytes exactly.
    if (c.bytes && !c.goes) {
      EXPECT_EQ(fs::readFile(file).value_or(""), *c.bytes);
    } else if (c.kept) {
      ASSERT_EQ(outcome.Leftovers.size(), 1u);
      EXPECT_TRUE(samePath(outcome.Leftovers[0].Path, file));
      EXPECT_EQ(fs::readFile(outcome.Leftovers[0].Copy).value_or(""), *c.bytes);
    }
  }
}

TEST_F(RemovalTest, AFirstInstallsModFolderWithAnotherFileInItStays) {
  const std::string mods = tmp_.path("mods");
  installCode(mods, "gold2", true);
  tmp_.put("mods\\Brisvel\\Brisvel.mpq\\data\\mine.txt", "a player's");

  // The target is the mod folder itself, without the first-install flag, so the pillars go but the
  // folder and its modinfo.json stay. The player's mine.txt must survive as well.
  const OpOutcome outcome = remove(mods + "\\Brisvel");
  ASSERT_EQ(outcome.Kind, OutcomeKind::Done) << explained(outcome);
  EXPECT_TRUE(outcome.Removal->RemovedModFolder.empty());
  EXPECT_EQ(tmp_.content("mods\\Brisvel\\Brisvel.mpq\\data\\mine.txt"),
            "a player's");
  EXPECT_TRUE(rawExists(tmp_.path("mods\\Brisvel\\Brisvel.mpq\\modinfo.json")));
  // The pillars were taken from the data root inside the mod folder.
  EXPECT_EQ(installedState(tmp_.path("mods\\Brisvel\\Brisvel.mpq\\data")),
            kNoPillars);
}

// --- Nothing, no, and a failure
// ------------------------------------------------

TEST_F(RemovalTest, ATargetWithoutPillarsIsLeftUntouched) {
  const Files before = files();
  const OpOutcome outcome = remove(modDir());
  EXPECT_EQ(outcome.Kind, OutcomeKind::Done);
  ASSERT_TRUE(outcome.Removal);
  EXPECT_TRUE(outcome.Removal->NothingToRemove);
  // With nothing to remove, no question is asked and no backup folder is made.
  EXPECT_FALSE(asked_);
  EXPECT_TRUE(outcome.BackupPath.empty());
  EXPECT_EQ(backupCount(), 0u);
  EXPECT_EQ(files(), before);
}

TEST_F(RemovalTest, NoWritesNothingAndTakesNoBackup) {
  installCode(modDir(), "gold2");
  const Files installed = files();
  const std::size_t backups = backupCount();
  // Answering no cancels after the question and before any backup or write, so the file bytes and
  // the backup count are unchanged.
  const OpOutcome outcome = remove(modDir(), false, false);
  EXPECT_EQ(outcome.Kind, OutcomeKind::Canceled);
  EXPECT_EQ(files(), installed);
  EXPECT_EQ(backupCount(), backups);
}

TEST_F(RemovalTest, AFailedWriteRollsBackLogsAndItsBackupRestores) {
  installCode(modDir(), "gold2");
  const Files installed = files();
  const OpOutcome failed = remove(modDir(), false, true, [] {
    // The third rename after the yes fails. By then some files may already be placed, so the
    // rollback has work to do.
    fs::faults::failAt(fs::faults::Op::Rename, 3, Error("disk gone"));
  });
  ASSERT_EQ(failed.Kind, OutcomeKind::Failed) << explained(failed);
  ASSERT_TRUE(failed.Rollback);
  EXPECT_TRUE(failed.Rollback->ok()) << explained(failed);
  EXPECT_EQ(files(), installed);
  // A failed removal writes exactly one failure log, naming the pillar code and the phase.
  const auto logs = this->logs("_REMOVE_FAILED.log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("Pillar: gold2\r\nPhase: remove\r\n"),
            std::string::npos)
      << logs[0];

  // After a full rollback, the same removal can run again and succeed.
  const OpOutcome done = remove(modDir());
  ASSERT_EQ(done.Kind, OutcomeKind::Done) << explained(done);
  EXPECT_NE(files(), installed);
  // The removal's own backup is listed and puts the pillars back.
  ASSERT_TRUE(done.BackupPath.ends_with("_BeforeRemove"));
  auto listed = ListValidBackups(exeDir());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->front(), done.BackupPath);
  const OpOutcome restored = restore(modDir(), done.BackupPath);
  ASSERT_EQ(restored.Kind, OutcomeKind::Done) << explained(restored);
  EXPECT_EQ(files(), installed);
}

}  // namespace
}  // namespace bvl
