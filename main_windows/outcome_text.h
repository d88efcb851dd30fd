// The window's words for an operation's outcome: the result record that the
// finish routines show, formed from the facts the operations layer returns.
#pragma once

#include <string>
#include <string_view>

#include "core/ops/install.h"
#include "core/ops/outcome.h"
#include "main_windows/handoff.h"

namespace bvl {

// The confirmation text of an install.
std::string installQuestionText(const ops::InstallQuestion& question);
opResult installResult(const ops::OpOutcome& outcome, std::string_view pillar);
opResult restoreResult(const ops::OpOutcome& outcome);

}  // namespace bvl
