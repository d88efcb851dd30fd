// The check button: the source package check on a worker, its outcome in
// the result box, and the kept source state that the install starts from.
#pragma once

namespace bvl {

// User-interface thread, only while no operation runs.
void startSourceCheck();
// User-interface thread, for msgSourceCheckDone.
void finishSourceCheck();

}  // namespace bvl
