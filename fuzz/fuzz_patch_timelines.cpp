// PatchCombinedTimelines on arbitrary text. The first byte picks the class
// and the pillar code. When the second byte is 0xFF, the next four are a
// seed for a generated timeline and the rest overwrite some of its bytes, so
// the fuzzer also works close to valid files; otherwise the rest of the
// input is the text itself.
//
// On every text the patcher accepts: outside the old hth_dead value nothing
// changes (or, without one, the result is the input plus one spliced
// property); the new value holds exactly seven pillar events, the last seven
// of its list, for the chosen code; a valid input gives a valid result; and
// patching a valid result again with the same code changes nothing.
//
// On every text: PatchCombinedTimelinesValidated gives what the patch and
// then validateJSONC on its result give, the same bytes, or the same
// failure with the same text and stage; and the validator under it notes
// the same with every set of instructions it can run with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text/json_reader.h"
#include "core/text/json_validate.h"
#include "core/text/json_writer.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/timeline_generator.h"
#include "tests/support/timeline_noting.h"

namespace {

using fuzzing::check;
using fuzzing::codeFor;

bool validJSONC(std::string_view text) {
  const auto stripped = bvl::stripJSONC(text);
  return stripped && bvl::parseJSON(*stripped).has_value();
}

const bvl::jsoncObjectProperty* firstWithKey(
    const std::vector<bvl::jsoncObjectProperty>& properties,
    std::string_view key) {
  for (const auto& p : properties) {
    if (p.Key == key) return &p;
  }
  return nullptr;
}

// The timelines object's span and properties, found the way the patcher
// does; the patcher accepted the text, so every step succeeds.
struct Timelines {
  std::int64_t start;
  std::int64_t end;
  std::vector<bvl::jsoncObjectProperty> properties;
};

Timelines findTimelines(std::string_view text) {
  const auto length = std::ssize(text);
  const auto root = bvl::skipJSONCTrivia(text, 0, length);
  check(root.has_value() && *root < length);
  const auto rootEnd = bvl::scanJSONCValueEnd(text, *root, length);
  check(rootEnd.has_value());
  const auto rootProperties =
      bvl::listJSONCObjectProperties(text, *root, *rootEnd);
  check(rootProperties.has_value());
  const auto* timelines = firstWithKey(*rootProperties, "timelines");
  check(timelines != nullptr);
  // The patcher takes the listed end as the object's end; a second scan
  // must agree.
  const auto end =
      bvl::scanJSONCValueEnd(text, timelines->ValueStart, timelines->ValueEnd);
  check(end.has_value() && *end == timelines->ValueEnd);
  auto properties =
      bvl::listJSONCObjectProperties(text, timelines->ValueStart, *end);
  check(properties.has_value());
  return {timelines->ValueStart, *end, std::move(*properties)};
}

void checkNewValue(std::string_view value, std::string_view code) {
  const auto parsed = bvl::parseJSON(value);
  check(parsed.has_value() && parsed->object() != nullptr);
  const bvl::JSONValue* events = parsed->object()->find("animationEvents");
  check(events != nullptr && events->list() != nullptr);
  const bvl::JSONList& list = *events->list();
  std::size_t pillars = 0;
  for (const bvl::JSONValue& event : list) {
    const bvl::JSONObject* object = event.object();
    if (object == nullptr) continue;
    const bvl::JSONValue* name = object->find("name");
    if (name != nullptr && name->text() != nullptr &&
        name->text()->starts_with(bvl::pillarEventNamePrefix)) {
      ++pillars;
    }
  }
  check(pillars == bvl::pillarOffsets.size());
  check(list.size() >= pillars);
  const std::size_t first = list.size() - pillars;
  for (std::size_t i = 0; i < pillars; ++i) {
    check(bvl::writeCompactJSON(list[first + i]) ==
          bvl::writeCompactJSON(bvl::createPillarEvent(
              bvl::pillarEventName(i), bvl::pillarParticlePath(code),
              bvl::pillarOffsets[i])));
  }
}

void checkNotingEverywhere(std::string_view text) {
  namespace detail = bvl::json_validate_detail;
  const auto baseline =
      bvl::testgen::timelineNoting(text, detail::BlockInstructions::kBaseline);
  for (const auto with : detail::usableBlockInstructions()) {
    check(bvl::testgen::timelineNoting(text, with) == baseline);
  }
}

// The one pass against the two it stands for.
void checkOnePass(std::string_view text, std::string_view className,
                  std::string_view code) {
  const auto onePass =
      bvl::PatchCombinedTimelinesValidated(text, className, code);
  const auto patched = bvl::PatchCombinedTimelines(text, className, code);
  if (!patched) {
    check(!onePass.has_value());
    const auto* error = std::get_if<bvl::Error>(&onePass.error());
    check(error != nullptr && error->message() == patched.error().message());
    return;
  }
  const auto valid = bvl::validateJSONC(*patched);
  if (valid) {
    check(onePass.has_value() && *onePass == *patched);
    return;
  }
  check(!onePass.has_value());
  const auto* invalid =
      std::get_if<bvl::JSONCValidationError>(&onePass.error());
  check(invalid != nullptr && invalid->stage == valid.error().stage &&
        invalid->error.message() == valid.error().error.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  const std::string code = codeFor(choice);
  const std::string_view className =
      bvl::PlayerClasses[choice / 36 % bvl::PlayerClasses.size()];

  std::string text;
  if (size >= 6 && data[1] == 0xFF) {
    const std::uint32_t seed = data[2] | data[3] << 8 | data[4] << 16 |
                               static_cast<std::uint32_t>(data[5]) << 24;
    text = seed % 4 == 0
               ? bvl::testgen::generateRealisticTimeline(seed, 3000).text
               : bvl::testgen::generateAdversarialTimeline(seed).text;
    for (std::size_t i = 6; i + 1 < size && !text.empty(); i += 2) {
      const std::size_t at = (data[i] * text.size()) / 256;
      text[at] = static_cast<char>(data[i + 1]);
    }
  } else {
    text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  }

  checkNotingEverywhere(text);
  checkOnePass(text, className, code);
  const auto patched = bvl::PatchCombinedTimelines(text, className, code);
  if (!patched) return 0;
  const std::string& result = *patched;

  const Timelines timelines = findTimelines(text);
  const auto* hthDead = firstWithKey(timelines.properties, "hth_dead");
  const auto grown = std::ssize(result) - std::ssize(text);
  std::string_view value;
  if (hthDead != nullptr) {
    const auto start = static_cast<std::size_t>(hthDead->ValueStart);
    const auto end = static_cast<std::size_t>(hthDead->ValueEnd);
    check(std::ssize(result) >= hthDead->ValueEnd + grown);
    check(result.compare(0, start, text, 0, start) == 0);
    check(std::string_view(result).substr(end + grown) ==
          std::string_view(text).substr(end));
    value = std::string_view(result).substr(start, end - start + grown);
  } else {
    // One contiguous insertion: cut it out at the first difference and the
    // input is back.
    const auto created = bvl::newHthDeadObject(code);
    check(created.has_value());
    const std::string property = "\"hth_dead\":" + *created;
    check(grown >= std::ssize(property) && grown <= std::ssize(property) + 1);
    const auto point = std::ranges::mismatch(text, result).in2 - result.begin();
    check(result.substr(0, point) + result.substr(point + grown) == text);
    const auto at = result.find(property, timelines.start);
    check(at != std::string::npos);
    value = std::string_view(result).substr(
        at + property.size() - created->size(), created->size());
  }
  checkNewValue(value, code);

  const bool valid = validJSONC(text);
  if (valid) check(validJSONC(result));
  // Only a result that reads is ever written, and so patched again. On
  // broken text the scanners may part ways (a literal holding a quote, then
  // a slash), and the result is refused.
  if (!validJSONC(result)) return 0;
  const auto again = bvl::PatchCombinedTimelines(result, className, code);
  check(again.has_value() && *again == result);
  return 0;
}
