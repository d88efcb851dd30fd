// The install button: inputs read on the user-interface thread, the install
// on a worker, the confirmation asked in the middle of it, and its outcome.
#pragma once

namespace bvl {

// User-interface thread, only while no operation runs.
void startInstallFromUI();
// User-interface thread, for msgInstallDone.
void finishInstall();
// User-interface thread, for msgConfirm: asks the running install's or
// removal's pending question, once, and hands its worker the answer.
void handleConfirm();

}  // namespace bvl
