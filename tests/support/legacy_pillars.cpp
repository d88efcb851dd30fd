/*
 * Reads the pillar events of a class timeline by parsing the whole first hth_dead value into a
 * tree. firstHthDead uses the JSONC scanner to find that value's text. legacyTimelinePillars
 * strips the value's comments, parses it and passes the tree to pillarsIn, which judges the
 * events. A timeline counts as Installed only when its pillar events are exactly as many as
 * pillarOffsets and each one equals what createPillarEvent builds for the code named by the first.
 * Any other set of pillar events is Other, and no pillar events at all give an empty ClassPillars.
 */
#include "tests/support/legacy_pillars.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text/json_reader.h"
#include "core/text/json_value.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"

namespace bvl::testgen {
namespace {

// Whether actual holds the value the builders made, numbers compared by
// value so that a file written by another tool as 2.70 still counts. The
// recursion follows expected, which is a few levels deep.
bool sameValue(const JSONValue& actual, const JSONValue& expected) {
  // Expected doubles are compared through numericValue, so an actual Number whose text is 2.70
  // matches a built 2.7; any actual kind other than Number or Double fails at once.
  if (const double* want = expected.doubleValue()) {
    if (actual.kind() != JSONValue::Kind::Number &&
        actual.kind() != JSONValue::Kind::Double) {
      return false;
    }
    return numericValue(&actual) == *want;
  }
  // Every expected kind except double must be matched by the same actual kind before contents are
  // compared.
  if (actual.kind() != expected.kind()) return false;
  switch (expected.kind()) {
    case JSONValue::Kind::Null:
      return true;
    case JSONValue::Kind::Boolean:
      return *actual.boolean() == *expected.boolean();
    case JSONValue::Kind::Text:
      return *actual.text() == *expected.text();
    case JSONValue::Kind::List: {
      const JSONList& got = *actual.list();
      const JSONList& want = *expected.list();
      // Lists match element by element in order; ranges::equal also returns false when the lengths
      // differ.
      return std::ranges::equal(got, want, sameValue);
    }
    case JSONValue::Kind::Object: {
      const JSONObject& got = *actual.object();
      const JSONObject& want = *expected.object();
      // The sizes must be equal and every expected key must be found with a matching value, so an
      // actual object with an extra key fails.
      if (got.size() != want.size()) return false;
      return std::ranges::all_of(want.members(), [&](const JSONMember& m) {
        const JSONValue* value = got.find(m.key);
        return value != nullptr && sameValue(*value, m.value);
      });
    }
    default:  // expected numbers were handled above
      return false;
  }
}

// The pillar code a pillar event's particle file names, if it names one in
// its canonical form.
std::optional<std::string> codeOf(const JSONValue& event) {
  // The event must be an object, since object() is dereferenced unchecked. Only the first
  // eventParams entry whose parameterName is the text filename and whose value is a text decides
  // the result; entries of other shapes are skipped.
  const JSONValue* params = event.object()->find("eventParams");
  if (params == nullptr || params->list() == nullptr) return std::nullopt;
  for (const JSONValue& param : *params->list()) {
    const JSONObject* object = param.object();
    if (object == nullptr) continue;
    const JSONValue* kind = object->find("parameterName");
    const JSONValue* value = object->find("value");
    if (kind == nullptr || kind->text() == nullptr ||
        *kind->text() != "filename" || value == nullptr ||
        value->text() == nullptr) {
      continue;
    }
    const auto named = particlePathCode(*value->text());
    if (!named) return std::nullopt;
    std::string code(*named);
    // The code must come back from ParsePillarCode unchanged, so a spelling that parses to some
    // other canonical form counts as no code.
    const auto parsed = ParsePillarCode(code);
    if (!parsed || *parsed != code) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

ClassPillars pillarsIn(const JSONValue& hthDead) {
  const JSONObject* object = hthDead.object();
  if (object == nullptr) return {};
  const JSONValue* events = object->find("animationEvents");
  if (events == nullptr || events->list() == nullptr) return {};
  std::vector<const JSONValue*> pillars;
  for (const JSONValue& event : *events->list()) {
    if (isPillarEvent(event)) pillars.push_back(&event);
  }
  if (pillars.empty()) return {};
  const ClassPillars other{ClassPillars::Kind::Other, ""};
  // A pillar count other than pillarOffsets.size() cannot be a complete install, so the result is
  // Other without reading any code.
  if (pillars.size() != pillarOffsets.size()) return other;
  // The first pillar names the code. Each pillar i is then rebuilt from its name, that code's
  // particle path and offset i, so one differing field, member or position makes the whole set
  // Other.
  const auto code = codeOf(*pillars.front());
  if (!code) return other;
  const std::string particles = pillarParticlePath(*code);
  for (std::size_t i = 0; i < pillars.size(); ++i) {
    if (!sameValue(*pillars[i], createPillarEvent(pillarEventName(i), particles,
                                                  pillarOffsets[i]))) {
      return other;
    }
  }
  return {ClassPillars::Kind::Installed, *code};
}

// The value of the first hth_dead in the root's timelines object, the one an
// install rewrites; none when there is none.
Result<std::optional<std::string_view>> firstHthDead(std::string_view text) {
  // Positions are int64 offsets into text, as the scanner functions take them; after leading
  // trivia the root must start with an opening brace.
  const auto length = static_cast<std::int64_t>(text.size());
  const auto root = skipJSONCTrivia(text, 0, length);
  if (!root) return fail(root.error());
  if (*root == length || text[static_cast<std::size_t>(*root)] != '{') {
    return fail("combined.timelines root object가 없습니다");
  }
  const auto rootEnd = scanJSONCValueEnd(text, *root, length);
  if (!rootEnd) return fail(rootEnd.error());
  const auto rootProperties = listJSONCObjectProperties(text, *root, *rootEnd);
  if (!rootProperties) return fail(rootProperties.error());
  // ranges::find returns the first match, so only the root's first timelines member is read and
  // any later one is ignored.
  const auto timelines = std::ranges::find(*rootProperties, "timelines",
                                           &jsoncObjectProperty::Key);
  // An empty value span, or one that does not start with an opening brace, means timelines is not
  // an object.
  if (timelines == rootProperties->end() ||
      timelines->ValueStart == timelines->ValueEnd ||
      text[static_cast<std::size_t>(timelines->ValueStart)] != '{') {
    return fail("timelines 객체가 없습니다");
  }
  const auto properties = listJSONCObjectProperties(text, timelines->ValueStart,
                                                    timelines->ValueEnd);
  if (!properties) return fail(properties.error());
  // A missing hth_dead is not an error but an empty optional, which the caller turns into an empty
  // ClassPillars.
  const auto hthDead =
      std::ranges::find(*properties, "hth_dead", &jsoncObjectProperty::Key);
  if (hthDead == properties->end()) return std::nullopt;
  // The result is a view into text, so text must outlive it.
  return text.substr(static_cast<std::size_t>(hthDead->ValueStart),
                     static_cast<std::size_t>(hthDead->ValueEnd) -
                         static_cast<std::size_t>(hthDead->ValueStart));
}

}  // namespace

Result<ClassPillars> legacyTimelinePillars(std::string_view text,
                                           std::string_view className) {
  const auto value = firstHthDead(text);
  if (!value) {
    // All three failure paths wrap the cause in the same message with className, so the error text
    // does not say which stage failed.
    return fail(errorf("%s 타임라인을 읽을 수 없습니다: %w",
                       {className, value.error()}));
  }
  if (!*value) return ClassPillars{};
  // Comments and other JSONC trivia are removed before the strict parser sees the value.
  const auto strict = stripJSONC(**value);
  if (!strict) {
    return fail(errorf("%s 타임라인을 읽을 수 없습니다: %w",
                       {className, strict.error()}));
  }
  const auto parsed = parseJSON(*strict);
  if (!parsed) {
    return fail(errorf("%s 타임라인을 읽을 수 없습니다: %w",
                       {className, parsed.error()}));
  }
  return pillarsIn(*parsed);
}

}  // namespace bvl::testgen
