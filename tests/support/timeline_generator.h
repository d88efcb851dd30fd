// Generated combined.timelines texts for property tests, the fuzz target's
// seeds and the benchmark. Every text is valid JSONC and comes with what the
// patcher must do to it, worked out while writing it rather than by
// scanning it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bvl::testgen {

struct GeneratedTimeline {
  std::string text;
  // The value of the first hth_dead timeline, [start, end) in text; both -1
  // when the file has none.
  std::int64_t hthDeadStart = -1;
  std::int64_t hthDeadEnd = -1;
  // Without hth_dead: where the new property belongs, and which side of it
  // needs a separating comma.
  std::int64_t insertAt = -1;
  bool commaBefore = false;
  bool commaAfter = false;
  // The elements of hth_dead's animationEvents that are not pillar events,
  // in order, as compact JSON: what patching must keep in front of its own.
  std::vector<std::string> keptEvents;
};

// Shaped like a shipped file that other mods have edited: a root object
// whose "timelines" holds many animation timelines with events, tab
// indentation, CRLF or LF line ends, a few comments and trailing commas.
// hth_dead is vanilla, carries other mods' events or an earlier install's
// pillar events, or is missing. Grows until about approximateBytes.
GeneratedTimeline generateRealisticTimeline(std::uint32_t seed,
                                            std::size_t approximateBytes);

// A small file with the spellings a careless patcher gets wrong: comments
// and line breaks between any two tokens, members in any order, repeated
// keys, escaped keys and texts, odd number texts, events that are not
// objects or have no text name, near-miss pillar names, a second hth_dead,
// and hth_dead or timelines keys nested where they do not count.
GeneratedTimeline generateAdversarialTimeline(std::uint32_t seed);

// text with its byte at `at` replaced by one of bytes, or one of bytes put
// before it, or the byte removed, as random picks: the small edits that make
// nearly valid texts of a valid one.
std::string mutatedAt(std::string text, std::size_t at, std::string_view bytes,
                      std::mt19937& random);

}  // namespace bvl::testgen
