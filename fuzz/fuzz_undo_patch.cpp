// The exact undo of a patch, after another mod edited the patched text
// outside hth_dead. The first byte picks the class and the pillar code; the
// next two where the edit goes, the fourth how many bytes it deletes, the
// fifth how many of the following bytes it inserts. The rest is the
// timeline as in fuzz_patch_timelines: 0xFF and four bytes of seed for a
// generated one with some bytes overwritten, or else the text itself.
//
// For every text T the patcher accepts whose hth_dead carries no pillar
// events, and every edit outside the bytes the patch wrote: wherever the
// edited text still shows hth_dead where the patch put it, the undo gives T
// with that edit, byte for byte. The events taken out without T leave no
// pillar events, and a valid text stays valid.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/json_validate.h"
#include "core/text/jsonc_insert.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_patch.h"
#include "core/text/timeline_pillars.h"
#include "core/text/timeline_removal.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/timeline_generator.h"

namespace {

using fuzzing::check;
using fuzzing::codeFor;

bool noPillars(const std::string& text, std::string_view className) {
  const auto read = bvl::timelinePillars(text, className);
  return read && read->kind == bvl::ClassPillars::Kind::None;
}

// Whether shorter is longer without one of its commas.
bool commaDropped(std::string_view longer, std::string_view shorter) {
  const auto differs = std::ranges::mismatch(longer, shorter).in1;
  const auto at = static_cast<std::size_t>(differs - longer.begin());
  return at < longer.size() && longer[at] == ',' &&
         longer.substr(at + 1) == shorter.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 5) return 0;
  const std::uint8_t choice = data[0];
  const std::string code = codeFor(choice);
  const std::string_view className =
      bvl::PlayerClasses[choice / 36 % bvl::PlayerClasses.size()];
  const std::size_t editPlace = data[1] | data[2] << 8;
  const std::size_t deleted = data[3] % 16;
  const bool afterWhenAtStart = (data[3] & 0x10) != 0;
  const std::size_t insertedLength = data[4] % 16;
  if (size < 5 + insertedLength) return 0;
  const std::string inserted(reinterpret_cast<const char*>(data) + 5,
                             insertedLength);
  data += 5 + insertedLength;
  size -= 5 + insertedLength;

  std::string before;
  if (size >= 5 && data[0] == 0xFF) {
    const std::uint32_t seed = data[1] | data[2] << 8 | data[3] << 16 |
                               static_cast<std::uint32_t>(data[4]) << 24;
    before = seed % 4 == 0
                 ? bvl::testgen::generateRealisticTimeline(seed, 3000).text
                 : bvl::testgen::generateAdversarialTimeline(seed).text;
    for (std::size_t i = 5; i + 1 < size && !before.empty(); i += 2) {
      before[(data[i] * before.size()) / 256] = static_cast<char>(data[i + 1]);
    }
  } else {
    before.assign(reinterpret_cast<const char*>(data), size);
  }

  const auto patched = bvl::PatchCombinedTimelines(before, className, code);
  if (!patched) return 0;
  const auto site = bvl::findHthDeadSite(before);
  check(site.has_value());

  // The bytes the patch wrote: [from, from + written) in the patched text,
  // where [from, from + replaced) stood in before.
  std::size_t from = 0;
  std::size_t replaced = 0;
  if (const auto* hthDead = site->hthDead()) {
    from = static_cast<std::size_t>(hthDead->ValueStart);
    replaced = static_cast<std::size_t>(hthDead->ValueEnd) - from;
  } else {
    const auto created = bvl::newHthDeadObject(code);
    check(created.has_value());
    from = bvl::planPropertyInsertion(before, site->TimelinesEnd,
                                      site->Properties, bvl::kHthDeadAnchor,
                                      bvl::kHthDeadKey, *created)
               .At;
  }
  const std::size_t written = patched->size() - before.size() + replaced;

  // The edit, at a place counted in the text without those bytes; at their
  // own start it goes on either side of them.
  const std::size_t outside = patched->size() - written;
  const std::size_t place = editPlace % (outside + 1);
  const bool after = place > from || (place == from && afterWhenAtStart);
  const std::size_t at = after ? place + written : place;
  const std::size_t atBefore = after ? place + replaced : place;
  const std::size_t cut =
      std::min(deleted, after ? patched->size() - at : from - at);
  std::string current = *patched;
  current.replace(at, cut, inserted);
  std::string expected = before;
  expected.replace(atBefore, cut, inserted);

  // Only where the edit left hth_dead where the patch put it.
  const std::size_t shift = after ? 0 : inserted.size() - cut;
  const auto now = bvl::findHthDeadSite(current);
  const bool inPlace =
      now.has_value() && now->hthDead() != nullptr &&
      current.compare(from + shift, written, *patched, from, written) == 0 &&
      (site->hthDead() != nullptr
           ? static_cast<std::size_t>(now->hthDead()->ValueStart) ==
                     from + shift &&
                 static_cast<std::size_t>(now->hthDead()->ValueEnd) ==
                     from + shift + written
           : static_cast<std::size_t>(now->hthDead()->PropertyStart) >=
                     from + shift &&
                 static_cast<std::size_t>(now->hthDead()->ValueEnd) <=
                     from + shift + written);

  const auto undone = bvl::undoPatchExactly(current, before, className, code);
  if (inPlace && noPillars(before, className)) {
    // Or, where the edit put a comma right after an insertion that had none
    // of its own, the same without that comma, which expected leaves
    // dangling.
    check(undone.has_value() &&
          (*undone == expected ||
           (undone->size() + 1 == expected.size() &&
            !bvl::validateJSONC(expected) && commaDropped(expected, *undone))));
  }
  if (!noPillars(before, className)) check(!undone.has_value());

  // Without T: where hth_dead stays (rather than going with its property,
  // which may bring a later duplicate forward), it is free of pillars.
  const auto out = bvl::takePillarEventsOut(current, className);
  if (out) {
    const auto left = bvl::findHthDeadSite(*out);
    if (now && now->hthDead() != nullptr && left &&
        left->hthDead() != nullptr &&
        left->hthDead()->PropertyStart == now->hthDead()->PropertyStart) {
      check(noPillars(*out, className));
    }
    if (bvl::validateJSONC(current))
      check(bvl::validateJSONC(*out).has_value());
  }
  return 0;
}
