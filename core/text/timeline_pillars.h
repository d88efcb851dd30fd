// Which pillar code a class timeline's hth_dead carries, read from the
// timeline's text as an install finds that hth_dead. The answer is the one a
// parse of the whole hth_dead would give, but nothing of hth_dead is built
// except the few events that are ours, so a timeline of any shape costs
// little more memory than its own text, and time in proportion to it.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/error.h"
#include "core/text/stop_flag.h"

namespace bvl {

struct ClassPillars {
  enum class Kind {
    None,       // no pillar events (no timeline, no hth_dead, none in it)
    Installed,  // exactly the seven pillar events of Code, in order
    Other,      // pillar events, but not one code's seven
  };
  Kind kind = Kind::None;
  std::string Code;  // set only for Installed
  friend bool operator==(const ClassPillars&, const ClassPillars&) = default;
};

// The steps of a target's reading, for tests and benchmarks that act or
// measure in one of them.
enum class ReadingStep {
  File,        // a class timeline's bytes are read from the disk
  Root,        // its root object is scanned for the first hth_dead
  Validation,  // hth_dead is normalised and checked as the strict reader
               // would read it
  Walk,        // hth_dead's animationEvents are walked for pillar events
  Check,       // the files the reading looked at are looked at again
};
using ReadingSteps = std::function<void(ReadingStep)>;

// The pillars of the first hth_dead in the root's "timelines" object of
// text, a class timeline; None without one. Fails with "<className>
// 타임라인을 읽을 수 없습니다: <why>" where the timeline does not scan or
// hth_dead does not read as strict JSON once normalised, the reason worded
// as the scanner, stripJSONC and parseJSON word it. The text's own bytes are
// the normaliser's output, so they are taken by value. With a stop flag that
// it sees set, it ends with kReadingStopped; it looks every MiB or so. steps,
// when given, hears each step as it begins.
Result<ClassPillars> timelinePillars(std::string text,
                                     std::string_view className,
                                     const std::atomic<bool>* stop = nullptr,
                                     const ReadingSteps* steps = nullptr);

namespace timeline_pillars_detail {

// The double strtod makes of a valid JSON number, in time that follows its
// length: the digits past the 800th only count as zero or not. (The Windows
// runtime's strtod takes time quadratic in the digits: 0.6 s for 100,000 of
// them, 40 s for a million.) None when stop was seen set on the way, which
// a number of hundreds of MB gives time for.
std::optional<double> numberValue(std::string_view token,
                                  const std::atomic<bool>* stop = nullptr);

}  // namespace timeline_pillars_detail
}  // namespace bvl
