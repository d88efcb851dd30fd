/*
 * Builds, once per process, the four class-timeline texts the benchmarks measure, and the
 * generator file without hth_dead. The first shape and the hth_dead-free file come from testgen's
 * realistic generator, found by searching seeds; the other three are written by ShapeWriter with
 * fixed seeds, so every run gets the same bytes. ShapeWriter appends to one string in this order:
 * the root object, half the extra members, the timelines object filled to its byte target, then
 * the rest of the extra members. Each timeline records where its closing brace ended, so the next
 * one can put its comma there.
 */
#include "bench/timeline_shapes.h"

#include <cstdint>
#include <random>
#include <string_view>

#include "tests/support/timeline_generator.h"

namespace bvl::bench {
namespace {

// 1 << 20 is 1,048,576 bytes, the size asked of the generator for both of its files.
constexpr std::size_t kGeneratorBytes = 1 << 20;

struct Layout {
  std::string_view indent;
  std::string_view newline;
  bool comments;        // now and then a line or block comment
  bool trailingCommas;  // now and then a comma before a closing bracket
};

// Pretty-printed text written line by line, as an editor leaves it.
class ShapeWriter {
 public:
  // The seed fixes every random choice, so one layout and seed always yield the same text.
  ShapeWriter(Layout layout, std::uint32_t seed)
      : layout_(layout), random_(seed) {}

  std::string timelinesFile(std::size_t timelineBytes, int extraMembers) {
    open(0, "{");
    if (layout_.comments) line(1, "// animation timelines of one class");
    // Half the extra members go before the timelines, rounded down: 1800 gives 900 before and 900
    // after, and 1 gives none before and one after.
    const int before = extraMembers / 2;
    for (int i = 0; i < before; ++i) extraMember(i);
    key(1, "timelines");
    out_ += "{";
    endLine();
    // Bytes are counted from here, so the target covers the timelines' content only, not the
    // root's other members.
    const std::size_t start = out_.size();
    bool placed = false;
    for (int i = 0; !placed || out_.size() - start < timelineBytes; ++i) {
      // hth_death and hth_dead go in once two fifths of the target is written, e.g. at 256,000
      // bytes for tabs-lf's 640,000; the loop runs on until both are placed and the target is
      // reached.
      if (!placed && out_.size() - start >= timelineBytes * 2 / 5) {
        timeline("hth_death", false);
        timeline("hth_dead", true);
        placed = true;
      }
      timeline("hth_variant" + std::to_string(i) + "_attack", false);
    }
    // The last timeline gets no comma from a successor, but this may still give it a trailing one.
    // It is inserted at the brace rather than at the end, so it lands before any trailing line
    // comment.
    out_.insert(lastClose_, comma(false));
    // A comma after the timelines object only when members follow it.
    line(1, extraMembers > before ? "}," : "}");
    for (int i = before; i < extraMembers; ++i) {
      extraMember(i, i + 1 < extraMembers);
    }
    line(0, "}");
    return std::move(out_);
  }

 private:
  int between(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }
  // between is inclusive, so chance(2) is true for 2 of the 100 values 0 to 99.
  bool chance(int percent) { return between(0, 99) < percent; }
  std::string_view number() {
    static constexpr std::string_view kNumbers[] = {
        "0",          "1",         "-1",        "0.25",      "2.7",
        "0.03333334", "0.3333333", "1.2666667", "100",       "0.8666667",
        "-0.7853982", "0.5333334", "1.5e-3",    "0.1666667", "12.5"};
    return kNumbers[between(0, std::size(kNumbers) - 1)];
  }

  void indent(int depth) {
    for (int i = 0; i < depth; ++i) out_ += layout_.indent;
  }
  void endLine() {
    // The line comment goes before the newline; anything appended later on this line would be
    // commented out.
    if (layout_.comments && chance(2)) out_ += " // changed by another mod";
    out_ += layout_.newline;
  }
  void line(int depth, std::string_view text) {
    indent(depth);
    out_ += text;
    endLine();
  }
  void open(int depth, std::string_view text) { line(depth, text); }
  void key(int depth, std::string_view name) {
    indent(depth);
    out_ += '"';
    out_ += name;
    out_ += "\": ";
  }
  // The comma after a member or element; sometimes one after the last, too.
  std::string_view comma(bool more) {
    // A member that has more after it always gets a comma; the last one gets a comma only when the
    // layout allows trailing commas, 5 times in 100.
    return more ? "," : (layout_.trailingCommas && chance(5) ? "," : "");
  }
  void member(int depth, std::string_view name, std::string_view value,
              bool more) {
    key(depth, name);
    out_ += value;
    out_ += comma(more);
    endLine();
  }
  static std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
  }

  void parameter(int depth, const std::string& event, int index, bool more) {
    line(depth, "{");
    const std::string name = event + "_p" + std::to_string(index);
    member(depth + 1, "type", "\"SpawnVFXParameter\"", true);
    member(depth + 1, "name", quoted(name), true);
    switch (between(0, 3)) {
      case 0:
        member(depth + 1, "value",
               "\"data/hd/vfx/particles/character/player/common/"
               "hth_death_dust_cloud_large.particles\"",
               true);
        break;
      case 1:
        member(depth + 1, "value", chance(50) ? "true" : "false", true);
        break;
      case 2:
        member(depth + 1, "value",
               "{\"x\": " + std::string(number()) +
                   ", \"y\": " + std::string(number()) +
                   ", \"z\": " + std::string(number()) + "}",
               true);
        break;
      default:
        member(depth + 1, "value", number(), true);
        break;
    }
    member(depth + 1, "parameterName", quoted("p" + std::to_string(index)),
           false);
    line(depth, std::string("}") + std::string(comma(more)));
  }

  void event(int depth, std::string_view type, bool more) {
    const std::string name =
        std::string(type) + "_" + std::to_string(serial_++);
    line(depth, "{");
    member(depth + 1, "type", quoted(type), true);
    member(depth + 1, "name", quoted(name), true);
    member(depth + 1, "eventTimestamp", number(), true);
    member(depth + 1, "duration", number(), true);
    member(depth + 1, "isCritical", chance(10) ? "true" : "false", true);
    key(depth + 1, "eventParams");
    out_ += "[";
    endLine();
    for (int p = 1, count = between(1, 5); p <= count; ++p) {
      parameter(depth + 2, name, p, p < count);
    }
    line(depth + 1, "]");
    line(depth, std::string("}") + std::string(comma(more)));
  }

  // Each timeline but the first puts the comma after the one before it.
  void timeline(const std::string& name, bool dead) {
    // Inserting at lastClose_ puts the comma right after the previous brace, ahead of that line's
    // possible comment.
    if (lastClose_ != 0) out_.insert(lastClose_, ",");
    static constexpr std::string_view kTypes[] = {"SpawnVFX", "PlaySound",
                                                  "SpawnDecal", "CameraShake"};
    if (layout_.comments && chance(3)) {
      indent(2);
      out_ += "/* kept as shipped */";
      out_ += layout_.newline;
    }
    key(2, name);
    out_ += "{";
    endLine();
    member(3, "type", "\"AnimationTimeline\"", true);
    member(3, "name", quoted(name), true);
    // hth_dead has a fixed duration and exactly one ChangeEquipmentLayerWeight event, unlike the
    // random variants.
    member(3, "duration", dead ? "0.3333333" : number(), true);
    member(3, "timeStep", "0.03333334", true);
    key(3, "animationEvents");
    out_ += "[";
    endLine();
    if (dead) {
      event(4, "ChangeEquipmentLayerWeight", false);
    } else {
      for (int e = 0, count = between(1, 6); e < count; ++e) {
        event(4, kTypes[between(0, 3)], e + 1 < count);
      }
    }
    line(3, "]");
    indent(2);
    out_ += '}';
    // Taken before endLine, so it points just past the brace and not past a comment or newline.
    lastClose_ = out_.size();
    endLine();
  }

  // A root member beside the timelines: bone weights with number lists.
  void extraMember(int index, bool more = true) {
    key(1, "bone_weights_" + std::to_string(index));
    out_ += "{";
    endLine();
    member(2, "bone", quoted("spine_" + std::to_string(index)), true);
    for (int list = 0; list < 3; ++list) {
      std::string numbers = "[";
      for (int k = 0, count = between(12, 24); k < count; ++k) {
        if (k > 0) numbers += ", ";
        numbers += number();
      }
      numbers += "]";
      member(2, "weights" + std::to_string(list), numbers, true);
    }
    member(2, "enabled", chance(80) ? "true" : "false", true);
    member(2, "notes", "\"hand tuned\"", false);
    line(1, std::string("}") + std::string(comma(more)));
  }

  Layout layout_;
  std::mt19937 random_;
  std::string out_;
  // Zero means no timeline yet; the text starts with the root's brace, so no timeline can close
  // there.
  std::size_t lastClose_ = 0;  // just past the last timeline's brace
  // Numbers event names across the whole file, so no two events share a name.
  int serial_ = 0;
};

const testgen::GeneratedTimeline& generated(bool withHthDead) {
  static const auto find = [](bool wanted) {
    // Tries seeds upward from 1 and keeps the first file whose hth_dead presence matches; an
    // hthDeadStart below zero means it has none.
    for (std::uint32_t seed = 1;; ++seed) {
      auto file = testgen::generateRealisticTimeline(seed, kGeneratorBytes);
      if ((file.hthDeadStart >= 0) == wanted) return file;
    }
  };
  // Both files are generated on the first call, whichever one that call asks for.
  static const auto kWith = find(true);
  static const auto kWithout = find(false);
  return withHthDead ? kWith : kWithout;
}

}  // namespace

const std::vector<TimelineShape>& timelineShapes() {
  static const std::vector<TimelineShape> kShapes = [] {
    std::vector<TimelineShape> shapes;
    // The generator shape uses the file with hth_dead, so every shape has one to rewrite.
    shapes.push_back({"generator", generated(true).text});
    shapes.push_back(
        {"spaces-crlf", ShapeWriter({"    ", "\r\n", true, true}, 11)
                            .timelinesFile(1200000, 0)});
    shapes.push_back(
        {"tabs-lf",
         ShapeWriter({"\t", "\n", false, false}, 12).timelinesFile(640000, 0)});
    // wide-root's 1800 bone-weight members, 900 on each side of the timelines, outweigh its
    // 450,000 timeline bytes.
    shapes.push_back({"wide-root", ShapeWriter({"  ", "\n", false, false}, 13)
                                       .timelinesFile(450000, 1800)});
    return shapes;
  }();
  return kShapes;
}

const std::string& timelineWithoutHthDead() { return generated(false).text; }

}  // namespace bvl::bench
