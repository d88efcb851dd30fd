// The status bar's line about what is installed in the target the target
// field names. It is read on a worker of its own, outside the busy period of
// the operations and never under the target lock, whenever the inputs
// settle or an operation may have changed the target; a reading that a newer
// one has replaced is dropped.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

#include "core/target_state.h"
#include "core/text/error.h"

namespace bvl {

inline constexpr UINT_PTR kStateTimer = 1;
// How long the target field must stay unchanged before it is read.
inline constexpr UINT kStateSettleMs = 500;

// The one line shown for a reading or its error.
std::string targetStateLine(const Result<TargetState>& state);
// Resolves and reads the target as an install would, and words it.
std::string readTargetStateLine(std::string_view targetText, bool firstInstall,
                                const std::atomic<bool>* stop = nullptr);

// User-interface thread. Reads the target of the current inputs now.
void requestTargetState();
// A notification from the target edit or the first-install check box.
void targetInputNotified(int id, int code);
// kStateTimer has fired: the target field has settled.
void targetInputSettled();
// A reading has been stored.
void finishTargetState();

}  // namespace bvl
