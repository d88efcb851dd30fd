#include "core/text/jsonc_insert.h"

#include <algorithm>
#include <optional>

#include "core/text/json_string.h"

namespace bvl {

jsoncInsertion planPropertyInsertion(
    std::string_view text, std::int64_t objectEnd,
    const std::vector<jsoncObjectProperty>& properties,
    std::string_view anchorKey, std::string_view newKey,
    std::string_view newValue) {
  const auto anchor = std::find_if(
      properties.begin(), properties.end(),
      [&](const jsoncObjectProperty& p) { return p.Key == anchorKey; });
  std::int64_t point = 0;
  bool commaBefore = false;
  bool commaAfter = false;
  if (anchor != properties.end() && anchor->CommaAfterValue >= 0) {
    // Whatever followed the anchor's comma now follows the new one.
    point = anchor->CommaAfterValue + 1;
    commaAfter = true;
  } else if (anchor != properties.end()) {
    point = anchor->ValueEnd;
    commaBefore = true;
  } else {
    point = objectEnd - 1;
    commaBefore = !properties.empty() && properties.back().CommaAfterValue < 0;
  }
  jsoncInsertion insertion;
  // The offsets come from this text; clamping only keeps a caller's mistake
  // from reading outside it.
  insertion.At = static_cast<std::size_t>(std::clamp<std::int64_t>(
      point, 0, static_cast<std::int64_t>(text.size())));
  if (commaBefore) insertion.Run.push_back(',');
  insertion.KeyOffset = insertion.Run.size();
  appendJSONString(insertion.Run, newKey);
  insertion.Run.push_back(':');
  insertion.Run.append(newValue);
  if (commaAfter) insertion.Run.push_back(',');
  return insertion;
}

std::string insertPropertyAfter(
    std::string_view text, std::int64_t objectEnd,
    const std::vector<jsoncObjectProperty>& properties,
    std::string_view anchorKey, std::string_view newKey,
    std::string_view newValue) {
  const jsoncInsertion insertion = planPropertyInsertion(
      text, objectEnd, properties, anchorKey, newKey, newValue);
  std::string result;
  result.reserve(text.size() + insertion.Run.size());
  result.append(text.substr(0, insertion.At));
  result.append(insertion.Run);
  result.append(text.substr(insertion.At));
  return result;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string removePropertyAt(std::string_view text,
                             const std::vector<jsoncObjectProperty>& properties,
                             std::size_t index) {
  const jsoncObjectProperty& gone = properties.at(index);
  auto from = static_cast<std::size_t>(gone.PropertyStart);
  auto to = static_cast<std::size_t>(gone.ValueEnd);
  // The last one takes the comma before it, which would now be a trailing
  // one that strict readers refuse; what lies between (a comment) stays.
  std::optional<std::size_t> commaBefore;
  if (gone.CommaAfterValue >= 0) {
    to = static_cast<std::size_t>(gone.CommaAfterValue) + 1;
  } else if (index > 0 && properties[index - 1].CommaAfterValue >= 0) {
    commaBefore =
        static_cast<std::size_t>(properties[index - 1].CommaAfterValue);
  }
  // A property on lines of its own takes those lines with it, so that no
  // blank line is left where it stood.
  std::size_t lineStart = from;
  while (lineStart > 0 && isBlank(text[lineStart - 1])) --lineStart;
  std::size_t lineEnd = to;
  while (lineEnd < text.size() && isBlank(text[lineEnd])) ++lineEnd;
  const bool aloneBefore = lineStart == 0 || text[lineStart - 1] == '\n';
  const bool aloneAfter =
      lineEnd < text.size() && (text[lineEnd] == '\n' || text[lineEnd] == '\r');
  if (aloneBefore && aloneAfter) {
    from = lineStart;
    to = lineEnd;
    if (to < text.size() && text[to] == '\r') ++to;
    if (to < text.size() && text[to] == '\n') ++to;
  }
  std::string result;
  result.reserve(text.size() - (to - from));
  if (commaBefore) {
    result.append(text.substr(0, *commaBefore));
    result.append(text.substr(*commaBefore + 1, from - *commaBefore - 1));
  } else {
    result.append(text.substr(0, from));
  }
  result.append(text.substr(to));
  return result;
}

}  // namespace bvl
