/*
 * Builds a demo mods folder holding one mod, "ExistingMod", whose timelines already carry another
 * mod's event. demoModTimeline takes the generated vanilla timeline for a class and scans it with
 * the JSONC helpers, going from the root to timelines, then hth_dead, then animationEvents. Each
 * lookup is bounded by the span of the value above it. It inserts the event text just after the
 * list's opening bracket and leaves every other byte alone. demoModsFolder gathers a modinfo.json
 * and one timeline per class in kDemoModClasses, and writeDemoModsFolder passes that list to
 * writePackageFiles.
 */
#include "tools/demo_mods.h"

#include <cstdint>
#include <optional>

#include "core/text/jsonc_scanner.h"
#include "core/text/package_layout.h"
#include "core/text/path_text.h"

namespace bvl {
namespace {

// The value span of the first property named key of the object spanning
// [start, end).
Result<std::optional<jsoncObjectProperty>> findProperty(std::string_view text,
                                                        std::int64_t start,
                                                        std::int64_t end,
                                                        std::string_view key) {
  // An error comes back only when the properties cannot be listed. A missing key gives
  // std::nullopt, and the first match wins when a key is repeated.
  auto properties = listJSONCObjectProperties(text, start, end);
  if (!properties) return std::unexpected(properties.error());
  for (auto& property : *properties) {
    if (property.Key == key) return std::move(property);
  }
  return std::nullopt;
}

Result<jsoncObjectProperty> requireProperty(std::string_view text,
                                            std::int64_t start,
                                            std::int64_t end,
                                            std::string_view key) {
  auto found = findProperty(text, start, end, key);
  if (!found) return std::unexpected(found.error());
  // Turns absence into an error, so each step in demoModTimeline is either a span or a failure.
  if (!*found) return fail(errorf("no %s member", {key}));
  return std::move(**found);
}

// The event is written as a single line with its own spacing. Only the indent and line end placed
// before it follow the file's layout.
std::string otherModEvent() {
  return "{\"type\": \"SpawnVFX\", \"name\": \"" +
         std::string(kOtherModEventName) +
         "\", \"eventTimestamp\": 0, \"duration\": -1, \"isCritical\": false, "
         "\"eventParams\": [{\"type\": \"VFXSourceAnimationEventParameter\", "
         "\"name\": \"ashveil_embers_filename0\", \"value\": "
         "\"data/hd/vfx/particles/ashveil/embers.particles\", "
         "\"parameterName\": \"filename\"}]}";
}

}  // namespace

Result<std::string> demoModTimeline(std::string_view className) {
  std::string text = demoVanillaTimeline(className);
  const auto length = static_cast<std::int64_t>(text.size());
  // The root may be preceded by comments, so scanning starts at the first non-trivia offset rather
  // than at 0. rootEnd keeps the timelines lookup inside the root value.
  const auto root = skipJSONCTrivia(text, 0, length);
  if (!root) return std::unexpected(root.error());
  const auto rootEnd = scanJSONCValueEnd(text, *root, length);
  if (!rootEnd) return std::unexpected(rootEnd.error());
  const auto timelines = requireProperty(text, *root, *rootEnd, "timelines");
  if (!timelines) return std::unexpected(timelines.error());
  // If a class's timeline has no hth_dead, the call fails here with "no hth_dead member".
  const auto hthDead = requireProperty(text, timelines->ValueStart,
                                       timelines->ValueEnd, "hth_dead");
  if (!hthDead) return std::unexpected(hthDead.error());
  const auto events = requireProperty(text, hthDead->ValueStart,
                                      hthDead->ValueEnd, "animationEvents");
  if (!events) return std::unexpected(events.error());

  // The other mod put its event first and kept the file's line ends.
  const auto first =
      skipJSONCTrivia(text, events->ValueStart + 1, events->ValueEnd);
  if (!first) return std::unexpected(first.error());
  const bool empty = text[static_cast<std::size_t>(*first)] == ']';
  const std::string lineEnd =
      text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // Four tabs match the depth of list items: timelines is at 1, hth_dead's members at 2,
  // animationEvents at 3, so its items are at 4. "[\n\t\t\t\t{old}" becomes
  // "[\n\t\t\t\t{other},\n\t\t\t\t{old}".
  text.insert(static_cast<std::size_t>(events->ValueStart) + 1,
              lineEnd + "\t\t\t\t" + otherModEvent() + (empty ? "" : ","));
  return text;
}

Result<std::vector<PackageFile>> demoModsFolder() {
  const std::string mod(kDemoModName);
  // Paths are relative to the mods folder and use forward slashes, for example
  // "ExistingMod/ExistingMod.mpq/modinfo.json".
  const std::string mpq = mod + "/" + mod + ".mpq/";
  std::vector<PackageFile> files;
  files.push_back(
      {mpq + "modinfo.json",
       "{\"name\":\"" + mod + "\",\"savepath\":\"" + mod + "/\"}\n"});
  for (const auto className : kDemoModClasses) {
    auto timeline = demoModTimeline(className);
    // The first class that fails stops the whole folder, and its error is wrapped with the class
    // name.
    if (!timeline) {
      return fail(
          errorf("demo mod %s timeline: %w", {className, timeline.error()}));
    }
    files.push_back({mpq + "data/" + withSlashes(classTimelineRel(className)),
                     std::move(*timeline)});
  }
  return files;
}

Result<void> writeDemoModsFolder(std::string_view modsFolder) {
  const auto files = demoModsFolder();
  if (!files) return fail(files.error());
  // Nothing is written unless every timeline has been built first.
  return writePackageFiles(modsFolder, *files);
}

}  // namespace bvl
