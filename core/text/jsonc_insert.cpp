#include "core/text/jsonc_insert.h"

#include <algorithm>

#include "core/text/json_string.h"

namespace bvl {

std::string insertPropertyAfter(
    std::string_view text, std::int64_t objectEnd,
    const std::vector<jsoncObjectProperty>& properties,
    std::string_view anchorKey, std::string_view newKey,
    std::string_view newValue) {
  std::string property;
  appendJSONString(property, newKey);
  property.push_back(':');
  property.append(newValue);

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
  // The offsets come from this text; clamping only keeps a caller's mistake
  // from reading outside it.
  const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(
      point, 0, static_cast<std::int64_t>(text.size())));

  std::string result;
  result.reserve(text.size() + property.size() + 1);
  result.append(text.substr(0, at));
  if (commaBefore) result.push_back(',');
  result.append(property);
  if (commaAfter) result.push_back(',');
  result.append(text.substr(at));
  return result;
}

}  // namespace bvl
