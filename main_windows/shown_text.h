// Texts the window and the command line show alike, formed without the
// window system: a long line shortened for a box, and the status line about
// what is installed in a target.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/target_state.h"
#include "core/text/error.h"

namespace bvl {

// A box's text with every line of more than kBoxLineLimit characters
// shortened in the middle with "…": a path or code quoted whole can make a
// box taller than the screen, with its buttons out of reach.
inline constexpr std::size_t kBoxLineLimit = 300;
std::string shortenedForBox(std::string_view text);

// The one line shown for a reading or its error.
std::string targetStateLine(const Result<TargetState>& state);
// Resolves and reads the target as an install would, and words it.
std::string readTargetStateLine(std::string_view targetText, bool firstInstall,
                                const std::atomic<bool>* stop = nullptr);

}  // namespace bvl
