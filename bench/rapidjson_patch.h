// The job of the patch path done the usual way with RapidJSON (Debian's
// rapidjson-dev): parse the whole file with comments and trailing commas,
// replace hth_dead's value, write the whole document back. Built twice: as
// the headers come, and with RapidJSON's SSE2 white-space skipping.
#pragma once

#include <cstddef>
#include <string_view>

namespace bvl::bench {

// The size of the written document, or 0 when RapidJSON refused the text
// or found no timelines.hth_dead.
std::size_t rapidjsonReplaceHthDead(std::string_view text,
                                    std::string_view newHthDead);
std::size_t rapidjsonSse2ReplaceHthDead(std::string_view text,
                                        std::string_view newHthDead);

}  // namespace bvl::bench
