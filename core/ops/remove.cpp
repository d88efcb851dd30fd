#include "core/ops/remove.h"

namespace bvl::ops {

void RunRemove(const RemoveRequest& request, const RemoveHooks& hooks) {
  (void)request;
  OpOutcome outcome;
  outcome.Removal.emplace().NothingToRemove = true;
  hooks.store(std::move(outcome));
}

}  // namespace bvl::ops
