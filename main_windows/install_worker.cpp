/*
 * Adapts the window's install hooks to the core install's. Questions are turned into text before
 * they reach confirm, and outcomes become an opResult, with the pillar, before they reach store.
 */
#include "main_windows/install_worker.h"

#include <string>
#include <utility>

#include "core/ops/install.h"
#include "main_windows/outcome_text.h"

namespace bvl {

void installWorker(const InstallWork& work, const InstallHooks& hooks) {
  ops::InstallHooks opHooks;
  opHooks.confirm = [&hooks](const ops::InstallQuestion& question) {
    return hooks.confirm(installQuestionText(question));
  };
  opHooks.store = [&](ops::OpOutcome outcome) {
    hooks.store(installResult(outcome, work.pillar));
  };
  ops::RunInstall(work, opHooks);
}

}  // namespace bvl
