#include "core/text/timeline_pillars.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/json_string.h"
#include "core/text/json_validate.h"
#include "core/text/json_value.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"
#include "core/text/package_layout.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"

namespace bvl {
namespace {

bool isStop(const Error& error) { return error.message() == kReadingStopped; }

bool stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load();
}

// One value of a text, [start, end).
struct Span {
  std::int64_t start;
  std::int64_t end;
};

// The first hth_dead in the root's timelines object, where an install finds
// it; none when there is none. The errors are the scanner's, for the whole
// root and the whole timelines object, as their listings give them.
Result<std::optional<Span>> firstHthDead(std::string_view text,
                                         const std::atomic<bool>* stop) {
  const auto length = static_cast<std::int64_t>(text.size());
  const auto root = skipJSONCTrivia(text, 0, length, stop);
  if (!root) return fail(root.error());
  if (*root == length || text[static_cast<std::size_t>(*root)] != '{') {
    return fail("combined.timelines root object가 없습니다");
  }
  const auto rootEnd = scanJSONCValueEnd(text, *root, length, stop);
  if (!rootEnd) return fail(rootEnd.error());
  const auto timelines = findJSONCObjectProperty(
      text, *root, *rootEnd, "timelines", JSONCMatch::First, stop);
  if (!timelines) return fail(timelines.error());
  if (!*timelines || (*timelines)->ValueStart == (*timelines)->ValueEnd ||
      text[static_cast<std::size_t>((*timelines)->ValueStart)] != '{') {
    return fail("timelines 객체가 없습니다");
  }
  const auto hthDead = findJSONCObjectProperty(
      text, (*timelines)->ValueStart, (*timelines)->ValueEnd, "hth_dead",
      JSONCMatch::First, stop);
  if (!hthDead) return fail(hthDead.error());
  if (!*hthDead) return std::nullopt;
  return Span{(*hthDead)->ValueStart, (*hthDead)->ValueEnd};
}

// Reads values of a strict JSON text already proven valid, as the parsed
// tree would hold them: an object's member is its key's last value, as the
// tree keeps it. Nothing is built but the starts of the strings compared.
class ValidJSON {
 public:
  ValidJSON(std::string_view text, const std::atomic<bool>* stop)
      : text_(text), stop_(stop) {}

  const std::atomic<bool>* stop() const { return stop_; }
  char first(Span value) const { return text_[at(value.start)]; }
  std::string_view token(Span value) const {
    return text_.substr(at(value.start), at(value.end - value.start));
  }
  // The start of a string value's decoded text, at least bytes of it or
  // all; none for another kind. A long string costs no more than its start.
  Result<std::optional<std::string>> textStart(Span value,
                                               std::size_t bytes) const {
    if (first(value) != '"') return std::nullopt;
    auto decoded = decodeJSONStringStart(token(value), bytes, stop_);
    if (!decoded) return fail(decoded.error());
    return std::move(*decoded);
  }
  // Whether a value is the string text.
  Result<bool> isText(Span value, std::string_view text) const {
    const auto start = textStart(value, text.size() + 1);
    if (!start) return fail(start.error());
    return *start == text;
  }

  // The value of key in an object value, or none.
  Result<std::optional<Span>> member(Span object, std::string_view key) const {
    const auto found = findJSONCObjectProperty(text_, object.start, object.end,
                                               key, JSONCMatch::Last, stop_);
    if (!found) return fail(found.error());
    if (!*found) return std::nullopt;
    return Span{(*found)->ValueStart, (*found)->ValueEnd};
  }

  // Each member of an object value until visit returns false, its key
  // decoded where it may be one of longestKey bytes or fewer (else empty).
  Result<void> members(Span object, std::size_t longestKey,
                       const std::function<bool(std::string_view key,
                                                Span value)>& visit) const {
    return visitJSONCObjectProperties(
        text_, object.start, object.end, longestKey,
        [&](jsoncObjectProperty&& property) {
          return visit(property.Key,
                       Span{property.ValueStart, property.ValueEnd});
        },
        stop_);
  }

  // Each element of a list value, in order, until visit returns false.
  template <class Visit>
  Result<void> elements(Span list, Visit&& visit) const {
    // The closing bracket; strict JSON leaves only white space, commas and
    // the elements before it.
    const std::int64_t limit = list.end - 1;
    StopLooks looks(stop_, list.start);
    // Past the bytes from p that pass, a window at a time; -1 once stopped.
    const auto skip = [&](std::int64_t p, auto passes) -> std::int64_t {
      for (;;) {
        const std::int64_t window = std::min(limit, looks.next());
        while (p < window && passes(text_[at(p)])) ++p;
        if (p < window || p >= limit) return p;
        if (looks.stopAt(p)) return -1;
      }
    };
    const auto space = [](char c) { return ascii::isJSONWhiteSpace(c); };
    // A number or literal ends at the first white space or comma, or at the
    // list's end.
    const auto scalar = [](char c) {
      return !ascii::isJSONWhiteSpace(c) && c != ',';
    };
    const auto stopped = [] { return fail(std::string(kReadingStopped)); };
    std::int64_t p = skip(list.start + 1, space);
    while (p < limit) {
      if (p < 0) return stopped();
      std::int64_t end;
      const char c = text_[at(p)];
      if (c == '{' || c == '[' || c == '"') {
        const auto found = scanJSONCValueEnd(text_, p, limit, stop_);
        if (!found) return fail(found.error());
        end = *found;
      } else {
        end = skip(p, scalar);
        if (end < 0) return stopped();
      }
      Result<bool> more = visit(Span{p, end});
      if (!more) return fail(more.error());
      if (!*more) return {};
      p = skip(end, space);
      if (p >= 0 && p < limit && text_[at(p)] == ',') p = skip(p + 1, space);
    }
    if (p < 0) return stopped();
    return {};
  }

 private:
  static std::size_t at(std::int64_t offset) {
    return static_cast<std::size_t>(offset);
  }

  std::string_view text_;
  const std::atomic<bool>* stop_;
};

}  // namespace

std::optional<double> timeline_pillars_detail::numberValue(
    std::string_view token, const std::atomic<bool>* stop) {
  StopLooks looks(stop, 0);
  // Correct rounding never needs more than 767 significant digits and
  // whether any digit after them is not zero.
  constexpr std::size_t kKept = 800;
  constexpr std::int64_t kHuge = std::int64_t{1} << 40;
  std::size_t i = 0;
  std::string canonical;
  if (i < token.size() && token[i] == '-') {
    canonical += '-';
    ++i;
  }
  std::string digits;
  bool dropped = false;  // a digit past the kept ones that is not zero
  std::int64_t exponent = 0;
  const auto take = [&](char digit, bool fraction) {
    if (fraction) --exponent;
    if (digits.empty() && digit == '0') return;
    if (digits.size() < kKept) {
      digits += digit;
    } else {
      ++exponent;
      dropped = dropped || digit != '0';
    }
  };
  for (; i < token.size() && ascii::isDigit(token[i]); ++i) {
    if (looks.stopAt(static_cast<std::int64_t>(i))) return std::nullopt;
    take(token[i], false);
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && ascii::isDigit(token[i]); ++i) {
      if (looks.stopAt(static_cast<std::int64_t>(i))) return std::nullopt;
      take(token[i], true);
    }
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      negative = token[i] == '-';
      ++i;
    }
    std::int64_t written = 0;
    for (; i < token.size() && ascii::isDigit(token[i]); ++i) {
      if (looks.stopAt(static_cast<std::int64_t>(i))) return std::nullopt;
      written = std::min(kHuge, written * 10 + (token[i] - '0'));
    }
    exponent += negative ? -written : written;
  }
  if (digits.empty()) {
    canonical += '0';
  } else {
    if (dropped) {
      digits += '1';
      --exponent;
    }
    canonical += digits;
    canonical += 'e';
    canonical += std::to_string(std::clamp(exponent, -kHuge, kHuge));
  }
  return std::strtod(canonical.c_str(), nullptr);
}

namespace {

// Whether the value holds what the builders made, as sameValue on the
// parsed tree compares them: numbers by value, so that a file written by
// another tool as 2.70 still counts; an object by its keys' last values,
// none missing and none besides.
Result<bool> sameValue(const ValidJSON& json, Span actual,
                       const JSONValue& expected) {
  const char first = json.first(actual);
  if (const double* want = expected.doubleValue()) {
    if (first != '-' && !ascii::isDigit(first)) return false;
    const auto value =
        timeline_pillars_detail::numberValue(json.token(actual), json.stop());
    if (!value) return fail(std::string(kReadingStopped));
    return *value == *want;
  }
  switch (expected.kind()) {
    case JSONValue::Kind::Null:
      return json.token(actual) == "null";
    case JSONValue::Kind::Boolean:
      return json.token(actual) == (*expected.boolean() ? "true" : "false");
    case JSONValue::Kind::Text:
      return json.isText(actual, *expected.text());
    case JSONValue::Kind::List: {
      if (first != '[') return false;
      const JSONList& want = *expected.list();
      std::size_t count = 0;
      bool same = true;
      auto walked = json.elements(actual, [&](Span element) -> Result<bool> {
        if (count == want.size()) {
          same = false;
          return false;
        }
        auto equal = sameValue(json, element, want[count++]);
        if (!equal) return fail(equal.error());
        same = *equal;
        return same;
      });
      if (!walked) return fail(walked.error());
      return same && count == want.size();
    }
    case JSONValue::Kind::Object: {
      if (first != '{') return false;
      const std::span<const JSONMember> want = expected.object()->members();
      std::vector<std::optional<Span>> last(want.size());
      bool foreign = false;
      std::size_t longestKey = 0;
      for (const JSONMember& member : want) {
        longestKey = std::max(longestKey, member.key.size());
      }
      auto walked = json.members(
          actual, longestKey, [&](std::string_view key, Span value) {
            const auto it = std::ranges::find(want, key, &JSONMember::key);
            if (it == want.end()) {
              foreign = true;
              return false;
            }
            last[static_cast<std::size_t>(it - want.begin())] = value;
            return true;
          });
      if (!walked) return fail(walked.error());
      if (foreign) return false;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (!last[i]) return false;
        auto equal = sameValue(json, *last[i], want[i].value);
        if (!equal || !*equal) return equal;
      }
      return true;
    }
    default:  // expected numbers were handled above
      return false;
  }
}

// The length of the longest particle path a pillar code names.
std::size_t longestParticlePath() {
  static const std::size_t kLongest = [] {
    std::size_t longest = 0;
    for (const std::string_view colour : PillarColours) {
      longest = std::max(longest,
                         pillarParticlePath(std::string(colour) + "1").size());
    }
    return longest;
  }();
  return kLongest;
}

// The pillar code a pillar event's particle file names, if it names one in
// its canonical form.
Result<std::optional<std::string>> codeOf(const ValidJSON& json, Span event) {
  const auto params = json.member(event, "eventParams");
  if (!params) return fail(params.error());
  if (!*params || json.first(**params) != '[') return std::nullopt;
  std::optional<std::string> code;
  auto walked = json.elements(**params, [&](Span param) -> Result<bool> {
    if (json.first(param) != '{') return true;
    const auto kind = json.member(param, "parameterName");
    if (!kind) return fail(kind.error());
    const auto value = json.member(param, "value");
    if (!value) return fail(value.error());
    if (!*kind || !*value) return true;
    const auto filename = json.isText(**kind, "filename");
    if (!filename) return fail(filename.error());
    if (!*filename) return true;
    // A path longer than any code's cannot name one in canonical form.
    const auto path = json.textStart(**value, longestParticlePath() + 1);
    if (!path) return fail(path.error());
    if (!*path) return true;
    if ((*path)->size() > longestParticlePath()) return false;
    const auto named = particlePathCode(**path);
    if (!named) return false;
    std::string candidate(*named);
    const auto parsed = ParsePillarCode(candidate);
    if (parsed && *parsed == candidate) code = std::move(candidate);
    return false;
  });
  if (!walked) return fail(walked.error());
  return code;
}

// Whether the event is an object whose last name is a text starting with
// the prefix, as isPillarEvent says of the parsed event.
Result<bool> isPillar(const ValidJSON& json, Span event) {
  if (json.first(event) != '{') return false;
  const auto name = json.member(event, "name");
  if (!name) return fail(name.error());
  if (!*name) return false;
  const auto start = json.textStart(**name, pillarEventNamePrefix.size());
  if (!start) return fail(start.error());
  return *start && (*start)->starts_with(pillarEventNamePrefix);
}

// pillarsIn of the parsed hth_dead, on its valid strict text.
Result<ClassPillars> pillarsIn(std::string_view strict,
                               const std::atomic<bool>* stop) {
  const ValidJSON json(strict, stop);
  std::int64_t start = 0;
  while (start < std::ssize(strict) &&
         ascii::isJSONWhiteSpace(strict[static_cast<std::size_t>(start)])) {
    ++start;
  }
  std::int64_t end = std::ssize(strict);
  while (end > start &&
         ascii::isJSONWhiteSpace(strict[static_cast<std::size_t>(end - 1)])) {
    --end;
  }
  const Span hthDead{start, end};
  if (json.first(hthDead) != '{') return ClassPillars{};
  const auto events = json.member(hthDead, "animationEvents");
  if (!events) return fail(events.error());
  if (!*events || json.first(**events) != '[') return ClassPillars{};

  // More than seven cannot be one code's seven: the walk ends at the
  // eighth.
  std::vector<Span> pillars;
  auto walked = json.elements(**events, [&](Span event) -> Result<bool> {
    auto pillar = isPillar(json, event);
    if (!pillar) return fail(pillar.error());
    if (*pillar) pillars.push_back(event);
    return pillars.size() <= pillarOffsets.size();
  });
  if (!walked) return fail(walked.error());

  if (pillars.empty()) return ClassPillars{};
  const ClassPillars other{ClassPillars::Kind::Other, ""};
  if (pillars.size() != pillarOffsets.size()) return other;
  const auto code = codeOf(json, pillars.front());
  if (!code) return fail(code.error());
  if (!*code) return other;
  const std::string particles = pillarParticlePath(**code);
  for (std::size_t i = 0; i < pillars.size(); ++i) {
    const auto same = sameValue(
        json, pillars[i],
        createPillarEvent(pillarEventName(i), particles, pillarOffsets[i]));
    if (!same) return fail(same.error());
    if (!*same) return other;
  }
  return ClassPillars{ClassPillars::Kind::Installed, std::move(**code)};
}

}  // namespace

Result<ClassPillars> timelinePillars(std::string text,
                                     std::string_view className,
                                     const std::atomic<bool>* stop,
                                     const ReadingSteps* steps) {
  const auto step = [&](ReadingStep which) {
    if (steps != nullptr && *steps) (*steps)(which);
  };
  const auto unreadable = [&](Error why) {
    if (isStop(why)) return why;
    return errorf("%s 타임라인을 읽을 수 없습니다: %w", {className, why});
  };
  // Each step of a large timeline takes its time, and a small one never
  // reaches a look inside: a stopped reading also leaves between them.
  const auto stopHere = [&] { return fail(std::string(kReadingStopped)); };

  step(ReadingStep::Root);
  if (stopped(stop)) return stopHere();
  const auto hthDead = firstHthDead(text, stop);
  if (!hthDead) return fail(unreadable(hthDead.error()));
  if (!*hthDead) return ClassPillars{};

  step(ReadingStep::Validation);
  if (stopped(stop)) return stopHere();
  // hth_dead normalised where it stands: the rest of the text is not needed
  // any more.
  char* const value = text.data() + (*hthDead)->start;
  const auto length = stripJSONCInPlace(
      value, static_cast<std::size_t>((*hthDead)->end - (*hthDead)->start),
      stop);
  if (!length) return fail(unreadable(length.error()));
  const std::string_view strict(value, *length);
  if (auto valid = validateJSON(strict, stop); !valid) {
    return fail(unreadable(valid.error()));
  }

  step(ReadingStep::Walk);
  if (stopped(stop)) return stopHere();
  return pillarsIn(strict, stop);
}

}  // namespace bvl
