// The restore button: the backup chosen in the list restored into the target
// on a worker, and its outcome.
#pragma once

namespace bvl {

// User-interface thread, only while no operation runs.
void startRestoreFromUI();
// User-interface thread, for msgRestoreDone.
void finishRestore();

}  // namespace bvl
