/*
 * Generates random class timeline files for tests from a seed. A Generator writes JSON value trees
 * itself, either the way a pretty printer would (realistic) or with odd trivia, escapes, member
 * orders, duplicate keys and trailing commas (adversarial). As it writes, addTimeline records in
 * the GeneratedTimeline where the first hth_dead value starts and ends and which of its events
 * patching keeps. When no hth_dead was written, endTimelines records where one would be inserted
 * and which commas that needs. All offsets are taken from out_.text as it grows, so every byte
 * must be appended to it in order; mutatedAt makes single-byte damage to a text.
 */
#include "tests/support/timeline_generator.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string_view>
#include <utility>

#include "core/text/json_string.h"
#include "core/text/json_value.h"
#include "core/text/json_writer.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"

namespace bvl::testgen {
namespace {

// These are emitted verbatim through numberText, and 1.50 and 0.03333334 appear here, so even
// realistic files carry number texts that differ from a shortest re-spelling.
constexpr std::string_view kRealisticNumbers[] = {
    "0",          "1",          "-1",        "0.25",      "2.7",
    "0.3333333",  "0.03333334", "1.2666667", "100",       "0.8666667",
    "-0.7853982", "0.5333334",  "1.50",      "0.1666667", "12.5"};

// Valid JSON numbers whose text a careless writer would change.
constexpr std::string_view kOddNumbers[] = {
    "-0",    "1e2",      "1E-3",
    "0.0",   "1.50",     "123456789012345678901234567890",
    "1e400", "-1.0e-10", "0.03333334",
    "-1"};

// Decoded texts that are awkward to scan or to write.
constexpr std::string_view kOddTexts[] = {
    "//",  "/*",  "*/",      "\"",  "\\",           ",}",   ",]",
    "{[",  "é",   "😀",       "<&>", "\xE2\x80\xA8", "\x01", "\t",
    "a/b", "x_y", "brisvel", " ",   "한글"};

// Keeps the number's exact text rather than a parsed double.
JSONValue numberText(std::string_view text) {
  return JSONValue::numberText(std::string(text));
}

JSONValue object(std::vector<JSONMember> members) {
  return JSONObject(std::move(members));
}

std::string compact(const JSONValue& value) { return writeCompactJSON(value); }

class Generator {
 public:
  // The mt19937 is seeded per Generator, so one seed always gives the same file; the newline style
  // is chosen once per file.
  Generator(std::uint32_t seed, bool odd) : random_(seed), odd_(odd) {
    newline_ = chance(50) ? "\r\n" : "\n";
  }

  GeneratedTimeline realistic(std::size_t approximateBytes);
  GeneratedTimeline adversarial();

 private:
  struct Timeline {
    std::string key;
    JSONValue value;
    std::vector<std::string> kept;  // for an hth_dead
    bool compact = false;           // as an earlier install wrote it
  };

  int pick(int count) {
    // Uniform over 0 to count-1, so count must be at least 1.
    return std::uniform_int_distribution<int>(0, count - 1)(random_);
  }
  // True for percent of the 100 values, so chance(1) is 1 % and chance(0) is never.
  bool chance(int percent) { return pick(100) < percent; }
  template <class T, std::size_t N>
  const T& any(const T (&items)[N]) {
    return items[pick(static_cast<int>(N))];
  }
  std::string_view pillarCode() {
    // Built once, with the variants 1 to 3 of every colour in PillarColours, giving three codes
    // per colour.
    static const std::vector<std::string> kCodes = [] {
      std::vector<std::string> codes;
      for (std::string_view colour : PillarColours) {
        for (char variant : {'1', '2', '3'}) {
          codes.push_back(std::string(colour) + variant);
        }
      }
      return codes;
    }();
    return kCodes[pick(static_cast<int>(kCodes.size()))];
  }

  // --- Trivia -------------------------------------------------------------

  void indent(int depth) {
    out_.text.append(static_cast<std::size_t>(depth), '\t');
  }

  void oddTrivia() {
    static constexpr std::string_view kPieces[] = {" ",
                                                   "\t",
                                                   "\n",
                                                   "\r\n",
                                                   "\r",
                                                   "/**/",
                                                   "/*/ */",
                                                   "/* \"{[ ,} */",
                                                   "/*\r\n*/",
                                                   "// a\r\n",
                                                   "//x*/ {\"[,]\n"};
    // Mostly nothing, so that files stay small.
    if (chance(60)) return;
    // When it does write something, it writes one or two pieces, each drawn from kPieces.
    for (int n = pick(2) + 1; n > 0; --n) out_.text += any(kPieces);
  }

  // Between two tokens of one line.
  void tightGap() {
    if (odd_) oddTrivia();
  }

  // Where a pretty printer breaks the line; depth indents what follows.
  void lineGap(int depth) {
    if (odd_) {
      oddTrivia();
      return;
    }
    if (chance(2)) out_.text += " // changed by another mod";
    out_.text += newline_;
    if (chance(1)) {
      indent(depth);
      out_.text += "/* kept as shipped */";
      out_.text += newline_;
    }
    indent(depth);
  }

  // --- Values ---------------------------------------------------------------

  // Writes text as a JSON string, sometimes with escapes that mean the same
  // but differ from what the patcher's writer produces.
  void emitString(std::string_view decoded) {
    // Realistic files and 60 % of odd strings use the standard writer; only the other odd strings
    // get the alternative spellings.
    if (!odd_ || !chance(40)) {
      appendJSONString(out_.text, decoded);
      return;
    }
    out_.text += '"';
    std::string run;
    // Writes the pending plain run through the standard writer and drops its surrounding quotes,
    // so ordinary escaping stays the writer's. For example, the run a"b is quoted as "a\"b" and
    // appended as a\"b.
    const auto flush = [&] {
      std::string quoted;
      appendJSONString(quoted, run);
      out_.text.append(quoted, 1, quoted.size() - 2);
      run.clear();
    };
    static constexpr std::pair<std::string_view, std::string_view>
        kSpellings[] = {{"/", "\\/"},
                        {"_", "\\u005f"},
                        {"b", "\\u0062"},
                        {"é", "\\u00E9"},
                        {"😀", "\\ud83d\\uDE00"}};
    // Walks the text and swaps each listed spelling for its alternative escape, for example a/b
    // becomes a\/b. The multi-byte entries match whole UTF-8 sequences.
    for (std::size_t i = 0; i < decoded.size();) {
      const auto spelling = std::ranges::find_if(kSpellings, [&](auto& s) {
        return decoded.substr(i).starts_with(s.first);
      });
      if (spelling == std::end(kSpellings)) {
        run += decoded[i++];
        continue;
      }
      flush();
      out_.text += spelling->second;
      i += spelling->first.size();
    }
    flush();
    out_.text += '"';
  }

  static bool isScalar(const JSONValue& value) {
    return value.object() == nullptr && value.list() == nullptr;
  }

  // Members in the order a hand-made file has them.
  std::vector<const JSONMember*> memberOrder(const JSONObject& object) {
    std::vector<const JSONMember*> order;
    for (const JSONMember& member : object.members()) order.push_back(&member);
    // Odd files shuffle their members. Realistic files sort by position in kRank; unknown keys get
    // the end index and so come after every known key, and the stable sort keeps them in their
    // original order.
    if (odd_) {
      std::ranges::shuffle(order, random_);
      return order;
    }
    static constexpr std::string_view kRank[] = {
        "type",          "name",           "eventTimestamp", "duration",
        "timeStep",      "isCritical",     "eventParams",    "value",
        "parameterName", "animationEvents"};
    const auto rank = [](const JSONMember* m) {
      return std::ranges::find(kRank, m->key) - std::begin(kRank);
    };
    std::ranges::stable_sort(order, {}, rank);
    return order;
  }

  // A value that a later member with the same key overrides.
  JSONValue decoyValue() {
    // Each decoy is written before the real member with the same key, so a reader that lets the
    // first duplicate win sees the decoy instead.
    switch (pick(5)) {
      case 0:
        return numberText("1");
      case 1:
        return JSONValue(pillarEventName(3));
      case 2:
        return JSONValue();
      case 3:
        return JSONList{object({{"name", JSONValue(pillarEventName(0))}})};
      default:
        return object({{"name", JSONValue(pillarEventName(1))},
                       {"type", JSONValue("SpawnVFX")}});
    }
  }

  void emitMember(std::string_view key, const JSONValue& value, int depth,
                  bool decoys) {
    emitString(key);
    tightGap();
    out_.text += ':';
    if (odd_) {
      oddTrivia();
    } else {
      out_.text += ' ';
    }
    emitValue(value, depth, decoys);
  }

  void emitObject(const JSONObject& o, int depth, bool decoys) {
    out_.text += '{';
    if (o.empty()) {
      tightGap();
      out_.text += '}';
      return;
    }
    // Small all-scalar objects such as offsets stay on one line.
    const bool flat =
        !odd_ && o.size() <= 4 &&
        std::ranges::all_of(o.members(), isScalar, &JSONMember::value);
    const auto order = memberOrder(o);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) {
        tightGap();
        out_.text += flat ? ", " : ",";
      }
      if (!flat) lineGap(depth + 1);
      // In 20 % of members a decoy with the same key comes first; it is written with decoys off,
      // so decoys never nest.
      if (decoys && chance(20)) {
        emitMember(order[i]->key, decoyValue(), depth + 1, false);
        tightGap();
        out_.text += ',';
        lineGap(depth + 1);
      }
      emitMember(order[i]->key, order[i]->value, depth + 1, decoys);
    }
    // A trailing comma goes before the close in 30 % of odd containers and 3 % of realistic ones.
    if (chance(odd_ ? 30 : 3)) {
      tightGap();
      out_.text += ',';
    }
    if (!flat) lineGap(depth);
    out_.text += '}';
  }

  void emitList(const JSONList& list, int depth, bool decoys) {
    out_.text += '[';
    if (list.empty()) {
      tightGap();
      out_.text += ']';
      return;
    }
    const bool flat = !odd_ && std::ranges::all_of(list, isScalar);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) {
        tightGap();
        out_.text += flat ? ", " : ",";
      }
      if (!flat) lineGap(depth + 1);
      emitValue(list[i], depth + 1, decoys);
    }
    if (chance(odd_ ? 30 : 3)) {
      tightGap();
      out_.text += ',';
    }
    if (!flat) lineGap(depth);
    out_.text += ']';
  }

  void emitValue(const JSONValue& value, int depth, bool decoys) {
    if (const JSONObject* o = value.object()) {
      emitObject(*o, depth, decoys);
    } else if (const JSONList* l = value.list()) {
      emitList(*l, depth, decoys);
    } else if (const std::string* t = value.text()) {
      emitString(*t);
    } else {
      // Numbers, booleans and null go through the compact writer.
      out_.text += compact(value);
    }
  }

  // --- Content --------------------------------------------------------------

  JSONValue number() {
    // Odd files draw half of their numbers from kOddNumbers; realistic files draw only from
    // kRealisticNumbers.
    return numberText(odd_ && chance(50) ? any(kOddNumbers)
                                         : any(kRealisticNumbers));
  }

  JSONValue parameterValue() {
    switch (pick(5)) {
      case 0:
        return JSONValue(
            "data/hd/vfx/particles/character/player/common/"
            "hth_death_dust_cloud_large.particles");
      case 1:
        return JSONValue(chance(50));
      case 2:
        return number();
      case 3:
        return object({{"x", number()}, {"y", number()}, {"z", number()}});
      default:
        return JSONValue(odd_ ? std::string(any(kOddTexts)) : "root");
    }
  }

  // An event of the game or of another mod; never a pillar event.
  JSONValue foreignEvent() {
    static constexpr std::string_view kTypes[] = {"SpawnVFX", "PlaySound",
                                                  "ChangeEquipmentLayerWeight",
                                                  "SpawnDecal", "CameraShake"};
    const std::string type(any(kTypes));
    // serial_ makes each foreign event's name unique within one Generator's file.
    const std::string name = type + "_" + std::to_string(serial_++);
    JSONList parameters;
    // Odd files get one or two parameters, realistic files one to five.
    for (int p = 1, count = pick(odd_ ? 2 : 5) + 1; p <= count; ++p) {
      const std::string suffix = "p" + std::to_string(p);
      parameters.push_back(object({{"type", JSONValue(type + "Parameter")},
                                   {"name", JSONValue(name + "_" + suffix)},
                                   {"value", parameterValue()},
                                   {"parameterName", JSONValue(suffix)}}));
    }
    return object({{"type", JSONValue(type)},
                   {"name", JSONValue(name)},
                   {"eventTimestamp", number()},
                   {"duration", number()},
                   {"isCritical", JSONValue(chance(10))},
                   {"eventParams", JSONValue(std::move(parameters))}});
  }

  JSONValue oldPillarEvent(std::size_t index, std::string_view code) {
    return createPillarEvent(pillarEventName(index), pillarParticlePath(code),
                             pillarOffsets[index]);
  }

  JSONValue animation(const std::string& name, JSONList events) {
    return object({{"type", JSONValue("AnimationTimeline")},
                   {"name", JSONValue(name)},
                   {"duration", number()},
                   {"timeStep", numberText("0.03333334")},
                   {"animationEvents", JSONValue(std::move(events))}});
  }

  JSONValue ordinaryTimeline(const std::string& name) {
    JSONList events;
    // Odd files get zero or one event, realistic files one to six.
    for (int e = odd_ ? pick(2) : pick(6) + 1; e > 0; --e) {
      events.push_back(foreignEvent());
    }
    return animation(name, std::move(events));
  }

  // The shipped hth_dead, other mods' events, or an earlier install's.
  Timeline realisticHthDead() {
    Timeline dead{"hth_dead", {}, {}, false};
    JSONList events;
    // keep adds an event and records its compact text in kept. Old pillar events are added without
    // keep, so kept lists exactly the events that patching should leave.
    const auto keep = [&](JSONValue event) {
      dead.kept.push_back(compact(event));
      events.push_back(std::move(event));
    };
    // The shield event is always the first event and is always kept.
    keep(createShieldEvent(-1));
    switch (pick(3)) {
      case 0:  // vanilla
        break;
      case 1:  // other mods added theirs
        for (int n = pick(3) + 1; n > 0; --n) keep(foreignEvent());
        break;
      default: {  // installed before, perhaps touched by a mod since
        if (chance(50)) keep(foreignEvent());
        const std::string_view code = pillarCode();
        for (std::size_t i = 0; i < pillarOffsets.size(); ++i) {
          events.push_back(oldPillarEvent(i, code));
        }
        if (chance(30)) keep(foreignEvent());
        // 70 % of timelines that had an earlier install are written compact.
        dead.compact = chance(70);
        break;
      }
    }
    dead.value =
        object({{"type", JSONValue("AnimationTimeline")},
                {"name", JSONValue("hth_dead")},
                {"duration", numberText(chance(50) ? "0.3333333" : "0")},
                {"timeStep", numberText("0.03333334")},
                {"animationEvents", JSONValue(std::move(events))}});
    return dead;
  }

  // An event list element and whether patching keeps it.
  std::pair<JSONValue, bool> oddEvent() {
    const std::string prefix(pillarEventNamePrefix);
    // Cases 0 to 11 survive patching; case 12, case 13 and the default cases 14 and 15 are
    // removed. Those are a bare prefix name, a prefix name beside extra members, and an old pillar
    // event of a random index and code.
    switch (pick(16)) {
      case 0:
        return {number(), true};
      case 1:
        return {JSONValue(prefix + "0"), true};  // a text, not an object
      case 2:
        return {JSONValue(), true};
      case 3:
        return {JSONList{object({{"name", JSONValue(prefix + "0")}})}, true};
      case 4:
        return {object({{"type", JSONValue("SpawnVFX")}}), true};
      case 5:
        return {object({{"name", numberText("7")}}), true};
      case 6:
        return {object({{"name", object({{"name", JSONValue(prefix)}})}}),
                true};
      case 7:
        return {object({{"name", JSONValue("Brisvel_glasswick_veldrin_0")}}),
                true};
      case 8:
        return {object({{"name", JSONValue(" " + prefix + "1")}}), true};
      case 9:
        return {
            object({{"name", JSONValue(prefix.substr(0, prefix.size() - 1))}}),
            true};
      case 10:
      case 11:
        return {foreignEvent(), true};
      case 12:
        return {object({{"name", JSONValue(prefix)}}), false};
      case 13:
        return {object({{"name", JSONValue(prefix + "x")},
                        {"hth_dead", object({})}}),
                false};
      default:
        return {oldPillarEvent(static_cast<std::size_t>(pick(7)), pillarCode()),
                false};
    }
  }

  Timeline oddHthDead() {
    Timeline dead{"hth_dead", {}, {}, false};
    std::vector<JSONMember> members;
    if (chance(70)) members.push_back({"type", JSONValue("AnimationTimeline")});
    if (chance(70)) members.push_back({"name", JSONValue("hth_dead")});
    if (chance(60)) members.push_back({"duration", number()});
    if (chance(60)) members.push_back({"timeStep", number()});
    if (chance(30)) members.push_back({"Zeta", JSONValue(any(kOddTexts))});
    if (chance(20)) members.push_back({"", JSONList{number(), JSONValue()}});
    if (chance(20)) members.push_back({"a<b&c>é", JSONValue(true)});
    // Shape 0 leaves animationEvents out, 1 makes it an object, 2 makes it a text, and 3 to 9 (70
    // %) make it a list of zero to six odd events.
    const int shape = pick(10);
    if (shape == 0) {
      // animationEvents missing
    } else if (shape == 1) {
      members.push_back({"animationEvents", object({{"0", JSONValue(1.0)}})});
    } else if (shape == 2) {
      members.push_back({"animationEvents", JSONValue(any(kOddTexts))});
    } else {
      JSONList events;
      for (int n = pick(7); n > 0; --n) {
        auto [event, kept] = oddEvent();
        if (kept) dead.kept.push_back(compact(event));
        events.push_back(std::move(event));
      }
      members.push_back({"animationEvents", JSONValue(std::move(events))});
    }
    dead.value = object(std::move(members));
    return dead;
  }

  // A timeline that is not the class's hth_dead but mentions one.
  Timeline oddOtherTimeline() {
    static constexpr std::string_view kNames[] = {
        "HTH_DEAD", "hth_dead ", "hth_dead_old", "hth_idle",
        "",         "hth_deat",  "timelines"};
    std::string name(any(kNames));
    JSONValue value = ordinaryTimeline(name);
    if (chance(40)) {
      // The nested hth_dead sits inside a timeline with another name, one level below the class's
      // own hth_dead.
      value.object()->set("hth_dead",
                          object({{"animationEvents", JSONList{}}}));
    }
    return {std::move(name), std::move(value), {}, false};
  }

  Timeline plainTimeline(const std::string& name) {
    return {name, ordinaryTimeline(name), {}, false};
  }

  // --- The timelines object -------------------------------------------------

  void beginTimelines() {
    out_.text += '{';
    count_ = 0;
    // Resets the tracking that endTimelines uses to choose an insertion point for a missing
    // hth_dead.
    deathEnd_ = deathComma_ = -1;
    watchingDeath_ = lastHasComma_ = false;
  }

  void addTimeline(const Timeline& timeline) {
    if (count_ > 0) {
      tightGap();
      // The offset of the comma written right after hth_death's value is remembered, so an
      // insertion can go just after that comma.
      if (watchingDeath_) deathComma_ = std::ssize(out_.text);
      out_.text += ',';
    }
    watchingDeath_ = false;
    lineGap(2);
    emitString(timeline.key);
    tightGap();
    out_.text += ':';
    if (odd_) {
      oddTrivia();
    } else {
      out_.text += ' ';
    }
    const std::int64_t start = std::ssize(out_.text);
    if (timeline.compact) {
      out_.text += compact(timeline.value);
    } else {
      emitValue(timeline.value, 2, odd_);
    }
    const std::int64_t end = std::ssize(out_.text);
    // Only the first hth_dead is recorded, so a later one is written but left out of out_'s
    // offsets and kept events.
    if (timeline.key == "hth_dead" && out_.hthDeadStart < 0) {
      out_.hthDeadStart = start;
      out_.hthDeadEnd = end;
      out_.keptEvents = timeline.kept;
    }
    // deathEnd_ is where the first hth_death value ends; watchingDeath_ stays set only until the
    // next timeline starts.
    if (timeline.key == "hth_death" && deathEnd_ < 0) {
      deathEnd_ = end;
      watchingDeath_ = true;
    }
    ++count_;
  }

  void endTimelines() {
    if (count_ > 0 && chance(odd_ ? 40 : 10)) {
      tightGap();
      if (watchingDeath_) deathComma_ = std::ssize(out_.text);
      out_.text += ',';
      lastHasComma_ = true;
    }
    lineGap(1);
    const std::int64_t close = std::ssize(out_.text);
    out_.text += '}';
    // Once an hth_dead has been written nothing else is recorded. Otherwise the insertion point
    // goes after hth_death if there is one, else at the closing brace.
    if (out_.hthDeadStart >= 0) return;
    if (deathComma_ >= 0) {
      // After hth_death's comma, the inserted member needs a comma of its own after it to separate
      // it from the next timeline.
      out_.insertAt = deathComma_ + 1;
      out_.commaAfter = true;
    } else if (deathEnd_ >= 0) {
      // Right after an hth_death value that has no comma after it, the inserted member needs a
      // comma before it.
      out_.insertAt = deathEnd_;
      out_.commaBefore = true;
    } else {
      out_.insertAt = close;
      // At the closing brace, a comma before the insertion is needed only when there are members
      // and the last one has no trailing comma.
      out_.commaBefore = count_ > 0 && !lastHasComma_;
    }
  }

  // Every choice draws from random_ in the order bytes are emitted, so reordering any calls
  // changes every file that follows for the same seed.
  std::mt19937 random_;
  bool odd_;
  std::string_view newline_;
  GeneratedTimeline out_;
  int serial_ = 0;

  // count_ counts the members written in the current timelines object; deathEnd_ and deathComma_
  // are offsets into out_.text, and -1 means not seen.
  int count_ = 0;
  std::int64_t deathEnd_ = -1;
  std::int64_t deathComma_ = -1;
  bool watchingDeath_ = false;
  bool lastHasComma_ = false;
};

GeneratedTimeline Generator::realistic(std::size_t approximateBytes) {
  static constexpr std::string_view kNames[] = {
      "hth_neutral", "hth_walk",    "hth_run",    "hth_gethit",
      "hth_attack1", "hth_attack2", "hth_block",  "hth_cast",
      "hth_kick",    "hth_skill1",  "hth_skill2", "hth_townneutral",
      "hth_townwalk"};
  // Which of hth_death and hth_dead the file has: usually both.
  const int shape = pick(10);
  // Shapes 0 to 6 have both timelines, 7 and 8 only hth_death, and 9 neither.
  const bool hasDead = shape < 7;
  const bool hasDeath = shape != 9;

  out_.text += '{';
  lineGap(1);
  if (chance(50)) {
    out_.text += "// animation timelines of one class";
    lineGap(1);
  }
  out_.text += "\"timelines\": ";
  beginTimelines();
  bool placed = false;
  for (std::size_t index = 0;; ++index) {
    // The death timelines go in at the first boundary once the text reaches two fifths of the
    // target, for example 400 bytes out of 1000, so ordinary timelines come before them.
    if (!placed && out_.text.size() >= approximateBytes * 2 / 5) {
      if (hasDeath) addTimeline(plainTimeline("hth_death"));
      if (hasDead) addTimeline(realisticHthDead());
      placed = true;
    }
    // Writing stops at the first timeline boundary past approximateBytes, so the file can
    // overshoot by one timeline plus its closing text.
    if (placed && out_.text.size() >= approximateBytes) break;
    const std::string name =
        index < std::size(kNames)
            ? std::string(kNames[index])
            : "1hs_variant" + std::to_string(index) + "_attack";
    addTimeline(plainTimeline(name));
  }
  endTimelines();
  if (chance(30)) {
    out_.text += ',';
    lineGap(1);
    out_.text += "\"version\": 3";
  }
  out_.text += newline_;
  out_.text += '}';
  out_.text += newline_;
  // out_ is moved out, so one Generator builds only one file.
  return std::move(out_);
}

GeneratedTimeline Generator::adversarial() {
  std::vector<Timeline> timelines;
  // Zero to three other timelines come first; then hth_death (70 %) and an odd hth_dead (80 %) are
  // inserted at random positions among them.
  for (int n = pick(4); n > 0; --n) timelines.push_back(oddOtherTimeline());
  const auto insertAnywhere = [&](Timeline timeline) {
    const auto at = pick(static_cast<int>(timelines.size()) + 1);
    timelines.insert(timelines.begin() + at, std::move(timeline));
  };
  if (chance(70)) {
    insertAnywhere(plainTimeline("hth_death"));
  }
  if (chance(80)) {
    insertAnywhere(oddHthDead());
    if (chance(20)) {
      // A second hth_dead after the first, which is left alone.
      Timeline second = oddHthDead();
      // The second hth_dead goes after every other timeline and holds an old pillar event; it lies
      // outside the recorded span.
      second.value =
          object({{"animationEvents", JSONList{oldPillarEvent(0, "red1")}}});
      timelines.push_back(std::move(second));
    }
  }

  oddTrivia();
  out_.text += '{';
  if (chance(30)) {
    // Keys that only count at the top of the timelines object.
    lineGap(1);
    // settings holds timelines and hth_dead keys one level down, beside the top-level timelines
    // member.
    emitMember("settings",
               object({{"timelines", object({{"hth_dead", object({})}})},
                       {"hth_dead", numberText("1")}}),
               1, false);
    tightGap();
    out_.text += ',';
  }
  lineGap(1);
  emitString("timelines");
  tightGap();
  out_.text += ':';
  oddTrivia();
  beginTimelines();
  for (const Timeline& timeline : timelines) addTimeline(timeline);
  endTimelines();
  if (chance(20)) {
    // Only the first timelines member is patched.
    tightGap();
    out_.text += ',';
    lineGap(1);
    emitMember("timelines", object({{"hth_dead", object({})}}), 1, false);
  }
  if (chance(30)) {
    tightGap();
    out_.text += ',';
  }
  lineGap(0);
  out_.text += '}';
  oddTrivia();
  return std::move(out_);
}

}  // namespace

GeneratedTimeline generateRealisticTimeline(std::uint32_t seed,
                                            std::size_t approximateBytes) {
  // The same seed and size always give the same text and offsets.
  return Generator(seed, false).realistic(approximateBytes);
}

GeneratedTimeline generateAdversarialTimeline(std::uint32_t seed) {
  return Generator(seed, true).adversarial();
}

std::string mutatedAt(std::string text, std::size_t at, std::string_view bytes,
                      std::mt19937& random) {
  // The byte is drawn from bytes, which must not be empty; at must index an existing byte for the
  // overwrite and erase cases.
  const char byte = bytes[random() % bytes.size()];
  // Overwrites, inserts before or erases the byte at position at, each a third of the time.
  switch (random() % 3) {
    case 0:
      text[at] = byte;
      break;
    case 1:
      text.insert(at, 1, byte);
      break;
    default:
      text.erase(at, 1);
      break;
  }
  return text;
}

}  // namespace bvl::testgen
