#include "main_windows/remove_worker.h"

#include <utility>

#include "main_windows/outcome_text.h"

namespace bvl {

void removeWorker(const RemoveWork& work, const RemoveHooks& hooks) {
  ops::RemoveHooks opHooks;
  opHooks.confirm = [&hooks](const ops::RemoveQuestion& question) {
    return hooks.confirm(removeQuestionText(question));
  };
  opHooks.store = [&hooks](ops::OpOutcome outcome) {
    hooks.store(removeResult(outcome));
  };
  ops::RunRemove(work, opHooks);
}

}  // namespace bvl
