#include "core/text/timeline_patch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "core/text/json_reader.h"
#include "core/text/json_writer.h"
#include "core/text/jsonc_insert.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"

namespace bvl {
namespace {

constexpr double kVanillaPaladinDuration = 0.3333333;
constexpr double kVanillaTimeStep = 0.03333334;
constexpr double kVanillaTolerance = 0.000001;

const jsoncObjectProperty* firstWithKey(
    const std::vector<jsoncObjectProperty>& properties, std::string_view key) {
  const auto it = std::ranges::find(properties, key, &jsoncObjectProperty::Key);
  return it != properties.end() ? &*it : nullptr;
}

bool isText(const JSONValue* value, std::string_view want) {
  return value != nullptr && value->text() != nullptr && *value->text() == want;
}

// One property of the object whose closing brace is at limit, from its
// key's opening quote: the steps of the scanner's listing, so that the
// offsets are the listing's. The key is taken as its bytes; the caller knows
// it has no escape.
std::optional<jsoncObjectProperty> propertyAt(std::string_view text,
                                              std::int64_t key,
                                              std::int64_t limit) {
  const auto keyEnd = scanJSONStringEnd(text, key, limit);
  if (!keyEnd) return std::nullopt;
  const auto colon = skipJSONCTrivia(text, *keyEnd, limit);
  if (!colon || *colon >= limit || text[*colon] != ':') return std::nullopt;
  const auto valueStart = skipJSONCTrivia(text, *colon + 1, limit);
  if (!valueStart) return std::nullopt;
  const auto valueEnd = scanJSONCValueEnd(text, *valueStart, limit);
  if (!valueEnd) return std::nullopt;
  const auto after = skipJSONCTrivia(text, *valueEnd, limit);
  if (!after) return std::nullopt;
  const std::int64_t comma =
      *after < limit && text[*after] == ',' ? *after : -1;
  return jsoncObjectProperty{
      std::string(text.substr(key + 1, *keyEnd - key - 2)), key, *valueStart,
      *valueEnd, comma};
}

std::string spliced(std::string_view text, std::size_t from, std::size_t to,
                    std::string_view run) {
  std::string result;
  result.reserve(text.size() - (to - from) + run.size());
  result.append(text.substr(0, from));
  result.append(run);
  result.append(text.substr(to));
  return result;
}

// The patch with the validation of its result, where one pass of the
// validator over the input can stand for both: it proves the input valid
// and notes where timelines and its hth_dead or anchor lie. Gives up
// (nullopt) on anything else, errors included, for the two passes to
// answer.
//
// The result is then valid too: the new bytes are complete valid JSON
// (checked), and they replace a whole object value, or go in as a whole
// property next to a comma they bring or follow, at offsets outside any
// string or comment. Each neighbour keeps a neighbour of the same kind (a
// brace, a comma, a quote), so the normaliser reads every old byte as it
// did: no number or literal touches the splice, and a trailing comma
// there stays one that it drops.
std::optional<std::string> patchInOnePass(std::string_view text,
                                          std::string_view className,
                                          std::string_view pillarText) {
  const auto code = ParsePillarCode(pillarText);
  if (!code) return std::nullopt;
  JSONCNestedKeys keys{
      .Outer = "timelines", .Target = kHthDeadKey, .Anchor = kHthDeadAnchor};
  if (!validateJSONCNoting(text, keys)) return std::nullopt;
  const std::int64_t limit = keys.OuterEnd - 1;

  if (keys.TargetKey >= 0) {
    const auto hthDead = propertyAt(text, keys.TargetKey, limit);
    if (!hthDead) return std::nullopt;
    const auto valueStart = static_cast<std::size_t>(hthDead->ValueStart);
    const auto valueEnd = static_cast<std::size_t>(hthDead->ValueEnd);
    const auto rewritten = patchHthDeadObject(
        text.substr(valueStart, valueEnd - valueStart), className, *code);
    if (!rewritten || !validateJSON(*rewritten)) return std::nullopt;
    return spliced(text, valueStart, valueEnd, *rewritten);
  }

  // planPropertyInsertion looks at the anchor's property, or else at the
  // last one; a list of that one alone gives the same plan.
  std::vector<jsoncObjectProperty> neighbour;
  if (const std::int64_t key =
          keys.AnchorKey >= 0 ? keys.AnchorKey : keys.LastKey;
      key >= 0) {
    auto property = propertyAt(text, key, limit);
    if (!property) return std::nullopt;
    neighbour.push_back(std::move(*property));
  }
  const auto created = newHthDeadObject(*code);
  if (!created || !validateJSON(*created)) return std::nullopt;
  const jsoncInsertion insertion = planPropertyInsertion(
      text, keys.OuterEnd, neighbour, kHthDeadAnchor, kHthDeadKey, *created);
  return spliced(text, insertion.At, insertion.At, insertion.Run);
}

}  // namespace

std::expected<std::string, TimelinePatchFailure>
PatchCombinedTimelinesValidated(std::string_view text,
                                std::string_view className,
                                std::string_view pillarText) {
  if (auto patched = patchInOnePass(text, className, pillarText)) {
    return std::move(*patched);
  }
  auto patched = PatchCombinedTimelines(text, className, pillarText);
  if (!patched) return std::unexpected(std::move(patched.error()));
  if (auto valid = validateJSONC(*patched); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  return std::move(*patched);
}

double numericValue(const JSONValue* value) {
  if (value == nullptr) return 0;
  if (const double* d = value->doubleValue()) return *d;
  const std::string* text = value->number();
  if (text == nullptr) return 0;
  // The text is a valid JSON number. strtod rounds it correctly and gives
  // an infinity of its sign beyond the range, where from_chars would leave
  // the result unset (and libc++ has no floating-point from_chars). The
  // program never leaves the C locale, so the decimal point is '.'.
  return std::strtod(text->c_str(), nullptr);
}

bool looksVanillaPaladin(const JSONObject& object) {
  if (!isText(object.find("type"), "AnimationTimeline")) return false;
  if (!isText(object.find("name"), "hth_dead")) return false;
  // A NaN or infinity fails these comparisons as it should.
  if (!(std::fabs(numericValue(object.find("duration")) -
                  kVanillaPaladinDuration) <= kVanillaTolerance)) {
    return false;
  }
  if (!(std::fabs(numericValue(object.find("timeStep")) - kVanillaTimeStep) <=
        kVanillaTolerance)) {
    return false;
  }
  const JSONValue* events = object.find("animationEvents");
  if (events == nullptr || events->list() == nullptr ||
      events->list()->size() != 1) {
    return false;
  }
  const JSONObject* only = events->list()->front().object();
  return only != nullptr &&
         isText(only->find("type"), "ChangeEquipmentLayerWeight");
}

Result<std::string> patchHthDeadObject(std::string_view objectText,
                                       std::string_view className,
                                       std::string_view pillarCode) {
  auto stripped = stripJSONC(objectText);
  if (!stripped) return fail(stripped.error());
  auto parsed = parseJSON(*stripped);
  if (!parsed) {
    return fail(errorf("hth_dead JSON 파싱 실패: %w", {parsed.error()}));
  }
  JSONObject* object = parsed->object();
  if (object == nullptr) {
    return fail(errorf("hth_dead JSON 파싱 실패: %w",
                       {notAnObject("hth_dead", *parsed)}));
  }

  if (className == "paladin" && looksVanillaPaladin(*object)) {
    object->set("duration", JSONValue(0.0));
  }

  JSONList events;
  if (JSONValue* current = object->find("animationEvents")) {
    if (JSONList* list = current->list()) events = std::move(*list);
  }
  std::erase_if(events, isPillarEvent);
  const std::string particles = pillarParticlePath(pillarCode);
  events.reserve(events.size() + pillarOffsets.size());
  for (std::size_t i = 0; i < pillarOffsets.size(); ++i) {
    events.push_back(
        createPillarEvent(pillarEventName(i), particles, pillarOffsets[i]));
  }
  object->set("animationEvents", JSONValue(std::move(events)));
  return writeCompactJSON(*parsed);
}

Result<std::string> newHthDeadObject(std::string_view pillarCode) {
  // Read back through the rewrite, so a new hth_dead is exactly what
  // patching the fresh one gives.
  return patchHthDeadObject(writeCompactJSON(freshHthDeadObject()), "",
                            pillarCode);
}

Result<HthDeadSite> findHthDeadSite(std::string_view text) {
  if (text.empty()) return fail("combined.timelines가 비어 있습니다");

  const auto length = std::ssize(text);
  const auto root = skipJSONCTrivia(text, 0, length);
  if (!root) return fail(root.error());
  if (*root == length || text[*root] != '{') {
    return fail("combined.timelines root object가 없습니다");
  }
  // Usually one pass finds everything below; where it gives up, the three
  // scans it stands for give the answer, errors included.
  std::optional<jsoncObjectProperty> timelines;
  std::optional<std::vector<jsoncObjectProperty>> timelinesProperties;
  if (auto listed = listJSONCObjectInOnePass(text, *root, "timelines")) {
    timelines = std::move(listed->Property);
    timelinesProperties = std::move(listed->Nested);
  } else {
    const auto rootEnd = scanJSONCValueEnd(text, *root, length);
    if (!rootEnd) return fail(rootEnd.error());
    const auto rootProperties =
        listJSONCObjectProperties(text, *root, *rootEnd);
    if (!rootProperties) return fail(rootProperties.error());
    if (const auto* found = firstWithKey(*rootProperties, "timelines")) {
      timelines = *found;
    }
  }

  if (!timelines || timelines->ValueStart == timelines->ValueEnd ||
      text[timelines->ValueStart] != '{') {
    return fail("timelines 객체가 없습니다");
  }
  HthDeadSite site;
  // Scanning the value again, bounded by its ValueEnd, gives ValueEnd: the
  // listing found it with the same bracket scan from the same brace, and
  // that scan read nothing past the closing brace. Taking the end as listed
  // spares a pass over most of the file.
  site.TimelinesEnd = timelines->ValueEnd;
  if (!timelinesProperties) {
    auto properties = listJSONCObjectProperties(text, timelines->ValueStart,
                                                site.TimelinesEnd);
    if (!properties) return fail(properties.error());
    timelinesProperties = std::move(*properties);
  }
  site.Properties = std::move(*timelinesProperties);
  if (const auto* hthDead = firstWithKey(site.Properties, kHthDeadKey)) {
    site.HthDead = static_cast<std::size_t>(hthDead - site.Properties.data());
  }
  return site;
}

Result<std::string> PatchCombinedTimelines(std::string_view text,
                                           std::string_view className,
                                           std::string_view pillarText) {
  const auto code = ParsePillarCode(pillarText);
  if (!code) return fail(code.error());
  const auto site = findHthDeadSite(text);
  if (!site) return fail(site.error());

  const jsoncObjectProperty* hthDead = site->hthDead();
  if (hthDead == nullptr) {
    auto created = newHthDeadObject(*code);
    if (!created) return fail(created.error());
    return insertPropertyAfter(text, site->TimelinesEnd, site->Properties,
                               kHthDeadAnchor, kHthDeadKey, *created);
  }

  const auto valueStart = static_cast<std::size_t>(hthDead->ValueStart);
  const auto valueEnd = static_cast<std::size_t>(hthDead->ValueEnd);
  const auto rewritten = patchHthDeadObject(
      text.substr(valueStart, valueEnd - valueStart), className, *code);
  if (!rewritten) return fail(rewritten.error());
  std::string result;
  result.reserve(text.size() - (valueEnd - valueStart) + rewritten->size());
  result.append(text.substr(0, valueStart));
  result.append(*rewritten);
  result.append(text.substr(valueEnd));
  return result;
}

}  // namespace bvl
