// Class timeline texts of the shapes the benchmarks measure: the shared
// generator's, and three that files in the wild have besides it.
#pragma once

#include <string>
#include <vector>

namespace bvl::bench {

struct TimelineShape {
  std::string name;
  std::string text;
};

// In this order, each with an hth_dead to rewrite:
//   generator    tests/support's realistic file, ~1 MB (tabs, CRLF or LF)
//   spaces-crlf  4-space indentation, CRLF, comments and trailing commas,
//                ~1.2 MB
//   tabs-lf      tabs and LF, no comments, ~0.64 MB
//   wide-root    a root whose many other members (bone weights, number
//                lists) outweigh the timelines, ~1.5 MB
const std::vector<TimelineShape>& timelineShapes();

// The generator's shape without hth_dead, where the patch inserts one.
const std::string& timelineWithoutHthDead();

}  // namespace bvl::bench
