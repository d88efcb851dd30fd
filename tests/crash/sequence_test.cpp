// Random sequences of steps on a mods folder, each checked against a model
// that the test keeps: installs of random pillar codes (into an existing mod,
// and first installs that make a mod of their own), removals, restores of
// random backups, another program's edits (inside and outside hth_dead,
// timelines and other files added and deleted, as other mods do; now and
// then the player deletes the first install's mod folder), and kills of an
// install, removal or restore at a random moment (run in crash_runner and
// terminated).
//
// After every step the model must hold:
// - every file below each data root has exactly the bytes the model gives
//   it, and each file keeps the marks other programs put into it outside
//   hth_dead and the events they put inside: installs and removals keep
//   them, only a restore may take the file back to what a backup recorded;
// - after a kill, each file the killed operation may touch holds its
//   complete old bytes or the complete bytes the operation makes (a file
//   set aside counts as its old bytes), and any file it changed is named by
//   its own complete backup, which records the old bytes;
// - every complete backup is listed, validates, and records exactly what
//   the model had at each file it names, with a copy of every leftover
//   beside them; a restore leaves exactly what its backup recorded;
// - the target's state reading gives the codes and missing assets the model
//   expects, in both modes;
// - nothing else in the scratch folder changed: the package, another mod's
//   files outside its data root, a sentinel folder beside them.
// An operation the model expects to be refused must be, and write nothing;
// the one after a kill runs to its end and must end as the model expects.
//
//   BVL_SEQ_SEED   the random seed (default below, so that the test command
//                  takes the same steps each time; printed)
//   BVL_SEQ_STEPS  steps (default 150)
//   BVL_SEQ_LOG    1: print every step as it is taken
//
// A failure prints the seed and the step; the same seed takes the same steps
// up to the first kill that lands elsewhere in its operation. The long run:
//
//   cd build/windows/tests/crash
//   export BVL_WINEPREFIX=$PWD/../../wineprefix BVL_SEQ_STEPS=400
//   for s in 1 2 3; do
//     BVL_SEQ_SEED=$s bash ../../../../scripts/wine-run.sh sequence_tests.exe
//   done
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/atomic_write.h"
#include "core/backup.h"
#include "core/file_hash.h"
#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/remove.h"
#include "core/ops/restore.h"
#include "core/ops/target_lock.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/target.h"
#include "core/target_state.h"
#include "core/text/json_reader.h"
#include "core/text/json_writer.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"
#include "core/text/timeline_pillars.h"
#include "core/win_text.h"
#include "main_windows/win32_raii.h"
#include "tests/crash/crash_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/timeline_generator.h"

namespace bvl {
namespace {

using crash::exists;
using crash::regularFileBytes;
using crash::Runner;

constexpr std::uint64_t kDefaultSteps = 150;
constexpr std::uint64_t kDefaultSeed = 20261216;
// Small timelines keep hundreds of backups cheap to take and to check.
constexpr std::size_t kTimelineBytes = 24 * 1024;
constexpr double kKillChance = 0.35;
constexpr int kOther = 0;    // the existing mod
constexpr int kBrisvel = 1;  // the mod a first install makes
constexpr std::array<const char*, 2> kRootNames = {"Other", "Brisvel"};

// --- The model ---------------------------------------------------------------

// One file below a data root.
struct FileModel {
  std::string bytes;
  ClassPillars pillars;  // a class timeline's, as a reading must give it
  // Other programs' marks: comments and properties outside hth_dead, events
  // of their own inside it.
  std::set<std::string> outside;
  std::set<std::string> inside;
  // A killed write left it under its set-aside name.
  bool aside = false;
};

// Relative path -> file; a path that is not there has no file.
using Files = std::map<std::string, FileModel>;

struct RootModel {
  Files files;
  // What killed writes left beside a file (its path with the suffix), but
  // a file's own set-aside copy.
  Files siblings;
};

struct Model {
  std::array<RootModel, 2> roots;
  // The first install's mod folder, its .mpq folder, its modinfo.json.
  bool made = false;
  bool mpq = false;
  bool modinfo = false;
  // What a first install killed while writing modinfo.json left beside it:
  // a beginning of the package's modinfo.json, which goes with the folder.
  std::optional<std::string> modinfoTemp;
};

// What a backup records at each file it names: the file, or none.
using Recorded = std::map<std::string, std::optional<FileModel>>;

struct KnownBackup {
  int root = kOther;
  bool complete = false;
  bool beforeInstall = false;
  Recorded recorded;
};

enum class OpKind { Install, FirstInstall, Remove, RemoveFirst, Restore };
constexpr std::size_t kOpKinds = 5;
constexpr std::array<const char*, kOpKinds> kOpNames = {
    "installs", "first installs", "removals", "removals (first-install mode)",
    "restores"};

struct Op {
  OpKind kind = OpKind::Install;
  int root = kOther;
  std::string code;    // an install's
  std::string backup;  // a restore's folder name
  bool done = true;    // the model's expectation; otherwise refused
  // The files it may change, and for an install or a restore what each
  // becomes.
  std::vector<std::string> rels;
  Recorded made;
  // A removal's: the codes it takes out, and whether it finds none.
  std::set<std::string> codesOut;
  bool nothingToRemove = false;

  bool removal() const {
    return kind == OpKind::Remove || kind == OpKind::RemoveFirst;
  }
  bool firstMode() const {
    return kind == OpKind::FirstInstall || kind == OpKind::RemoveFirst;
  }
  std::string_view backupKind() const {
    if (removal()) return kBackupKindBeforeRemove;
    if (kind == OpKind::Restore) return kBackupKindBeforeRestore;
    return kBackupKindBeforeInstall;
  }
};

// How long an operation runs, in milliseconds, and how far into it its
// backup is complete.
struct Timing {
  double end = 300;
  double backupShare = 0.4;
  double backup() const { return end * backupShare; }
};

// Where a kill found its operation, from the disk.
enum KillStage {
  kEndedFirst,
  kBeforeBackup,
  kNothingWritten,
  kPartWritten,
  kAllWritten,
  kKillStages
};
constexpr std::array<const char*, kKillStages> kKillStageNames = {
    "ended before the kill", "before a complete backup",
    "backup complete, nothing written", "part written", "all written"};

enum Meddle {
  kMarkOutside,
  kEditInside,
  kTimelineDeleted,
  kTimelineAdded,
  kAssetWritten,
  kAssetDeleted,
  kOtherFileWritten,
  kOtherFileDeleted,
  kModFolderDeleted,
  kMeddles
};
constexpr std::array<const char*, kMeddles> kMeddleNames = {
    "outside hth_dead",
    "inside hth_dead",
    "timelines deleted",
    "timelines added",
    "assets written",
    "assets deleted",
    "other files written",
    "other files deleted",
    "the first install's mod deleted"};

std::string describe(const std::optional<std::string>& bytes) {
  return bytes ? std::to_string(bytes->size()) + " bytes" : "no file";
}

std::string describe(const ClassPillars& pillars) {
  switch (pillars.kind) {
    case ClassPillars::Kind::None:
      return "-";
    case ClassPillars::Kind::Installed:
      return pillars.Code;
    case ClassPillars::Kind::Other:
      return "other";
  }
  return "?";
}

std::string describe(const TargetState& state) {
  std::string text;
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    text +=
        std::string(PlayerClasses[i]) + "=" + describe(state.Classes[i]) + " ";
  }
  text += "missing:";
  for (const std::string& name : state.MissingAssets) text += " " + name;
  return text;
}

std::optional<std::string> bytesOf(const std::optional<FileModel>& file) {
  return file ? std::optional(file->bytes) : std::nullopt;
}

// Every regular file below folder by its relative path, but below the
// relative folders in skip: its bytes, or with stamps, what tells one state
// of it from another without reading it.
std::map<std::string, std::string> filesBelow(
    const std::string& folder, const std::vector<std::string>& skip = {},
    bool stamps = false) {
  std::map<std::string, std::string> found;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    auto listed = fs::listDirectory(rel.empty() ? folder : folder + "\\" + rel);
    if (!listed) continue;
    for (const fs::DirEntry& entry : *listed) {
      const std::string path =
          rel.empty() ? entry.name : rel + "\\" + entry.name;
      if (std::ranges::find(skip, path) != skip.end()) continue;
      if (entry.kind == fs::FileKind::Directory) {
        pending.push_back(path);
      } else if (!stamps) {
        found[path] =
            regularFileBytes(folder + "\\" + path).value_or("<not a file>");
      } else if (const auto seen = fs::identity(folder + "\\" + path)) {
        found[path] = std::to_string(seen->size) + " bytes, written " +
                      std::to_string(seen->lastWrite) + ", made " +
                      std::to_string(seen->created);
      }
    }
  }
  return found;
}

std::string shown(const std::string& bytes) {
  return bytes.size() <= 80 ? "\"" + bytes + "\""
                            : std::to_string(bytes.size()) + " bytes";
}

// Reports each path whose bytes differ between the two.
void expectSameFiles(const std::map<std::string, std::string>& want,
                     const std::map<std::string, std::string>& found,
                     const std::string& where) {
  for (const auto& [path, bytes] : want) {
    const auto at = found.find(path);
    if (at == found.end()) {
      ADD_FAILURE() << where << ": " << path << " is missing";
    } else if (at->second != bytes) {
      ADD_FAILURE() << where << ": " << path << " holds " << shown(at->second)
                    << ", not " << shown(bytes);
    }
  }
  for (const auto& [path, bytes] : found) {
    if (!want.contains(path)) {
      ADD_FAILURE() << where << ": unexpected " << path << " (" << bytes.size()
                    << " bytes)";
    }
  }
}

// --- Another program's edits of a timeline -----------------------------------

std::string spliced(std::string text, std::int64_t from, std::int64_t to,
                    std::string_view with) {
  text.replace(static_cast<std::size_t>(from),
               static_cast<std::size_t>(to - from), with);
  return text;
}

// The text with a property put first into its timelines object.
std::optional<std::string> withTimelineProperty(const std::string& text,
                                                std::string_view property) {
  auto site = findHthDeadSite(text);
  if (!site) return std::nullopt;
  if (site->Properties.empty()) {
    return spliced(text, site->TimelinesEnd - 1, site->TimelinesEnd - 1,
                   property);
  }
  const std::int64_t first = site->Properties[0].PropertyStart;
  return spliced(text, first, first, std::string(property) + ",");
}

// The text with its hth_dead object changed by change; none without an
// hth_dead object.
std::optional<std::string> withHthDead(
    const std::string& text, const std::function<void(JSONObject&)>& change) {
  auto site = findHthDeadSite(text);
  if (!site || !site->hthDead()) return std::nullopt;
  const jsoncObjectProperty& hthDead = *site->hthDead();
  auto strict = stripJSONC(std::string_view(text).substr(
      static_cast<std::size_t>(hthDead.ValueStart),
      static_cast<std::size_t>(hthDead.ValueEnd - hthDead.ValueStart)));
  if (!strict) return std::nullopt;
  auto value = parseJSON(*strict);
  if (!value || value->object() == nullptr) return std::nullopt;
  change(*value->object());
  return spliced(text, hthDead.ValueStart, hthDead.ValueEnd,
                 writeCompactJSON(*value));
}

JSONList& animationEvents(JSONObject& hthDead) {
  JSONValue* events = hthDead.find("animationEvents");
  if (events == nullptr || events->list() == nullptr) {
    events = &hthDead.set("animationEvents", JSONList{});
  }
  return *events->list();
}

// The text without its hth_dead property.
std::optional<std::string> withoutHthDead(const std::string& text) {
  auto site = findHthDeadSite(text);
  if (!site || !site->HthDead) return std::nullopt;
  const std::size_t index = *site->HthDead;
  const jsoncObjectProperty& gone = site->Properties[index];
  if (gone.CommaAfterValue >= 0) {
    return spliced(text, gone.PropertyStart, gone.CommaAfterValue + 1, "");
  }
  if (index > 0 && site->Properties[index - 1].CommaAfterValue >= 0) {
    return spliced(text, site->Properties[index - 1].CommaAfterValue,
                   gone.ValueEnd, "");
  }
  return spliced(text, gone.PropertyStart, gone.ValueEnd, "");
}

std::string eventNamed(const std::string& name) {
  return "{\"name\": \"" + name + "\", \"eventType\": \"SpawnSound\"}";
}

// A class timeline another mod brings along, with its mark in a comment and,
// given an event, an hth_dead of its own.
std::string anotherModsTimeline(const std::string& mark,
                                const std::string& event, bool crlf) {
  const std::string nl = crlf ? "\r\n" : "\n";
  std::string text = "// another mod's timeline " + mark + nl + "{" + nl +
                     "\t\"timelines\": {" + nl +
                     "\t\t\"hth_death\": {\"duration\": 1.5}," + nl;
  if (!event.empty()) {
    text += "\t\t\"hth_dead\": {\"duration\": 0.5, \"animationEvents\": [" +
            eventNamed(event) + "]}," + nl;
  }
  return text + "\t}," + nl + "}" + nl;
}

// --- The test ----------------------------------------------------------------

class SequenceTest : public crash::CrashFixture {
 protected:
  void SetUp() override;
  void TearDown() override {
    // Hundreds of backups take minutes to remove file by file under Wine;
    // the host takes its time too on a busy machine.
    bury(backupsDir());
    bury(modsDir());
    sweep();
    for (int i = 0; i < 6; ++i) {
      if (test::waitUntil([&] {
            auto listed = fs::listDirectory(tmp_.path("graveyard"));
            return !listed || listed->empty();
          })) {
        break;
      }
    }
    CrashFixture::TearDown();
  }

  std::string modsDir() const { return tmp_.path("mods"); }
  std::string brisvelDir() const { return tmp_.path("mods\\Brisvel"); }
  std::string brisvelMpq() const { return brisvelDir() + "\\Brisvel.mpq"; }
  std::string modinfoPath() const { return brisvelMpq() + "\\modinfo.json"; }
  std::string modinfoTempPath() const {
    return modinfoPath() + std::string(kTempSuffix);
  }
  std::string rootData(int root) const {
    return root == kOther ? dataRoot() : brisvelMpq() + "\\data";
  }
  std::string rootTarget(int root) const {
    return root == kOther ? modDir() : brisvelDir();
  }
  std::string at(int root, const std::string& rel) const {
    return rootData(root) + "\\" + rel;
  }

  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  std::string randomCode() {
    return std::string(PillarColours[below(PillarColours.size())]) +
           static_cast<char>('1' + below(3));
  }
  std::string nextMark(std::string_view prefix) {
    return std::string(prefix) + std::to_string(++marks_) + "_";
  }

  void takeStep();
  void operate(Op op);
  void plan(Op& op);
  std::optional<ops::OpOutcome> runHere(const Op& op);
  void timeRun(std::size_t index, crash::Clock::time_point start,
               std::optional<crash::Clock::time_point> asked);
  std::vector<std::string> runnerArgs(const Op& op) const;
  std::string opTarget(const Op& op) const;
  std::set<std::string> registerBackup(const Op& op, const Model& before,
                                       const std::string& name);
  KillStage adopt(const Op& op, const Model& before, bool done,
                  const std::set<std::string>& named);
  std::optional<std::optional<FileModel>> madeBy(
      const Op& op, const std::string& rel, const std::optional<FileModel>& old,
      const std::optional<std::string>& found, std::string& why) const;
  void adoptFolders(const Op& op, const Model& before, bool done);
  bool recordedBeforeInstall(int root, const std::string& rel,
                             const std::string& bytes) const;

  void meddle();
  void putFile(int root, const std::string& rel, FileModel file);
  void deleteFile(int root, const std::string& rel);
  std::vector<std::string> present(
      int root, const std::function<bool(const std::string&)>& which) const;

  void checkAll();
  void expectRoot(int root) const;
  void expectFolders() const;
  void expectReadings() const;
  void expectBackups() const;
  TargetState expectedReading(int root) const;
  std::map<std::string, std::string> outsideTheRoots() const;

  void say(const std::string& line);
  void printSummary(double seconds) const;

  std::uint64_t sequenceSeed_ = 0;
  std::uint64_t steps_ = kDefaultSteps;
  bool logSteps_ = false;
  std::mt19937_64 random_;
  int step_ = 0;
  int marks_ = 0;
  Model model_;
  std::map<std::string, KnownBackup> backups_;    // by folder name
  std::map<std::string, std::string> package_;    // asset rel -> its bytes
  std::map<std::string, std::string> baselines_;  // class -> vanilla text
  std::vector<std::string> assetRels_;
  std::vector<std::string> removableRels_;
  std::string modinfo_;
  std::map<std::string, std::string> sentinel_;
  bool afterKill_ = false;
  // By kind, from the operation's start and from its confirmation: how
  // long the runs in this process took, and where kills found the backup.
  std::array<Timing, kOpKinds> fromStart_;
  std::array<Timing, kOpKinds> afterAsking_;
  std::vector<std::string> log_;

  // The tally.
  std::array<int, kOpKinds> ran_{};
  std::array<int, kOpKinds> refused_{};
  std::array<int, kOpKinds> killed_{};
  int nothingToRemove_ = 0;
  std::array<int, kMeddles> meddles_{};
  std::array<int, kKillStages> killStages_{};
  int setAsideSeen_ = 0;
  int revived_ = 0;  // deleted files whose leftover copy comes back
  int modinfoTempsLeft_ = 0;
  int leftoversTaken_ = 0;
};

void SequenceTest::SetUp() {
  CrashFixture::SetUp();
  if (HasFatalFailure()) return;
  sequenceSeed_ = crash::envNumber("BVL_SEQ_SEED", kDefaultSeed);
  steps_ = crash::envNumber("BVL_SEQ_STEPS", kDefaultSteps);
  logSteps_ = crash::envNumber("BVL_SEQ_LOG", 0) != 0;
  random_.seed(sequenceSeed_);
  std::printf("sequence test: seed %llu, %llu steps\n",
              static_cast<unsigned long long>(sequenceSeed_),
              static_cast<unsigned long long>(steps_));
  std::fflush(stdout);

  for (const std::string_view colour : PillarColours) {
    for (const char variant : {'1', '2', '3'}) {
      for (const std::string& asset :
           colourLightAssets(std::string(colour) + variant)) {
        const std::string rel = colourLightRel(asset);
        if (package_.contains(rel)) continue;
        auto bytes =
            fs::readFile(exeDir() + "\\" + colourLightSourceRel(asset));
        ASSERT_TRUE(bytes) << bytes.error().message();
        package_[rel] = *bytes;
        assetRels_.push_back(rel);
      }
    }
  }
  for (const std::string_view className : PlayerClasses) {
    auto text = fs::readFile(BaselinePath(exeDir(), className));
    ASSERT_TRUE(text) << text.error().message();
    baselines_[std::string(className)] = *text;
    removableRels_.push_back(classTimelineRel(className));
  }
  removableRels_.insert(removableRels_.end(), assetRels_.begin(),
                        assetRels_.end());
  auto modinfo = fs::readFile(exeDir() + "\\modinfo.json");
  ASSERT_TRUE(modinfo) << modinfo.error().message();
  modinfo_ = *modinfo;

  // The existing mod: big timelines another mod wrote, but none for the
  // sorceress, an older colour texture, and a file of its own.
  Files& other = model_.roots[kOther].files;
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    if (PlayerClasses[i] == "sorceress") continue;
    for (auto seed = static_cast<std::uint32_t>(sequenceSeed_ * 8 + i);;
         seed += 8) {
      auto made = testgen::generateRealisticTimeline(seed, kTimelineBytes);
      auto pillars = timelinePillars(made.text, PlayerClasses[i]);
      if (!made.text.contains(pillarEventNamePrefix) && pillars &&
          pillars->kind == ClassPillars::Kind::None) {
        other[classTimelineRel(PlayerClasses[i])].bytes = std::move(made.text);
        break;
      }
    }
  }
  other[colourLightRel(kColourLightTexture)].bytes =
      "an older colour texture of an earlier install";
  other[kBystander].bytes = kBystanderBytes;
  crash::TargetState laidOut;
  for (const auto& [rel, file] : other) laidOut[rel] = file.bytes;
  putTarget(laidOut);
  if (HasFatalFailure()) return;
  clearBackups();

  // What no step may change: another mod beside them, the existing mod's
  // files outside its data root, a folder of someone else's.
  tmp_.put("mods\\Other\\Other.mpq\\modinfo.json", "{\"name\": \"Other\"}");
  tmp_.put("mods\\Other\\readme.txt", "the other mod's notes");
  tmp_.put("mods\\Unrelated\\Unrelated.mpq\\data\\hd\\global\\u.txt",
           "an unrelated mod");
  tmp_.put("sentinel\\note.txt", "beside the mods");
  tmp_.put("sentinel\\deep\\data.bin", std::string("\0\1\2\3", 4));
  sentinel_ = outsideTheRoots();
}

// --- Steps -------------------------------------------------------------------

void SequenceTest::say(const std::string& line) {
  log_.push_back("step " + std::to_string(step_) + ": " + line);
  if (logSteps_) {
    std::printf("%s\n", log_.back().c_str());
    std::fflush(stdout);
  }
}

void SequenceTest::takeStep() {
  // Weights: installs into the existing mod and into the first install's,
  // first installs, removals from the existing mod, from the first
  // install's, in first-install mode, restores, other programs' edits. Those
  // the model expects to be refused come now and then.
  std::discrete_distribution<int> kind(
      {14, model_.mpq ? 5.0 : 0.5, model_.made ? 1.0 : 8.0, 8,
       model_.mpq ? 3.0 : 0.5, model_.made ? 5.0 : 1.0, 12, 40});
  constexpr std::array<std::pair<OpKind, int>, 7> kOps = {{
      {OpKind::Install, kOther},
      {OpKind::Install, kBrisvel},
      {OpKind::FirstInstall, kBrisvel},
      {OpKind::Remove, kOther},
      {OpKind::Remove, kBrisvel},
      {OpKind::RemoveFirst, kBrisvel},
      {OpKind::Restore, kOther},
  }};
  const auto picked = static_cast<std::size_t>(kind(random_));
  if (picked == kOps.size()) return meddle();
  Op op;
  std::tie(op.kind, op.root) = kOps[picked];
  if (op.kind == OpKind::Install || op.kind == OpKind::FirstInstall) {
    op.code = randomCode();
  }
  if (op.kind == OpKind::Restore) {
    std::vector<std::string> complete;
    for (const auto& [name, backup] : backups_) {
      if (backup.complete) complete.push_back(name);
    }
    if (complete.empty()) return meddle();
    op.backup = pick(complete);
    op.root = backups_.at(op.backup).root;
  }
  operate(std::move(op));
}

std::string describeOp(const Op& op) {
  switch (op.kind) {
    case OpKind::Install:
      return "install " + op.code + " into " + kRootNames[op.root];
    case OpKind::FirstInstall:
      return "first install " + op.code;
    case OpKind::Remove:
      return std::string("removal from ") + kRootNames[op.root];
    case OpKind::RemoveFirst:
      return "removal in first-install mode";
    case OpKind::Restore:
      return "restore " + op.backup + " into " + kRootNames[op.root];
  }
  return "?";
}

std::string classOf(const std::string& rel) {
  for (const std::string_view className : PlayerClasses) {
    if (classTimelineRel(className) == rel) return std::string(className);
  }
  return {};
}

// What the model expects of op, and the files it may change.
void SequenceTest::plan(Op& op) {
  const Files& files = model_.roots[op.root].files;
  // As the operation reads it, a set-aside file put back first.
  const auto now = [&](const std::string& rel) -> std::optional<FileModel> {
    const auto found = files.find(rel);
    if (found == files.end()) return std::nullopt;
    FileModel file = found->second;
    file.aside = false;
    return file;
  };
  switch (op.kind) {
    case OpKind::Install:
    case OpKind::FirstInstall:
      op.done = op.kind == OpKind::FirstInstall
                    ? !model_.made
                    : op.root == kOther || model_.mpq;
      op.rels = PlannedRels(op.code);
      for (const std::string& rel : op.rels) {
        const auto was = now(rel);
        FileModel file;
        if (const std::string className = classOf(rel); !className.empty()) {
          auto patched = PatchCombinedTimelines(
              was ? was->bytes : baselines_.at(className), className, op.code);
          ASSERT_TRUE(patched) << rel << ": " << patched.error().message();
          file.bytes = std::move(*patched);
          file.pillars = {ClassPillars::Kind::Installed, op.code};
          if (was) {
            file.outside = was->outside;
            file.inside = was->inside;
          }
        } else {
          file.bytes = package_.at(rel);
        }
        op.made[rel] = std::move(file);
      }
      break;
    case OpKind::Remove:
    case OpKind::RemoveFirst:
      op.done =
          op.kind == OpKind::RemoveFirst || op.root == kOther || model_.mpq;
      op.rels = removableRels_;
      op.nothingToRemove = true;
      for (const std::string_view className : PlayerClasses) {
        const auto was = now(classTimelineRel(className));
        if (!was || was->pillars.kind == ClassPillars::Kind::None) continue;
        op.nothingToRemove = false;
        if (was->pillars.kind == ClassPillars::Kind::Installed) {
          op.codesOut.insert(was->pillars.Code);
        }
      }
      // A leftover beside a removable file is something to remove too: the
      // removal's backup keeps it, then it goes.
      for (const std::string& rel : removableRels_) {
        for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
          if (model_.roots[op.root].siblings.contains(rel +
                                                      std::string(suffix))) {
            op.nothingToRemove = false;
          }
        }
      }
      break;
    case OpKind::Restore:
      op.done = op.root == kOther || model_.mpq;
      op.made = backups_.at(op.backup).recorded;
      for (const auto& [rel, file] : op.made) op.rels.push_back(rel);
      break;
  }
}

std::string SequenceTest::opTarget(const Op& op) const {
  return op.firstMode() ? modsDir() : rootTarget(op.root);
}

std::optional<ops::OpOutcome> SequenceTest::runHere(const Op& op) {
  std::optional<ops::OpOutcome> stored;
  const ops::OutcomeStore store = [&](ops::OpOutcome outcome) {
    stored = std::move(outcome);
  };
  const auto start = crash::Clock::now();
  std::optional<crash::Clock::time_point> asked;
  const auto yes = [&] {
    asked = crash::Clock::now();
    return true;
  };
  switch (op.kind) {
    case OpKind::Install:
    case OpKind::FirstInstall:
      ops::RunInstall(
          {exeDir(), opTarget(op), op.firstMode(), op.code, source_},
          {[&](const ops::InstallQuestion&) { return yes(); }, store});
      break;
    case OpKind::Remove:
    case OpKind::RemoveFirst:
      ops::RunRemove(
          {exeDir(), opTarget(op), op.firstMode(), source_},
          {[&](const ops::RemoveQuestion&) { return yes(); }, store});
      break;
    case OpKind::Restore:
      ops::RunRestore({exeDir(), opTarget(op), backupsDir() + "\\" + op.backup},
                      store);
      break;
  }
  if (stored && stored->Kind == ops::OutcomeKind::Done) {
    timeRun(static_cast<std::size_t>(op.kind), start, asked);
  }
  return stored;
}

// Where kills are aimed: at the lengths of the latest runs in this process.
void SequenceTest::timeRun(std::size_t index, crash::Clock::time_point start,
                           std::optional<crash::Clock::time_point> asked) {
  const auto blend = [](double& end, double ms) { end = 0.6 * end + 0.4 * ms; };
  blend(fromStart_[index].end, crash::msSince(start));
  if (asked) blend(afterAsking_[index].end, crash::msSince(*asked));
}

std::vector<std::string> SequenceTest::runnerArgs(const Op& op) const {
  const std::string mode = op.firstMode() ? "first" : "normal";
  switch (op.kind) {
    case OpKind::Install:
    case OpKind::FirstInstall:
      return {"install",         exeDir(), opTarget(op),
              sourceStateFile(), op.code,  mode};
    case OpKind::Remove:
    case OpKind::RemoveFirst:
      return {"remove", exeDir(), opTarget(op), sourceStateFile(), mode};
    case OpKind::Restore:
      break;
  }
  return {"restore", exeDir(), opTarget(op), backupsDir() + "\\" + op.backup};
}

void SequenceTest::operate(Op op) {
  plan(op);
  if (HasFatalFailure()) return;
  const auto index = static_cast<std::size_t>(op.kind);
  const std::string what = describeOp(op);
  const Model before = model_;
  const std::vector<std::string> earlier = backupFolders();
  // The operation after a kill runs to its end.
  // A removal with nothing to remove is over too soon to aim at.
  const bool kill = op.done && !(op.removal() && op.nothingToRemove) &&
                    !afterKill_ && chance(kKillChance);
  if (op.done) afterKill_ = false;
  ++ran_[index];
  bool done = true;
  std::string backup;
  std::string line = what;
  Timing* timing = nullptr;
  double delay = 0;
  if (kill) {
    ++killed_[index];
    // Mostly timed from the confirmation, after the reading and planning
    // (a removal's reading of every backup grows with the sequence): the
    // backup and the writes follow it.
    const bool fromAsking = op.kind != OpKind::Restore && chance(0.8);
    timing = &(fromAsking ? afterAsking_ : fromStart_)[index];
    // Mostly between the backup's end and a little after the run's, where
    // the writes are.
    delay = chance(0.7) ? std::uniform_real_distribution<double>(
                              timing->backup(), timing->end * 1.1)(random_)
                        : std::uniform_real_distribution<double>(
                              0, timing->end * 1.2)(random_);
    // An open handle, as another installer looking at the target would have,
    // keeps the mutex alive through the kill: the next operation meets it
    // abandoned.
    const UniqueHandle onlooker(CreateMutexW(
        nullptr, FALSE, toWide(targetMutexName(rootData(op.root))).c_str()));
    std::string why;
    auto runner = Runner::start(runnerArgs(op), why);
    ASSERT_TRUE(runner) << what << ": " << why;
    if (fromAsking) {
      ASSERT_TRUE(runner->waitAsked(crash::kEndTimeoutMs))
          << what << ": never asked";
    }
    const auto from = crash::Clock::now();
    done = runner->waitEnd(static_cast<DWORD>(delay));
    const double ran = crash::msSince(from);
    runner->killNow();
    const std::string since = fromAsking ? " after asking" : "";
    if (done) {
      EXPECT_EQ(runner->exitCode(), 0u) << what << ": crash_runner failed";
      line += ", ended " + std::to_string(static_cast<int>(ran)) + " ms" +
              since + ", before its kill";
    } else {
      line +=
          ", killed " + std::to_string(static_cast<int>(delay)) + " ms" + since;
    }
    afterKill_ = !done;
  } else {
    const auto outcome = runHere(op);
    ASSERT_TRUE(outcome) << what << ": no outcome stored";
    if (!op.done) {
      EXPECT_EQ(outcome->Kind, ops::OutcomeKind::Refused)
          << what << ": not refused";
      ++refused_[index];
      EXPECT_EQ(backupFolders(), earlier)
          << what << ": a refused operation took a backup";
      say(what + ": refused");
      return;
    }
    ASSERT_EQ(outcome->Kind, ops::OutcomeKind::Done)
        << what << ": "
        << (outcome->Err ? outcome->Err->message() : "no error given");
    if (op.removal()) {
      ASSERT_TRUE(outcome->Removal) << what;
      EXPECT_EQ(outcome->Removal->NothingToRemove, op.nothingToRemove)
          << what << ": whether there was anything to remove";
    }
    if (!outcome->BackupPath.empty()) {
      backup = std::string(baseName(outcome->BackupPath));
    }
  }
  std::vector<std::string> fresh;
  for (const std::string& name : backupFolders()) {
    if (!backups_.contains(name)) fresh.push_back(name);
  }
  if (kill) {
    ASSERT_LE(fresh.size(), 1u) << what << ": more than one backup";
    if (!fresh.empty()) backup = fresh[0];
  } else {
    EXPECT_EQ(fresh, backup.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{backup})
        << what << ": the backups made";
  }
  if (done && !(op.removal() && op.nothingToRemove)) {
    EXPECT_FALSE(backup.empty()) << what << ": no backup";
  }
  const std::set<std::string> named = registerBackup(op, before, backup);
  const KillStage stage = adopt(op, before, done, named);
  adoptFolders(op, before, done);
  if (done && op.removal() && op.nothingToRemove) {
    ++nothingToRemove_;
    line += ", nothing to remove";
  }
  if (kill) {
    ++killStages_[done ? kEndedFirst : stage];
    // The backup's end lies between the kills that found it complete and
    // those that did not.
    const bool complete = done || stage != kBeforeBackup;
    if (complete == (delay < timing->backup())) {
      timing->backupShare =
          0.7 * timing->backupShare + 0.3 * std::min(delay / timing->end, 1.0);
    }
    if (!done) line += std::string(": ") + kKillStageNames[stage];
  }
  if (!backup.empty()) line += ", backup " + backup;
  say(line);
}

// Takes the backup op made (its folder's name, or empty) into the list of
// known ones, once it has proved to record exactly what the model had before
// op at each file it names, and a copy of each leftover beside them. Returns
// the files a complete backup names.
std::set<std::string> SequenceTest::registerBackup(const Op& op,
                                                   const Model& before,
                                                   const std::string& name) {
  std::set<std::string> named;
  if (name.empty()) return named;
  KnownBackup& known = backups_[name];
  known.root = op.root;
  if (!markedComplete(name)) return named;
  const std::string folder = backupsDir() + "\\" + name;
  auto manifest = LoadAndValidateBackup(folder);
  if (!manifest) {
    ADD_FAILURE() << name << " is marked complete but does not validate: "
                  << manifest.error().message();
    return named;
  }
  EXPECT_EQ(manifest->Kind, op.backupKind()) << name;
  EXPECT_TRUE(sameLocation(manifest->DataRoot, rootData(op.root)))
      << name << " records the data root " << manifest->DataRoot;
  const RootModel& was = before.roots[op.root];
  std::map<std::string, std::string> leftovers;
  for (const BackupEntry& entry : manifest->Entries) {
    const std::string rel = withBackslashes(entry.RelativePath);
    named.insert(rel);
    EXPECT_NE(std::ranges::find(op.rels, rel), op.rels.end())
        << name << " names " << rel;
    std::optional<FileModel> file;
    if (const auto found = was.files.find(rel); found != was.files.end()) {
      file = found->second;
      file->aside = false;
    }
    EXPECT_EQ(entry.Existed, file.has_value()) << name << ": " << rel;
    if (file && entry.Existed) {
      EXPECT_EQ(entry.SHA256, sha256Hex(file->bytes))
          << name << " does not record " << rel << " as it stood";
    }
    known.recorded[rel] = std::move(file);
    for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
      const std::string key = rel + std::string(suffix);
      if (const auto sibling = was.siblings.find(key);
          sibling != was.siblings.end()) {
        leftovers[key] = sibling->second.bytes;
      }
    }
  }
  expectSameFiles(leftovers,
                  filesBelow(folder + "\\" + std::string(kLeftoversFolder)),
                  name + "'s leftovers");
  leftoversTaken_ += static_cast<int>(leftovers.size());
  known.complete = true;
  known.beforeInstall = manifest->Kind == kBackupKindBeforeInstall;
  return named;
}

bool SequenceTest::recordedBeforeInstall(int root, const std::string& rel,
                                         const std::string& bytes) const {
  for (const auto& [name, backup] : backups_) {
    if (backup.root != root || !backup.complete || !backup.beforeInstall) {
      continue;
    }
    const auto found = backup.recorded.find(rel);
    if (found != backup.recorded.end() && found->second &&
        found->second->bytes == bytes) {
      return true;
    }
  }
  return false;
}

// What op leaves at rel when it holds found: the file as the model takes it
// in, or none when op does not leave that (why says what it leaves).
std::optional<std::optional<FileModel>> SequenceTest::madeBy(
    const Op& op, const std::string& rel, const std::optional<FileModel>& old,
    const std::optional<std::string>& found, std::string& why) const {
  using Made = std::optional<std::optional<FileModel>>;
  const auto unchanged = [&]() -> Made {
    if (bytesOf(old) == found) return Made(old);
    why = "the removal leaves it alone";
    return std::nullopt;
  };
  if (!op.removal()) {
    const std::optional<FileModel>& want = op.made.at(rel);
    if (bytesOf(want) == found) return Made(want);
    why = "the operation makes " + describe(bytesOf(want));
    return std::nullopt;
  }
  if (const std::string className = classOf(rel); !className.empty()) {
    if (!old || old->pillars.kind == ClassPillars::Kind::None) {
      return unchanged();
    }
    if (!found) {
      // Only what an install makes from the vanilla text goes whole.
      const auto made = PatchCombinedTimelines(baselines_.at(className),
                                               className, old->pillars.Code);
      if (old->pillars.kind == ClassPillars::Kind::Installed && made &&
          *made == old->bytes) {
        return Made(std::optional<FileModel>());
      }
      why = "only the pillar events go";
      return std::nullopt;
    }
    auto pillars = timelinePillars(*found, className);
    if (!pillars || pillars->kind != ClassPillars::Kind::None) {
      why = "pillar events are left";
      return std::nullopt;
    }
    FileModel file = *old;
    file.bytes = *found;
    file.pillars = {};
    return Made(file);
  }
  // A colour asset of a code taken out that holds the package's bytes goes
  // back to what an install's backup recorded, or stays.
  bool ours = false;
  for (const std::string& code : op.codesOut) {
    for (const std::string& asset : colourLightAssets(code)) {
      ours = ours || colourLightRel(asset) == rel;
    }
  }
  if (!old || !ours || old->bytes != package_.at(rel)) return unchanged();
  if (!found) return Made(std::optional<FileModel>());
  if (*found == old->bytes) return Made(old);
  if (recordedBeforeInstall(op.root, rel, *found)) {
    FileModel file;
    file.bytes = *found;
    return Made(file);
  }
  why = "no install's backup recorded those bytes";
  return std::nullopt;
}

// Takes the files op may change into the model as they are now: each as op
// leaves it, or, where op was killed, as it was before. Every file that
// changed must be named by op's complete backup, and every leftover that
// went must have been copied into it.
KillStage SequenceTest::adopt(const Op& op, const Model& before, bool done,
                              const std::set<std::string>& named) {
  RootModel& now = model_.roots[op.root];
  const RootModel& was = before.roots[op.root];
  const std::string what = describeOp(op);
  // A finished operation leaves no leftover beside its files; a removal
  // with nothing to remove only puts set-aside files back.
  const bool clears = done && !(op.removal() && op.nothingToRemove);
  int changed = 0;
  bool allMade = true;
  for (const std::string& rel : op.rels) {
    const std::string dest = at(op.root, rel);
    std::optional<std::string> found = regularFileBytes(dest);
    const bool aside = !found && !exists(dest) &&
                       regularFileBytes(dest + std::string(kOldSuffix));
    if (aside) {
      found = regularFileBytes(dest + std::string(kOldSuffix));
      ++setAsideSeen_;
    }
    std::optional<FileModel> old;
    if (const auto file = was.files.find(rel); file != was.files.end()) {
      old = file->second;
      old->aside = false;
    }
    std::string why;
    const auto made = madeBy(op, rel, old, found, why);
    allMade = allMade && made.has_value();
    std::optional<FileModel> taken = old;
    if (made) {
      taken = *made;
    } else if (done || bytesOf(old) != found) {
      ADD_FAILURE() << what << ": " << rel << " holds " << describe(found)
                    << (done ? ", not what the operation leaves"
                             : ", neither its old bytes (" +
                                   describe(bytesOf(old)) +
                                   ") nor what the operation leaves")
                    << ": " << why;
    }
    if (taken) {
      taken->aside = aside;
      now.files[rel] = *taken;
    } else {
      now.files.erase(rel);
    }
    if (bytesOf(taken) != bytesOf(old)) {
      ++changed;
      EXPECT_TRUE(named.contains(rel))
          << what << ": " << rel
          << " changed, but no complete backup of the operation names it";
    }

    for (const std::string_view suffix : {kTempSuffix, kOldSuffix}) {
      const std::string key = rel + std::string(suffix);
      const auto had = was.siblings.find(key);
      const auto sibling = regularFileBytes(dest + std::string(suffix));
      if (!sibling || (aside && suffix == kOldSuffix)) {
        if (had != was.siblings.end()) {
          EXPECT_TRUE(named.contains(rel))
              << what << ": the leftover " << key
              << " went without a copy in the operation's backup";
        }
        now.siblings.erase(key);
        continue;
      }
      EXPECT_FALSE(clears) << what << ": " << key << " is left beside the file";
      FileModel leftover;
      if (had != was.siblings.end() && had->second.bytes == *sibling) {
        leftover = had->second;
      } else if (suffix == kOldSuffix) {
        // Only a file's own earlier bytes are ever set aside.
        EXPECT_EQ(bytesOf(old), sibling)
            << what << ": " << key << " holds other bytes than the file had";
        if (old) leftover = *old;
      }
      leftover.bytes = *sibling;
      leftover.aside = false;
      now.siblings[key] = std::move(leftover);
    }
  }
  if (named.empty()) return kBeforeBackup;
  if (changed == 0) return kNothingWritten;
  return allMade ? kAllWritten : kPartWritten;
}

// The first install's mod folder after op: a first install makes it with its
// .mpq folder and modinfo.json; a removal from it takes it away once nothing
// but empty folders and modinfo.json is left in it.
void SequenceTest::adoptFolders(const Op& op, const Model& before, bool done) {
  const bool firstInstall = op.kind == OpKind::FirstInstall;
  const bool removal = op.removal() && op.root == kBrisvel;
  if (!firstInstall && !removal) return;
  const bool made = exists(brisvelDir());
  const bool mpq = exists(brisvelMpq());
  const auto modinfo = regularFileBytes(modinfoPath());
  if (modinfo) {
    EXPECT_EQ(*modinfo, modinfo_) << "the first install's modinfo.json";
  }
  const auto modinfoTemp = regularFileBytes(modinfoTempPath());
  const std::string what = describeOp(op);
  if (firstInstall && done) {
    EXPECT_TRUE(made && mpq && modinfo && !modinfoTemp)
        << what << ": the mod folder is not as made";
  }
  if (firstInstall && modinfoTemp) {
    EXPECT_TRUE(modinfo_.starts_with(*modinfoTemp))
        << what << ": " << modinfoTempPath() << " holds other bytes";
    ++modinfoTempsLeft_;
  }
  if (removal) {
    // modinfo.json's temporary file holds a beginning of the package's
    // bytes, which the package still holds: it goes with the folder.
    const RootModel& now = model_.roots[kBrisvel];
    const bool empty = now.files.empty() && now.siblings.empty();
    if (!empty || done) {
      EXPECT_EQ(made, before.made && !empty)
          << what << ": the first install's mod folder "
          << (empty ? "stays with nothing in it" : "is gone");
      EXPECT_EQ(mpq, before.mpq && !empty) << what;
      EXPECT_EQ(modinfo.has_value(), before.modinfo && !empty) << what;
      EXPECT_EQ(modinfoTemp, empty ? std::nullopt : before.modinfoTemp) << what;
    } else {
      // Killed while the folder went: nothing of it comes back.
      EXPECT_TRUE((before.made || !made) && (before.mpq || !mpq) &&
                  (before.modinfo || !modinfo))
          << what;
      EXPECT_TRUE(!modinfoTemp || modinfoTemp == before.modinfoTemp) << what;
    }
  }
  model_.made = made;
  model_.mpq = mpq;
  model_.modinfo = modinfo.has_value();
  model_.modinfoTemp = modinfoTemp;
}

// --- Another program ---------------------------------------------------------

std::vector<std::string> SequenceTest::present(
    int root, const std::function<bool(const std::string&)>& which) const {
  std::vector<std::string> rels;
  for (const auto& [rel, file] : model_.roots[root].files) {
    if (!file.aside && which(rel)) rels.push_back(rel);
  }
  return rels;
}

// Writes the file in place, as an editor saves.
void SequenceTest::putFile(int root, const std::string& rel, FileModel file) {
  const std::string dest = at(root, rel);
  auto folder = fs::createDirectories(parentPath(dest));
  ASSERT_TRUE(folder) << folder.error().message();
  auto written = fs::writeFile(dest, file.bytes);
  ASSERT_TRUE(written) << written.error().message();
  RootModel& files = model_.roots[root];
  if (const auto was = files.files.find(rel);
      was != files.files.end() && was->second.aside) {
    // Its set-aside copy stays beside it, a leftover now.
    FileModel copy = was->second;
    copy.aside = false;
    files.siblings[rel + std::string(kOldSuffix)] = std::move(copy);
  }
  file.aside = false;
  files.files[rel] = std::move(file);
}

void SequenceTest::deleteFile(int root, const std::string& rel) {
  auto removed = fs::remove(at(root, rel));
  ASSERT_TRUE(removed) << removed.error().message();
  RootModel& files = model_.roots[root];
  files.files.erase(rel);
  if (const auto copy = files.siblings.find(rel + std::string(kOldSuffix));
      copy != files.siblings.end()) {
    // With the file gone, the earlier bytes a killed write left beside it
    // look like a write stopped between its renames: the next operation
    // that looks at the file puts them back.
    FileModel file = copy->second;
    file.aside = true;
    files.files[rel] = std::move(file);
    files.siblings.erase(copy);
    ++revived_;
  }
}

void SequenceTest::meddle() {
  const int root = model_.mpq && exists(rootData(kBrisvel)) && chance(0.2)
                       ? kBrisvel
                       : kOther;
  const auto isTimeline = [](const std::string& rel) {
    return rel.ends_with(kTimelineFileName);
  };
  const auto isAsset = [&](const std::string& rel) {
    return package_.contains(rel);
  };
  const std::vector<std::string> timelines = present(root, isTimeline);
  std::vector<std::string> absent;
  for (const std::string_view className : PlayerClasses) {
    const std::string rel = classTimelineRel(className);
    const auto file = model_.roots[root].files.find(rel);
    if (file == model_.roots[root].files.end() || file->second.aside) {
      absent.push_back(rel);
    }
  }
  const std::vector<std::string> assets = present(root, isAsset);
  const std::vector<std::string> others =
      present(root, [&](const std::string& rel) {
        return !isTimeline(rel) && !isAsset(rel);
      });

  // The player deleting the first install's mod folder now and then lets
  // first installs go through again.
  std::discrete_distribution<int> kinds(
      {4, 4, 1.5, 1.5, 2, 1.5, 2, 1, model_.made ? 0.5 : 0.0});
  int kind = kinds(random_);
  // Where nothing is there to change or delete, something is written.
  if ((kind == kMarkOutside || kind == kEditInside ||
       kind == kTimelineDeleted) &&
      timelines.empty()) {
    kind = kTimelineAdded;
  }
  if (kind == kTimelineAdded && absent.empty()) kind = kMarkOutside;
  if (kind == kAssetDeleted && assets.empty()) kind = kAssetWritten;
  if (kind == kOtherFileDeleted && others.empty()) kind = kOtherFileWritten;
  ++meddles_[static_cast<std::size_t>(kind)];
  std::string line = std::string(kRootNames[root]) + ", another program: ";

  switch (kind) {
    case kMarkOutside:
    case kEditInside: {
      const std::string rel = pick(timelines);
      FileModel file = model_.roots[root].files.at(rel);
      const std::string& text = file.bytes;
      std::optional<std::string> edited;
      if (kind == kMarkOutside) {
        const std::string mark = nextMark("seq_mark_");
        switch (below(3)) {
          case 0:
            edited = "// " + mark + "\r\n" + text;
            break;
          case 1:
            edited = text + "\n/* " + mark + " */\n";
            break;
          default:
            edited = withTimelineProperty(
                text, "\"" + mark + "\": {\"duration\": 1}");
            break;
        }
        ASSERT_TRUE(edited) << rel;
        file.outside.insert(mark);
        line += mark + " outside hth_dead in " + rel;
      } else {
        const std::string mark = nextMark("seq_event_");
        const auto site = findHthDeadSite(text);
        ASSERT_TRUE(site) << rel;
        // An event of its own added, a pillar event taken out, an hth_dead
        // of its own in place of whatever stood there, or none.
        std::size_t variant = site->HthDead ? below(4) : 2;
        if (variant == 1 && file.pillars.kind == ClassPillars::Kind::None) {
          variant = 0;
        }
        if (variant == 0) {
          edited = withHthDead(text, [&](JSONObject& hthDead) {
            JSONList& events = animationEvents(hthDead);
            auto event = parseJSON(eventNamed(mark));
            const auto where = chance(0.5) ? events.begin() : events.end();
            events.insert(where, std::move(*event));
          });
          file.inside.insert(mark);
          line += mark + " inside hth_dead in " + rel;
        } else if (variant == 1) {
          std::size_t left = 0;
          edited = withHthDead(text, [&](JSONObject& hthDead) {
            JSONList& events = animationEvents(hthDead);
            std::vector<std::size_t> pillars;
            for (std::size_t i = 0; i < events.size(); ++i) {
              if (isPillarEvent(events[i])) pillars.push_back(i);
            }
            if (pillars.empty()) return;
            events.erase(events.begin() +
                         static_cast<std::ptrdiff_t>(pick(pillars)));
            left = pillars.size() - 1;
          });
          file.pillars = left > 0 ? ClassPillars{ClassPillars::Kind::Other, ""}
                                  : ClassPillars{};
          line += "a pillar event taken out of " + rel;
        } else if (variant == 2) {
          const std::string own =
              "{ /* another mod's */ \"duration\": 0.5, \"animationEvents\": "
              "[" +
              eventNamed(mark) + "]}";
          edited = site->HthDead
                       ? spliced(text, site->hthDead()->ValueStart,
                                 site->hthDead()->ValueEnd, own)
                       : withTimelineProperty(text, "\"hth_dead\": " + own);
          file.pillars = {};
          file.inside = {mark};
          line += "its own hth_dead with " + mark + " in " + rel;
        } else {
          edited = withoutHthDead(text);
          file.pillars = {};
          file.inside.clear();
          line += "hth_dead taken out of " + rel;
        }
        ASSERT_TRUE(edited) << rel;
      }
      file.bytes = std::move(*edited);
      putFile(root, rel, std::move(file));
      break;
    }
    case kTimelineDeleted: {
      const std::string rel = pick(timelines);
      deleteFile(root, rel);
      line += rel + " deleted";
      break;
    }
    case kTimelineAdded: {
      const std::string rel = pick(absent);
      FileModel file;
      const std::string mark = nextMark("seq_mark_");
      const std::string event = chance(0.6) ? nextMark("seq_event_") : "";
      file.bytes = anotherModsTimeline(mark, event, chance(0.5));
      file.outside = {mark};
      if (!event.empty()) file.inside = {event};
      putFile(root, rel, std::move(file));
      line += rel + " added";
      break;
    }
    case kAssetWritten: {
      // Mostly an asset of a code the timelines carry.
      std::vector<std::string> rels = assetRels_;
      if (chance(0.6)) {
        std::vector<std::string> installed;
        for (const auto& [rel, file] : model_.roots[root].files) {
          if (file.pillars.kind != ClassPillars::Kind::Installed) continue;
          for (const std::string& asset :
               colourLightAssets(file.pillars.Code)) {
            installed.push_back(colourLightRel(asset));
          }
        }
        if (!installed.empty()) rels = std::move(installed);
      }
      const std::string rel = pick(rels);
      FileModel file;
      file.bytes = "another program's colour asset " + nextMark("seq_mark_");
      putFile(root, rel, std::move(file));
      line += rel + " written";
      break;
    }
    case kAssetDeleted: {
      const std::string rel = pick(assets);
      deleteFile(root, rel);
      line += rel + " deleted";
      break;
    }
    case kOtherFileWritten: {
      const std::string rel =
          pick(std::vector<std::string>{kBystander, "hd\\global\\seq_other.txt",
                                        "hd\\vfx\\colorlight\\seq.particles",
                                        "local\\lng\\strings\\seq.json"});
      FileModel file;
      file.bytes = "another program's file " + nextMark("seq_mark_");
      putFile(root, rel, std::move(file));
      line += rel + " written";
      break;
    }
    case kOtherFileDeleted: {
      const std::string rel = pick(others);
      deleteFile(root, rel);
      line += rel + " deleted";
      break;
    }
    default: {
      auto removed = fs::removeTree(brisvelDir());
      ASSERT_TRUE(removed) << removed.error().message();
      model_.roots[kBrisvel] = {};
      model_.made = model_.mpq = model_.modinfo = false;
      model_.modinfoTemp.reset();
      line = "the player deleted the first install's mod folder";
      break;
    }
  }
  say(line);
}

// --- Checks ------------------------------------------------------------------

void SequenceTest::expectRoot(int root) const {
  const RootModel& files = model_.roots[root];
  std::map<std::string, std::string> want;
  for (const auto& [rel, file] : files.files) {
    want[file.aside ? rel + std::string(kOldSuffix) : rel] = file.bytes;
    for (const auto* marks : {&file.outside, &file.inside}) {
      for (const std::string& mark : *marks) {
        EXPECT_TRUE(file.bytes.contains(mark))
            << kRootNames[root] << ": " << rel << " lost another program's "
            << mark;
      }
    }
  }
  for (const auto& [key, file] : files.siblings) want[key] = file.bytes;
  expectSameFiles(want, filesBelow(rootData(root)), kRootNames[root]);
}

void SequenceTest::expectFolders() const {
  EXPECT_EQ(exists(brisvelDir()), model_.made) << "the first install's mod";
  EXPECT_EQ(exists(brisvelMpq()), model_.mpq) << "its .mpq folder";
  std::map<std::string, std::string> want;
  if (model_.modinfo) want["Brisvel.mpq\\modinfo.json"] = modinfo_;
  if (model_.modinfoTemp) {
    want["Brisvel.mpq\\modinfo.json" + std::string(kTempSuffix)] =
        *model_.modinfoTemp;
  }
  expectSameFiles(want, filesBelow(brisvelDir(), {"Brisvel.mpq\\data"}),
                  "the first install's mod folder");
}

TargetState SequenceTest::expectedReading(int root) const {
  const Files& files = model_.roots[root].files;
  const auto standing = [&](const std::string& rel) -> const FileModel* {
    const auto found = files.find(rel);
    return found == files.end() || found->second.aside ? nullptr
                                                       : &found->second;
  };
  TargetState state;
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    const FileModel* file = standing(classTimelineRel(PlayerClasses[i]));
    if (file == nullptr) continue;
    state.Classes[i] = file->pillars;
    if (file->pillars.kind == ClassPillars::Kind::Installed &&
        std::ranges::find(codes, file->pillars.Code) == codes.end()) {
      codes.push_back(file->pillars.Code);
    }
  }
  for (const std::string& code : codes) {
    for (const std::string& asset : colourLightAssets(code)) {
      if (standing(colourLightRel(asset)) == nullptr &&
          std::ranges::find(state.MissingAssets, asset) ==
              state.MissingAssets.end()) {
        state.MissingAssets.push_back(asset);
      }
    }
  }
  return state;
}

void SequenceTest::expectReadings() const {
  const auto same = [](const TargetState& a, const TargetState& b) {
    return a.Classes == b.Classes && a.MissingAssets == b.MissingAssets;
  };
  const auto reading = [&](const Result<TargetState>& read,
                           const TargetState& want, const std::string& what) {
    if (!read) {
      ADD_FAILURE() << what << " does not read: " << read.error().message();
    } else {
      EXPECT_TRUE(same(*read, want)) << what << " reads\n  " << describe(*read)
                                     << "\nnot\n  " << describe(want);
    }
  };
  reading(ReadTargetState(modDir(), false), expectedReading(kOther),
          "the existing mod");
  const auto brisvel = ReadTargetState(brisvelDir(), false);
  if (model_.mpq) {
    reading(brisvel, expectedReading(kBrisvel), "the first install's mod");
  } else {
    EXPECT_FALSE(brisvel) << "the first install's mod reads, but is not there";
  }
  // The mods folder in first-install mode: the first install's mod once it
  // stands there.
  const auto first = ReadTargetState(modsDir(), true);
  if (!model_.made) {
    reading(first, TargetState{}, "the mods folder in first-install mode");
    if (first) {
      EXPECT_EQ(first->ExistingModFolder, "");
    }
  } else if (model_.mpq) {
    reading(first, expectedReading(kBrisvel),
            "the mods folder in first-install mode");
    if (first) {
      EXPECT_EQ(first->ExistingModFolder, brisvelDir());
    }
  } else {
    EXPECT_FALSE(first) << "a mod folder without its .mpq folder reads";
  }
}

void SequenceTest::expectBackups() const {
  std::set<std::string> complete;
  for (const std::string& name : backupFolders()) {
    const auto known = backups_.find(name);
    if (known == backups_.end()) {
      ADD_FAILURE() << "a backup no step took: " << name;
    } else if (known->second.complete) {
      complete.insert(name);
    }
  }
  for (const auto& [name, backup] : backups_) {
    EXPECT_TRUE(exists(backupsDir() + "\\" + name)) << name << " is gone";
  }
  // Listed when complete, each copy hashed the first time and looked at
  // again every time.
  auto listed = ListValidBackups(exeDir());
  ASSERT_TRUE(listed) << listed.error().message();
  std::set<std::string> valid;
  for (const std::string& path : *listed) {
    valid.insert(std::string(baseName(path)));
  }
  for (const std::string& name : complete) {
    EXPECT_TRUE(valid.contains(name)) << name << " is complete but not listed";
  }
  for (const std::string& name : valid) {
    EXPECT_TRUE(complete.contains(name)) << name << " is listed";
  }
}

std::map<std::string, std::string> SequenceTest::outsideTheRoots() const {
  return filesBelow(tmp_.root(),
                    {"exe\\backups", "mods\\Other\\Other.mpq\\data",
                     "mods\\Brisvel", "graveyard"},
                    true);
}

void SequenceTest::checkAll() {
  expectRoot(kOther);
  expectRoot(kBrisvel);
  expectFolders();
  expectReadings();
  expectBackups();
  expectSameFiles(sentinel_, outsideTheRoots(), "outside the data roots");
}

void SequenceTest::printSummary(double seconds) const {
  int operations = 0;
  int kills = 0;
  for (std::size_t i = 0; i < kOpKinds; ++i) {
    operations += ran_[i];
    kills += killed_[i];
  }
  int meddles = 0;
  for (const int count : meddles_) meddles += count;
  std::printf(
      "\nsequence test: seed %llu, %d steps in %.0f s, %zu backups\n"
      "  %-36s %5s %8s %7s\n",
      static_cast<unsigned long long>(sequenceSeed_), step_ - 1, seconds,
      backups_.size(), "operations", "run", "refused", "killed");
  for (std::size_t i = 0; i < kOpKinds; ++i) {
    std::printf("  %-36s %5d %8d %7d\n", kOpNames[i], ran_[i], refused_[i],
                killed_[i]);
  }
  std::printf("  %-36s %5d\n", "  removals with nothing to remove",
              nothingToRemove_);
  std::printf("  %-36s %5d\n", "other programs' edits", meddles);
  for (std::size_t i = 0; i < kMeddles; ++i) {
    std::printf("    %-34s %5d\n", kMeddleNames[i], meddles_[i]);
  }
  std::printf("  %-36s %5d (all operations %d)\n", "kills", kills, operations);
  for (std::size_t i = 0; i < kKillStages; ++i) {
    std::printf("    %-34s %5d\n", kKillStageNames[i], killStages_[i]);
  }
  std::printf("  %-36s %5d\n", "files found set aside", setAsideSeen_);
  std::printf("  %-36s %5d\n", "deleted files a leftover brings back",
              revived_);
  std::printf("  %-36s %5d\n", "leftovers kept by a backup", leftoversTaken_);
  std::printf("  %-36s %5d\n", "modinfo.json's temporary file left",
              modinfoTempsLeft_);
  std::fflush(stdout);
}

TEST_F(SequenceTest, EveryStepKeepsToTheModel) {
  const auto start = crash::Clock::now();
  checkAll();
  for (step_ = 1; step_ <= static_cast<int>(steps_) && !HasFailure(); ++step_) {
    SCOPED_TRACE("seed " + std::to_string(sequenceSeed_) + ", step " +
                 std::to_string(step_));
    takeStep();
    if (!HasFailure()) checkAll();
    if (HasFailure()) {
      std::printf(
          "\nthe sequence failed at step %d; to replay: BVL_SEQ_SEED=%llu "
          "BVL_SEQ_STEPS=%d\n",
          step_, static_cast<unsigned long long>(sequenceSeed_), step_);
      const std::size_t from = log_.size() > 30 ? log_.size() - 30 : 0;
      for (std::size_t i = from; i < log_.size(); ++i) {
        std::printf("  %s\n", log_[i].c_str());
      }
      std::fflush(stdout);
      ++step_;
      break;
    }
  }
  printSummary(crash::msSince(start) / 1000);
}

}  // namespace
}  // namespace bvl
