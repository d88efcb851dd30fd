/*
 * Produces deterministic demo data: animation timelines for each class in the game's JSONC layout,
 * and the tool's source package built from them. A splitmix64 Rng, seeded from the class's index,
 * drives TimelineGenerator. The generator builds a Node tree and print renders it. ClassStyle
 * varies comments, trailing commas, CRLF line ends and whether hth_dead is present, so readers of
 * these files meet several shapes. demoSourcePackage patches each vanilla timeline with the
 * shipped code, adds the colour light assets and modinfo, and sorts everything by path.
 * writePackageFiles writes any such list under a folder.
 */
#include "tools/demo_package.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/text/package_layout.h"
#include "core/text/path_text.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"

namespace bvl {
namespace {

// splitmix64: the same sequence from every compiler and library, which the
// standard distributions do not promise.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    // Each call advances the state by a fixed increment and mixes the result, so a given seed
    // always yields the same sequence.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int bound) {
    // Returns a value in [0, bound). Each call takes exactly one draw.
    return static_cast<int>(next() % static_cast<std::uint64_t>(bound));
  }
  // Returns true for `chance` of the 100 possible draws: percent(0) is never true and percent(100)
  // is always true.
  bool percent(int chance) { return below(100) < chance; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& choices) {
    return choices[static_cast<std::size_t>(below(static_cast<int>(N)))];
  }

 private:
  std::uint64_t state_;
};

// Declared ahead because Node holds a vector of Member and Member holds a Node. std::vector
// accepts the incomplete type at that point.
struct Member;

// A JSON value laid out the way the game's files are: tab indentation, one
// member or element per line. Scalars are kept as their exact text.
struct Node {
  // kind decides which of scalar, members and items print reads. The other two stay empty.
  enum class Kind { Scalar, Object, List };
  Kind kind = Kind::Scalar;
  std::string scalar;
  std::vector<Member> members;
  std::vector<Node> items;
  // Adds a comma after the last member or item as well, a form JSONC allows and strict JSON does
  // not.
  bool trailingComma = false;
};

struct Member {
  std::string key;
  Node value;
  std::string comment;  // a line comment on the line before, if not empty
};

// The text is emitted as it stands, so numbers such as "0.3333333" keep their exact digits.
Node raw(std::string text) {
  Node node;
  node.scalar = std::move(text);
  return node;
}

// Every text generated here is plain ASCII without quotes or backslashes.
Node text(std::string_view value) {
  return raw("\"" + std::string(value) + "\"");
}

Node object(std::vector<Member> members) {
  Node node;
  node.kind = Node::Kind::Object;
  node.members = std::move(members);
  return node;
}

Node list(std::vector<Node> items) {
  Node node;
  node.kind = Node::Kind::List;
  node.items = std::move(items);
  return node;
}

void indent(std::string& out, int depth) { out.append(depth, '\t'); }

// Containers open on the current line. Each child gets its own line at depth+1 tabs, and the
// closer sits at depth. For example, an object holding a:1 at depth 0 prints "{\n\t\"a\": 1\n}". A
// member's comment takes its own line at the member's indent, and empty containers print as {} or
// [].
void print(std::string& out, const Node& node, int depth) {
  switch (node.kind) {
    case Node::Kind::Scalar:
      out += node.scalar;
      return;
    case Node::Kind::Object:
      if (node.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        const Member& member = node.members[i];
        if (!member.comment.empty()) {
          indent(out, depth + 1);
          out += "// " + member.comment + "\n";
        }
        indent(out, depth + 1);
        out += "\"" + member.key + "\": ";
        print(out, member.value, depth + 1);
        if (i + 1 < node.members.size() || node.trailingComma) out += ',';
        out += '\n';
      }
      indent(out, depth);
      out += '}';
      return;
    case Node::Kind::List:
      if (node.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        indent(out, depth + 1);
        print(out, node.items[i], depth + 1);
        if (i + 1 < node.items.size() || node.trailingComma) out += ',';
        out += '\n';
      }
      indent(out, depth);
      out += ']';
      return;
  }
}

// A frame count at 30 frames a second, written as the files write times:
// rounded to seven decimals, without trailing zeros. Integer arithmetic
// keeps the text the same on every platform.
std::string seconds(int frames) {
  // Adding 15, half of 30, rounds to the nearest unit. frames 1 gives 333333 units and
  // "0.0333333". frames 10 gives "0.3333333", frames 15 gives "0.5", frames 30 gives 10000000
  // units and just "1", and frames 0 gives "0".
  const std::int64_t units = (frames * 10'000'000LL + 15) / 30;
  const std::string whole = std::to_string(units / 10'000'000);
  std::string fraction = std::to_string(units % 10'000'000);
  // Pads the fraction to seven digits before stripping zeros, so a fraction of 500 units stays in
  // its place: "0.00005".
  fraction.insert(0, 7 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? whole : whole + "." + fraction;
}

// Copied verbatim into each timeline's timeStep. It is not computed by seconds.
constexpr std::string_view kTimeStep = "0.03333334";

// The 20 stances and 22 actions form 440 candidate timeline names per class, generated stance by
// stance in this order.
constexpr std::array<std::string_view, 20> kStances = {
    "hth",     "blade",     "axe",    "mace",    "spear",  "staff",   "bow",
    "sling",   "wand",      "orb",    "claw",    "dagger", "hammer",  "scythe",
    "javelin", "twinblade", "shield", "polearm", "whip",   "crossbow"};

constexpr std::array<std::string_view, 22> kActions = {
    "neutral",   "walk",     "run",      "attack1", "attack2",     "block",
    "cast",      "gethit",   "kick",     "skill1",  "skill2",      "skill3",
    "skill4",    "special1", "special2", "throw",   "townneutral", "townwalk",
    "knockback", "sequence", "death",    "dead"};

constexpr std::array<std::string_view, 4> kBones = {"weapon_r", "weapon_l",
                                                    "hand_r", "root"};

// Fixes the key order as type, name, value, parameterName, the same for every parameter.
Node parameter(std::string_view type, std::string name, Node value,
               std::string_view parameterName) {
  return object({{"type", text(type), ""},
                 {"name", text(name), ""},
                 {"value", std::move(value), ""},
                 {"parameterName", text(parameterName), ""}});
}

Node event(std::string_view type, std::string name, std::string timestamp,
           std::string duration, bool critical, std::vector<Node> params) {
  // Timestamp and duration go in as raw text, so callers pass strings already formatted by seconds
  // or written literally.
  return object({{"type", text(type), ""},
                 {"name", text(name), ""},
                 {"eventTimestamp", raw(std::move(timestamp)), ""},
                 {"duration", raw(std::move(duration)), ""},
                 {"isCritical", raw(critical ? "true" : "false"), ""},
                 {"eventParams", list(std::move(params)), ""}});
}

// The event with which the game hides the shield while a body lies dead.
Node vanillaShieldEvent() {
  // Draws nothing from the Rng, so using it does not shift the sequence of later timelines.
  const std::string track = "ChangeEquipmentLayerWeight_Track_eventParams_";
  return event(
      "ChangeEquipmentLayerWeight", "ChangeEquipmentLayerWeight_Item034", "0",
      "-1", false,
      {parameter("ChangeEquipmentLayerWeightLayerNameEventParameter",
                 track + "layerName069", text("ShieldEquipLayer"), "layerName"),
       parameter("ChangeEquipmentLayerWeightWeightEventParameter",
                 track + "weight069", raw("0"), "weight"),
       parameter("ChangeEquipmentLayerWeightBlendInTimeEventParameter",
                 track + "blendInTime069", raw("0.25"), "blendInTime"),
       parameter("ChangeEquipmentLayerWeightBlendOutTimeEventParameter",
                 track + "blendOutTime069", raw("0.25"), "blendOutTime")});
}

// comments also turns on trailing commas. crlf rewrites line ends after printing. Setting hthDead
// to false drops that timeline entirely.
struct ClassStyle {
  bool comments = false;
  bool crlf = false;
  bool hthDead = true;
};

class TimelineGenerator {
 public:
  TimelineGenerator(std::string_view className, std::uint64_t seed,
                    ClassStyle style)
      : className_(className), rng_(seed), style_(style) {}

  // All draws happen in a fixed order, so the output depends only on the seed and the style.
  std::string generate() {
    std::vector<Member> timelines;
    for (const auto stance : kStances) {
      for (const auto action : kActions) {
        const std::string name =
            std::string(stance) + "_" + std::string(action);
        Member member{name, Node(), ""};
        if (name == "hth_dead") {
          if (!style_.hthDead) continue;
          member.value = hthDead();
          if (style_.comments) member.comment = "the body at rest";
        } else {
          // Not every class has every stance and move.
          if (stance != "hth" && rng_.percent(1)) continue;
          member.value = timeline(name, stance, action);
          // Only a stance's neutral timeline carries the stance comment, so a stance whose neutral
          // was skipped has no comment.
          if (style_.comments && action == kActions.front()) {
            member.comment = std::string(stance) + " stance";
          }
        }
        timelines.push_back(std::move(member));
      }
    }
    Node timelinesObject = object(std::move(timelines));
    timelinesObject.trailingComma = style_.comments;
    Node root = object({{"timelines", std::move(timelinesObject), ""}});

    std::string out;
    if (style_.comments) {
      // The JSON then starts after a block comment and a line comment, not at offset 0.
      out += "/* Animation timelines of the " + std::string(className_) +
             ". */\n// Times are in seconds at 30 frames a second.\n";
    }
    print(out, root, 0);
    out += '\n';
    if (!style_.crlf) return out;
    std::string crlf;
    // Every '\n' becomes "\r\n", including those in the header comments. The reserve allows one
    // extra byte per 16.
    crlf.reserve(out.size() + out.size() / 16);
    for (const char c : out) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    return crlf;
  }

 private:
  Node finish(Node node) {
    // Short-circuiting means a draw is taken only when comments are on, so classes without
    // comments consume fewer numbers.
    if (style_.comments && rng_.percent(15)) node.trailingComma = true;
    return node;
  }

  std::string serial() {
    // A single counter per generator numbers every event and parameter in the file. It is padded
    // to at least three digits, so 1 becomes "001" and 1000 stays "1000".
    std::string digits = std::to_string(++serial_);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return digits;
  }

  Node randomEvent(std::string_view stance, std::string_view action,
                   int frames) {
    // The timestamp is a whole frame in [0, frames], drawn before the kind. The serial takes no
    // draw.
    const std::string at = seconds(rng_.below(frames + 1));
    const std::string n = serial();
    switch (rng_.below(6)) {
      case 0: {
        const std::string sound =
            std::string(className_) + "_" + std::string(stance) + "_" +
            std::string(action) + "_" + std::to_string(1 + rng_.below(3));
        return event(
            "PlaySound", "PlaySound_Item" + n, at, "-1", false,
            {finish(parameter("SoundNameAnimationEventParameter",
                              "PlaySound_Track_eventParams_soundName" + n,
                              text(sound), "soundName"))});
      }
      case 1: {
        const std::string file =
            "data/hd/vfx/particles/character/" + std::string(className_) + "/" +
            std::string(stance) + "_" + std::string(action) + ".particles";
        const std::string track = "SpawnVFX_Track_eventParams_";
        return event("SpawnVFX", "SpawnVFX_Item" + n, at, "-1", false,
                     {parameter("VFXSourceAnimationEventParameter",
                                track + "filename" + n, text(file), "filename"),
                      parameter("BoneNameAnimationEventParameter",
                                track + "boneName" + n, text(rng_.pick(kBones)),
                                "boneName"),
                      finish(parameter("AttachToEntityAnimationEventParameter",
                                       track + "attachToEntity" + n,
                                       raw("true"), "attachToEntity"))});
      }
      case 2:
        return event(
            "FootStep", "FootStep_Item" + n, at, "-1", false,
            {parameter("FootNameAnimationEventParameter",
                       "FootStep_Track_eventParams_foot" + n,
                       text(rng_.percent(50) ? "left" : "right"), "foot")});
      case 3: {
        const std::string track = "CameraShake_Track_eventParams_";
        return event(
            "CameraShake", "CameraShake_Item" + n, at,
            seconds(2 + rng_.below(6)), false,
            {parameter("ShakeIntensityAnimationEventParameter",
                       track + "intensity" + n,
                       raw(rng_.percent(50) ? "0.25" : "0.5"), "intensity")});
      }
      case 4:
        // Marked critical and given no parameters, so it prints "eventParams": [].
        return event("DealDamage", "DealDamage_Item" + n, at, "-1", true, {});
      default: {
        const std::string track =
            "ChangeEquipmentLayerWeight_Track_eventParams_";
        return event(
            "ChangeEquipmentLayerWeight", "ChangeEquipmentLayerWeight_Item" + n,
            at, "-1", false,
            {parameter("ChangeEquipmentLayerWeightLayerNameEventParameter",
                       track + "layerName" + n,
                       text(rng_.percent(50) ? "ShieldEquipLayer"
                                             : "WeaponEquipLayer"),
                       "layerName"),
             parameter("ChangeEquipmentLayerWeightWeightEventParameter",
                       track + "weight" + n, raw(rng_.percent(50) ? "0" : "1"),
                       "weight")});
      }
    }
  }

  Node timelineObject(std::string_view name, std::string duration,
                      std::vector<Node> events, std::string eventsComment) {
    // Both the timeline object and its events list pass through finish. Any eventsComment is
    // printed above animationEvents.
    return finish(object({{"type", text("AnimationTimeline"), ""},
                          {"name", text(name), ""},
                          {"duration", raw(std::move(duration)), ""},
                          {"timeStep", raw(std::string(kTimeStep)), ""},
                          {"animationEvents", finish(list(std::move(events))),
                           std::move(eventsComment)}}));
  }

  Node timeline(std::string_view name, std::string_view stance,
                std::string_view action) {
    // frames runs from 8 to 48. roll 0–3 gives no events, 4–7 gives one, 8 gives two and 9 gives
    // three. Frames 48 gives a duration of "1.6".
    const int frames = 8 + rng_.below(41);
    const int roll = rng_.below(10);
    const int count = roll < 4 ? 0 : roll < 8 ? 1 : roll - 6;
    std::vector<Node> events;
    for (int i = 0; i < count; ++i) {
      events.push_back(finish(randomEvent(stance, action, frames)));
    }
    return timelineObject(name, seconds(frames), std::move(events), "");
  }

  // Three vanilla shapes, so that only the paladin's own one meets the
  // paladin rule by class and the others show it is not applied to them.
  Node hthDead() {
    const std::string comment =
        style_.comments ? "keeps the shield hidden while lying" : "";
    // The paladin always gets the shield event, whatever its index. Other classes go by index % 3:
    // 0 gets the shield event with the comment, 1 an empty list with duration "0", and 2 one
    // random event over 10 frames, which takes draws and a serial.
    if (className_ == "paladin") {
      return timelineObject("hth_dead", "0.3333333", {vanillaShieldEvent()},
                            comment);
    }
    const auto index =
        std::ranges::find(PlayerClasses, className_) - PlayerClasses.begin();
    switch (index % 3) {
      case 0:
        return timelineObject("hth_dead", "0.3333333", {vanillaShieldEvent()},
                              comment);
      case 1:
        return timelineObject("hth_dead", "0", {}, "");
      default:
        return timelineObject("hth_dead", "0", {randomEvent("hth", "dead", 10)},
                              "");
    }
  }

  std::string_view className_;
  Rng rng_;
  ClassStyle style_;
  int serial_ = 0;
};

// The bytes include the file name, so each texture's content differs from the others.
std::string textureBytes(std::string_view fileName) {
  return "BVL demo texture\n" + std::string(fileName) + "\n";
}

std::string particlesBytes(std::string_view code) {
  std::string name = pillarParticlesName(code);
  // Removes everything from the last '.', so the name has no extension.
  name.erase(name.rfind('.'));
  return "{\n\t\"name\": \"" + name + "\",\n\t\"texture\": \"" +
         gameFilePath(colourLightRel(pillarTextureName(code))) +
         "\",\n\t\"glow\": \"" +
         gameFilePath(colourLightRel(kColourLightTexture)) + "\"\n}\n";
}

// Builds from char8_t so the path is read as UTF-8 and not in the platform's narrow encoding.
std::filesystem::path fromUtf8(std::string_view path) {
  return std::filesystem::path(std::u8string(
      reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

// Converts back to UTF-8 for error messages.
std::string toUtf8(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

std::string demoVanillaTimeline(std::string_view className) {
  const auto index =
      std::ranges::find(PlayerClasses, className) - PlayerClasses.begin();
  ClassStyle style;
  style.comments = std::ranges::find(kDemoClassesWithComments, className) !=
                   std::end(kDemoClassesWithComments);
  style.crlf = className == kDemoClassWithCrlf;
  style.hthDead = className != kDemoClassWithoutHthDead;
  // Seeds from a fixed base plus the class's index in PlayerClasses, so each class has its own
  // sequence and every run gives the same files.
  return TimelineGenerator(className, 0xB815'0000u + index, style).generate();
}

Result<std::vector<PackageFile>> demoSourcePackage() {
  std::vector<PackageFile> files;
  const std::string shipped(kShippedDataFolder);
  // Each class adds two files: the patched timeline under the shipped folder and the unpatched
  // vanilla one as its baseline.
  for (const auto className : PlayerClasses) {
    std::string vanilla = demoVanillaTimeline(className);
    // Shipped as installing onto the vanilla file with the default code
    // would make it.
    auto patched =
        PatchCombinedTimelines(vanilla, className, kShippedPillarCode);
    // Stops at the first class that fails to patch and names that class in the error.
    if (!patched) {
      return fail(errorf("demo %s timeline: %w", {className, patched.error()}));
    }
    files.push_back({withSlashes(shipped + classTimelineRel(className)),
                     std::move(*patched)});
    files.push_back(
        {withSlashes(baselineTimelineRel(className)), std::move(vanilla)});
  }

  // Every code's assets in the sources, the default code's also installed.
  const auto installed = colourLightAssets(kShippedPillarCode);
  // Every asset goes into the sources. Assets of the shipped code also get a copy under the
  // shipped folder.
  const auto add = [&](const std::string& asset, std::string bytes) {
    // bytes is copied here because it is named. The move for the installed copy has to come after
    // this copy.
    files.push_back({withSlashes(colourLightSourceRel(asset)), bytes});
    if (std::ranges::find(installed, asset) != installed.end()) {
      files.push_back(
          {withSlashes(shipped + colourLightRel(asset)), std::move(bytes)});
    }
  };
  add(std::string(kColourLightTexture), textureBytes(kColourLightTexture));
  for (const auto colour : PillarColours) {
    // Each colour has codes ending 1, 2 and 3, and each code adds a particles file and a texture.
    for (const char variant : {'1', '2', '3'}) {
      const std::string code = std::string(colour) + variant;
      add(pillarParticlesName(code), particlesBytes(code));
      const std::string texture = pillarTextureName(code);
      add(texture, textureBytes(texture));
    }
  }
  files.push_back({std::string(kModInfoFile),
                   "{\"name\":\"Brisvel\",\"savepath\":\"Brisvel/\"}\n"});
  // Sorting by path makes the list's order independent of the order the files were added in.
  std::ranges::sort(files, {}, &PackageFile::path);
  return files;
}

Result<void> writePackageFiles(std::string_view folder,
                               const std::vector<PackageFile>& files) {
  const std::filesystem::path root = fromUtf8(folder);
  for (const PackageFile& file : files) {
    std::filesystem::path path = root / fromUtf8(file.path);
    // Turns the forward slashes into the platform's separator.
    path.make_preferred();
    std::error_code error;
    // Existing folders are not an error. Only a real failure to create one is reported.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return fail("cannot create folder " + toUtf8(path.parent_path()) + ": " +
                  error.message());
    }
    // Binary mode writes the bytes exactly, so CRLF files are not translated again, and trunc
    // replaces any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot create " + toUtf8(path));
    out.write(file.bytes.data(),
              static_cast<std::streamsize>(file.bytes.size()));
    // Closing before the check catches a failure to flush. A failure stops the loop, and files
    // written before it remain on disk.
    out.close();
    if (!out) return fail("cannot write " + toUtf8(path));
  }
  return {};
}

Result<void> writeDemoSourcePackage(std::string_view folder) {
  const auto files = demoSourcePackage();
  if (!files) return fail(files.error());
  return writePackageFiles(folder, *files);
}

}  // namespace bvl
