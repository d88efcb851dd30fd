#include "core/text/timeline_removal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "core/text/json_reader.h"
#include "core/text/json_writer.h"
#include "core/text/jsonc_insert.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"

namespace bvl {
namespace {

constexpr double kVanillaPaladinDuration = 0.3333333;

std::string_view valueOf(std::string_view text, const jsoncObjectProperty& p) {
  return text.substr(static_cast<std::size_t>(p.ValueStart),
                     static_cast<std::size_t>(p.ValueEnd - p.ValueStart));
}

std::string replaced(std::string_view text, const jsoncObjectProperty& p,
                     std::string_view value) {
  std::string result;
  result.reserve(text.size() + value.size());
  result.append(text.substr(0, static_cast<std::size_t>(p.ValueStart)));
  result.append(value);
  result.append(text.substr(static_cast<std::size_t>(p.ValueEnd)));
  return result;
}

Result<JSONValue> parsedHthDead(std::string_view valueText) {
  auto stripped = stripJSONC(valueText);
  if (!stripped) return fail(stripped.error());
  auto parsed = parseJSON(*stripped);
  if (!parsed) {
    return fail(errorf("hth_dead JSON 파싱 실패: %w", {parsed.error()}));
  }
  if (parsed->object() == nullptr) {
    return fail(errorf("hth_dead JSON 파싱 실패: %w",
                       {notAnObject("hth_dead", *parsed)}));
  }
  return parsed;
}

bool carriesPillarEvents(const JSONObject& object) {
  const JSONValue* events = object.find("animationEvents");
  if (events == nullptr || events->list() == nullptr) return false;
  return std::ranges::any_of(*events->list(), isPillarEvent);
}

// A paladin's hth_dead that is the vanilla one but for the duration an
// install cleared. An install writes the number 0: a null or a text reads
// as 0 too, but no install left it there. (The tree is parsed, so a number
// keeps its text.)
bool clearedVanillaPaladin(JSONObject& object) {
  JSONValue* duration = object.find("duration");
  if (duration == nullptr || duration->number() == nullptr ||
      numericValue(duration) != 0) {
    return false;
  }
  JSONValue kept = *duration;
  *duration = JSONValue(kVanillaPaladinDuration);
  const bool vanilla = looksVanillaPaladin(object);
  if (!vanilla) *object.find("duration") = std::move(kept);
  return vanilla;
}

}  // namespace

std::optional<std::string> undoPatchExactly(std::string_view current,
                                            std::string_view before,
                                            std::string_view className,
                                            std::string_view code) {
  const auto now = findHthDeadSite(current);
  if (!now || now->hthDead() == nullptr) return std::nullopt;
  const jsoncObjectProperty& nowHthDead = *now->hthDead();
  const auto then = findHthDeadSite(before);
  if (!then) return std::nullopt;

  if (const jsoncObjectProperty* thenHthDead = then->hthDead()) {
    const std::string_view earlier = valueOf(before, *thenHthDead);
    const auto parsed = parsedHthDead(earlier);
    if (!parsed || carriesPillarEvents(*parsed->object())) return std::nullopt;
    const auto patched = patchHthDeadObject(earlier, className, code);
    if (!patched || *patched != valueOf(current, nowHthDead)) {
      return std::nullopt;
    }
    return replaced(current, nowHthDead, earlier);
  }

  // The install inserted the property: that one run of bytes, found again
  // from where the property starts now, is taken out.
  const auto created = newHthDeadObject(code);
  if (!created) return std::nullopt;
  const jsoncInsertion insertion =
      planPropertyInsertion(before, then->TimelinesEnd, then->Properties,
                            kHthDeadAnchor, kHthDeadKey, *created);
  const auto keyAt = static_cast<std::size_t>(nowHthDead.PropertyStart);
  if (keyAt < insertion.KeyOffset) return std::nullopt;
  const std::size_t runAt = keyAt - insertion.KeyOffset;
  if (current.substr(runAt, insertion.Run.size()) != insertion.Run) {
    return std::nullopt;
  }
  // The run must be exactly the property the scanner found, not bytes that
  // merely look alike around it.
  const std::size_t valueEnd =
      runAt + insertion.Run.size() - (insertion.Run.ends_with(',') ? 1 : 0);
  if (static_cast<std::size_t>(nowHthDead.ValueEnd) != valueEnd) {
    return std::nullopt;
  }
  std::string result;
  result.reserve(current.size() - insertion.Run.size());
  result.append(current.substr(0, runAt));
  // A run without a comma stood alone at the object's end; a comma after it
  // now came with a property another mod added since, and would be left
  // with nothing before it.
  const bool ownComma = insertion.KeyOffset > 0 || insertion.Run.ends_with(',');
  if (!ownComma && nowHthDead.CommaAfterValue >= 0) {
    const auto comma = static_cast<std::size_t>(nowHthDead.CommaAfterValue);
    result.append(current.substr(runAt + insertion.Run.size(),
                                 comma - runAt - insertion.Run.size()));
    result.append(current.substr(comma + 1));
  } else {
    result.append(current.substr(runAt + insertion.Run.size()));
  }
  return result;
}

Result<std::string> takePillarEventsOut(std::string_view current,
                                        std::string_view className) {
  const auto site = findHthDeadSite(current);
  if (!site) return fail(site.error());
  const jsoncObjectProperty* hthDead = site->hthDead();
  if (hthDead == nullptr) return std::string(current);
  auto parsed = parsedHthDead(valueOf(current, *hthDead));
  if (!parsed) return fail(parsed.error());
  JSONObject& object = *parsed->object();

  if (JSONValue* events = object.find("animationEvents")) {
    if (JSONList* list = events->list()) std::erase_if(*list, isPillarEvent);
  }
  std::string rewritten = writeCompactJSON(*parsed);
  if (rewritten == writeCompactJSON(freshHthDeadObject())) {
    return removePropertyAt(current, site->Properties, *site->HthDead);
  }
  if (className == "paladin" && clearedVanillaPaladin(object)) {
    rewritten = writeCompactJSON(*parsed);
  }
  return replaced(current, *hthDead, rewritten);
}

}  // namespace bvl
