// The window's words for an operation's outcome: the result record that the
// finish routines show, formed from the facts the operations layer returns.
#pragma once

#include <string>
#include <string_view>

#include "core/ops/install.h"
#include "core/ops/outcome.h"
#include "core/ops/remove.h"
#include "main_windows/handoff.h"

namespace bvl {

// The confirmation text of an install.
std::string installQuestionText(const ops::InstallQuestion& question);
opResult installResult(const ops::OpOutcome& outcome, std::string_view pillar);
opResult restoreResult(const ops::OpOutcome& outcome);
// What the result box shows for an install's or a removal's result: its
// text, or failureHead with the error and the rollback's line; the notes
// after either.
std::string shownResult(const opResult& result, std::string_view failureHead);
// The confirmation text of a removal.
std::string removeQuestionText(const ops::RemoveQuestion& question);
opResult removeResult(const ops::OpOutcome& outcome);

}  // namespace bvl
