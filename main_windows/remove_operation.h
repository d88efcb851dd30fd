// The removal button: inputs read on the user-interface thread, the removal
// on a worker with its confirmation asked in the middle, as the install's.
#pragma once

namespace bvl {

// User-interface thread, only while no operation runs.
void startRemoveFromUI();
// User-interface thread, for msgRemoveDone.
void finishRemove();

}  // namespace bvl
