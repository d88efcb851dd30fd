#include "core/target_state.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/fs.h"
#include "core/install_plan.h"
#include "core/path_rules.h"
#include "core/target.h"
#include "core/text/package_layout.h"
#include "core/text/path_text.h"

namespace bvl {
namespace {

bool stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load();
}

Error stoppedError() { return Error(std::string(kReadingStopped)); }

ReadingSteps& stepObserver() {
  static ReadingSteps observer;
  return observer;
}

void step(ReadingStep which) {
  if (stepObserver()) stepObserver()(which);
}

// What one look of a pass saw at a path.
struct Seen {
  std::string path;
  bool asset = false;
  // A timeline: what it was, or none where there was none.
  std::optional<fs::FileIdentity> identity;
  // An asset: whether a regular file stood there, all that counts of it.
  bool present = false;
};

struct Pass {
  Result<TargetState> state = TargetState{};
  std::vector<Seen> seen;
  // A file read was not the one its size was looked at for.
  bool changed = false;
};

// The bytes of a file whose size was just looked at, read in chunks with
// the stop flag looked at between them; none when the file now holds more
// (it changed, and the pass must be made again rather than read it whole).
// The buffer is left untouched until the reads fill it: under Wine a fresh
// page costs more to fault in than to read, and a zero fill first would
// take a second for a large file with no look at the flag.
Result<std::optional<std::string>> readSeenFile(std::string_view path,
                                                std::int64_t size,
                                                const std::atomic<bool>* stop) {
  if (size > kMaxPlannedFileBytes) return fail(plannedFileTooBig(path));
  auto file = fs::File::openRead(path);
  if (!file) return fail(file.error());
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::optional<Error> failure;
  std::string text;
  // One byte more than the size seen: a read that fills it shows growth.
  text.resize_and_overwrite(
      static_cast<std::size_t>(std::max<std::int64_t>(size, 0)) + 1,
      [&](char* buffer, std::size_t capacity) {
        std::size_t length = 0;
        while (length < capacity) {
          const std::size_t wanted = std::min(chunk, capacity - length);
          const auto got = file->read(buffer + length, wanted);
          if (!got) {
            failure = got.error();
            return std::size_t{0};
          }
          length += *got;
          if (*got < wanted) break;
          if (stopped(stop)) {
            failure = stoppedError();
            return std::size_t{0};
          }
        }
        return length;
      });
  if (failure) return fail(std::move(*failure));
  if (std::ssize(text) > size) return std::nullopt;
  return text;
}

// One class timeline, noted in pass.seen; false when the pass must end
// (its state is then the error, or changed is set).
bool readClass(std::string_view dataRoot, std::size_t index,
               const std::atomic<bool>* stop, Pass& pass) {
  const std::string_view className = PlayerClasses[index];
  const std::string rel = classTimelineRel(className);
  const auto path = safeJoin(dataRoot, rel);
  if (!path) {
    pass.state = fail(path.error());
    return false;
  }
  // What it is, before anything is read from it: a later look that finds
  // the same proves that the bytes read are still there.
  const auto identity = fs::identity(*path);
  if (!identity) {
    if (!fs::isNotExist(identity.error())) {
      pass.state = fail(identity.error());
      return false;
    }
    pass.seen.push_back({*path, false, std::nullopt, false});
    pass.state->Classes[index] = ClassPillars{};
    return true;
  }
  pass.seen.push_back({*path, false, *identity, false});
  const auto status = fs::status(*path);
  if (!status) {
    if (fs::isNotExist(status.error())) {
      pass.changed = true;
    } else {
      pass.state = fail(status.error());
    }
    return false;
  }
  if (status->kind != fs::FileKind::Regular) {
    pass.state = fail(errorf("target 파일 형태 충돌: %s", {rel}));
    return false;
  }
  step(ReadingStep::File);
  auto text = readSeenFile(*path, status->size, stop);
  if (!text) {
    pass.state = fail(text.error());
    return false;
  }
  if (!*text) {
    pass.changed = true;
    return false;
  }
  const ReadingSteps& observer = stepObserver();
  auto pillars = timelinePillars(std::move(**text), className, stop,
                                 observer ? &observer : nullptr);
  if (!pillars) {
    pass.state = fail(pillars.error());
    return false;
  }
  pass.state->Classes[index] = std::move(*pillars);
  return true;
}

Pass readOnce(std::string_view dataRoot, const std::atomic<bool>* stop) {
  Pass pass;
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    if (stopped(stop)) {
      pass.state = fail(stoppedError());
      return pass;
    }
    if (!readClass(dataRoot, i, stop, pass)) return pass;
    const ClassPillars& pillars = pass.state->Classes[i];
    if (pillars.kind == ClassPillars::Kind::Installed &&
        std::ranges::find(codes, pillars.Code) == codes.end()) {
      codes.push_back(pillars.Code);
    }
  }
  std::vector<std::string>& missing = pass.state->MissingAssets;
  for (const std::string& code : codes) {
    const std::vector<std::string> rels = PlannedRels(code);
    for (std::size_t i = PlayerClasses.size(); i < rels.size(); ++i) {
      if (stopped(stop)) {
        pass.state = fail(stoppedError());
        return pass;
      }
      const auto path = safeJoin(dataRoot, rels[i]);
      if (!path) {
        pass.state = fail(path.error());
        return pass;
      }
      const auto status = fs::status(*path);
      if (!status && !fs::isNotExist(status.error())) {
        pass.state = fail(status.error());
        return pass;
      }
      const bool present = status && status->kind == fs::FileKind::Regular;
      pass.seen.push_back({*path, true, std::nullopt, present});
      if (present) continue;
      std::string name(baseName(rels[i]));
      if (std::ranges::find(missing, name) == missing.end()) {
        missing.push_back(std::move(name));
      }
    }
  }
  return pass;
}

// Whether every path still shows what the pass saw there.
Result<bool> unchanged(const std::vector<Seen>& seen) {
  for (const Seen& look : seen) {
    if (look.asset) {
      const auto status = fs::status(look.path);
      if (!status && !fs::isNotExist(status.error())) {
        return fail(status.error());
      }
      const bool present = status && status->kind == fs::FileKind::Regular;
      if (present != look.present) return false;
      continue;
    }
    const auto identity = fs::identity(look.path);
    if (!identity) {
      if (!fs::isNotExist(identity.error())) return fail(identity.error());
      if (look.identity) return false;
      continue;
    }
    if (!look.identity || *look.identity != *identity) return false;
  }
  return true;
}

}  // namespace

Result<TargetState> ReadInstalledState(std::string_view dataRoot,
                                       const std::atomic<bool>* stop) {
  // A state is only given once the files it came from are seen unchanged
  // after it: files replaced during a pass would mix two moments into a
  // state the target never had.
  for (int attempt = 0; attempt < kReadingAttempts; ++attempt) {
    Pass pass = readOnce(dataRoot, stop);
    if (stopped(stop)) return fail(stoppedError());
    if (pass.changed) continue;
    step(ReadingStep::Check);
    const auto same = unchanged(pass.seen);
    if (!same) return fail(same.error());
    // An error read from files that then changed is read again too: it may
    // have come from a file caught half-written.
    if (*same) return std::move(pass.state);
  }
  return fail(std::string(kTargetKeptChanging));
}

Result<TargetState> ReadTargetState(std::string_view targetText,
                                    bool firstInstall,
                                    const std::atomic<bool>* stop) {
  const auto target = ResolveTarget(targetText, firstInstall);
  if (target) return ReadInstalledState(target->DataRoot, stop);
  // After a first install the field still names the mods folder, which now
  // holds the mod just made: that mod is what the user wants to hear about.
  // Where it does not resolve as a mod, the first install's refusal stands.
  if (firstInstall && target.error().message() == kModFolderExists) {
    const auto modFolder = NewModFolder(targetText);
    const auto existing =
        modFolder ? ResolveTarget(*modFolder, false)
                  : Result<TargetResolution>(fail(modFolder.error()));
    if (existing) {
      auto state = ReadInstalledState(existing->DataRoot, stop);
      if (state) state->ExistingModFolder = existing->ModFolder;
      return state;
    }
  }
  return fail(target.error());
}

namespace target_state_detail {

void setStepObserver(ReadingSteps observer) {
  stepObserver() = std::move(observer);
}

}  // namespace target_state_detail
}  // namespace bvl
