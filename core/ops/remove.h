// Taking the pillars out of a target again as one operation without a
// window: every other change since the install stays. Each timeline goes
// back to its text from before the install where a BeforeInstall backup
// holds one that the install's bytes still match, and otherwise loses only
// its pillar events; the colour assets go back to what that backup
// recorded, and a first install's own mod folder goes when nothing else is
// left in it. Then the shared transaction, with a BeforeRemove backup.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ops/locked.h"
#include "core/ops/outcome.h"
#include "core/source_check.h"

namespace bvl::ops {

struct RemoveRequest {
  std::string exeDir;
  std::string targetText;  // as typed, untrimmed
  // Resolves to the Brisvel mod folder that a first install into the
  // folder made.
  bool firstInstall = false;
  SourceState source;  // the hashes of the last successful check
};

// What the user is asked to confirm.
struct RemoveQuestion {
  std::vector<std::string> Codes;  // found in the timelines, each once
  std::string DataRoot;
  std::vector<std::string> Changed;  // relative, backslashes, plan order
  std::vector<std::string> Removed;  // the same
  std::string ModFolder;  // the first install's mod folder that goes too
};

struct RemoveHooks {
  // Asks the user; blocks until the answer is known. True means yes. Not
  // asked when there is nothing to remove.
  std::function<bool(const RemoveQuestion&)> confirm;
  // Takes the outcome; the target lock is released only afterwards.
  OutcomeStore store;
};

void RunRemove(const RemoveRequest& request, const RemoveHooks& hooks);

// The target as the removal resolves it; reads only. A front end asks it to
// turn a target that names no mod away before anything else.
Result<TargetResolution> ResolveRemovalTarget(const RemoveRequest& request);

}  // namespace bvl::ops
