#include "core/source_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/path_rules.h"
#include "core/text/json_reader.h"
#include "core/text/json_value.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/pillar_code.h"
#include "core/text/timeline_events.h"

namespace bvl {
namespace {

// The pillar events a shipped class timeline must carry.
constexpr int kShippedPillarEvents = 7;
// Far above any real package file; a file beyond it would only keep the
// check hashing for hours.
constexpr std::int64_t kMaxSourceFileBytes = std::int64_t{4} << 30;

int countPillarEvents(const JSONObject& hthDead) {
  const JSONValue* events = hthDead.find("animationEvents");
  if (events == nullptr || events->list() == nullptr) return 0;
  return static_cast<int>(
      std::ranges::count_if(*events->list(), isPillarEvent));
}

// Parses one class timeline of the package and checks its structure; the
// shipped ones must also carry exactly the mod's pillar events.
Result<void> checkTimeline(const std::string& path, const std::string& relative,
                           bool shipped) {
  const auto bytes = fs::readFile(path);
  if (!bytes) return fail(bytes.error());
  const auto strict = stripJSONC(*bytes);
  if (!strict) return fail(strict.error());
  const auto document = parseJSON(*strict);
  if (!document) {
    return fail(
        errorf("source JSON 오류 %s: %w", {relative, document.error()}));
  }
  // A `null` document is let through and then lacks its timelines, as an
  // empty one.
  if (!document->isNull() && document->object() == nullptr) {
    return fail(errorf("source JSON 오류 %s: %w",
                       {relative, notAnObject("top-level value", *document)}));
  }
  const JSONValue* timelines =
      document->isNull() ? nullptr : document->object()->find("timelines");
  if (timelines == nullptr || timelines->object() == nullptr) {
    return fail(errorf("source timelines 누락: %s", {relative}));
  }
  if (!shipped) return {};
  const JSONValue* hthDead = timelines->object()->find("hth_dead");
  if (hthDead == nullptr || hthDead->object() == nullptr) {
    return fail(errorf("기본 data hth_dead 누락: %s", {relative}));
  }
  if (countPillarEvents(*hthDead->object()) != kShippedPillarEvents) {
    return fail(errorf("기본 data 빛기둥 이벤트 수 오류: %s", {relative}));
  }
  return {};
}

}  // namespace

Result<SourceState> ValidateSource(std::string_view sourceRoot) {
  const auto data = fs::status(joinPath(sourceRoot, kShippedDataFolder));
  if (!data || data->kind != fs::FileKind::Directory) {
    return fail("EXE 옆 data 폴더가 없습니다");
  }
  SourceState state;
  for (const std::string& relative : expectedSourceFiles()) {
    const auto path = safeJoin(sourceRoot, relative);
    if (!path) return fail(path.error());
    // Not followed: a link could lead the check to a file outside the
    // package.
    const auto entry = fs::linkStatus(*path);
    if (!entry) return fail(errorf("필수 source 누락: %s", {relative}));
    if (entry->kind != fs::FileKind::Regular) {
      return fail(errorf("허용되지 않는 source 형태: %s", {relative}));
    }
    if (entry->size <= 0) {
      return fail(errorf("0 byte source: %s", {relative}));
    }
    if (entry->size > kMaxSourceFileBytes) {
      return fail(errorf("설치 원본 파일이 너무 큽니다: %s", {relative}));
    }
    const auto hash = hashFile(*path);
    if (!hash) return fail(hash.error());
    std::string key = withSlashes(relative);
    if (relative.ends_with(kTimelineFileName)) {
      const auto checked = checkTimeline(
          *path, relative, relative.starts_with(kShippedDataFolder));
      if (!checked) return fail(checked.error());
    }
    state.Files.emplace(std::move(key), hash->digest);
  }
  return state;
}

std::string BaselinePath(std::string_view sourceRoot,
                         std::string_view className) {
  return joinPath(sourceRoot, baselineTimelineRel(className));
}

bool sourceUnchanged(std::string_view sourceRoot, const SourceState& checked) {
  const auto fresh = ValidateSource(sourceRoot);
  return fresh && fresh->Files == checked.Files;
}

}  // namespace bvl
