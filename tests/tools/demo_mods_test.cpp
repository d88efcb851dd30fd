/*
 * Checks the demo mod's per-class timelines and folder: demoModTimeline must equal
 * demoVanillaTimeline except for one inserted event, named kOtherModEventName, at the front of
 * hth_dead. PatchCombinedTimelines must keep that event ahead of seven pillar events.
 * demoModsFolder must list modinfo.json and then one combined.timelines per class.
 * hthDeadEventNames is the shared helper: it strips JSONC, parses the strict JSON and reads each
 * event's name, recording a failure and returning what it has instead of stopping the test.
 */
#include "tools/demo_mods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/text/json_reader.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/timeline_events.h"
#include "core/text/timeline_patch.h"

namespace bvl {
namespace {

// The hth_dead events of a timeline text, parsed.
std::vector<std::string> hthDeadEventNames(const std::string& text) {
  std::vector<std::string> names;
  const auto strict = stripJSONC(text);
  if (!strict) {
    ADD_FAILURE() << strict.error().message();
    return names;
  }
  const auto parsed = parseJSON(*strict);
  if (!parsed) {
    ADD_FAILURE() << parsed.error().message();
    return names;
  }
  const JSONValue* timelines = parsed->object()->find("timelines");
  const JSONValue* hthDead = timelines->object()->find("hth_dead");
  if (hthDead == nullptr) {
    ADD_FAILURE() << "no hth_dead";
    return names;
  }
  const JSONValue* events = hthDead->object()->find("animationEvents");
  for (const JSONValue& event : *events->list()) {
    const JSONValue* name = event.object()->find("name");
    // An event with no name, or a name that is not text, counts as the empty string, so the list
    // keeps one entry per event in order.
    names.push_back(name != nullptr && name->text() ? *name->text() : "");
  }
  return names;
}

TEST(DemoModsTest, OtherModsEventLeadsHthDeadAndTheRestIsVanilla) {
  for (const auto className : kDemoModClasses) {
    SCOPED_TRACE(className);
    const auto changed = demoModTimeline(className);
    ASSERT_TRUE(changed) << changed.error().message();
    const std::string vanilla = demoVanillaTimeline(className);

    const auto names = hthDeadEventNames(*changed);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), kOtherModEventName);
    auto vanillaNames = hthDeadEventNames(vanilla);
    // Comparing whole lists also checks that no vanilla event was dropped, changed or reordered by
    // the edit.
    vanillaNames.insert(vanillaNames.begin(), std::string(kOtherModEventName));
    EXPECT_EQ(names, vanillaNames);

    // Only an insertion: the vanilla bytes stand before and after it.
    ASSERT_GT(changed->size(), vanilla.size());
    // head is the length of the common prefix; if changed is vanilla with bytes inserted at head,
    // dropping them must leave vanilla's tail. E.g. vanilla "abcd", changed "abXYcd": head 2,
    // inserted 2, and changed.substr(4) "cd" equals vanilla.substr(2).
    const auto head =
        std::ranges::mismatch(vanilla, *changed).in1 - vanilla.begin();
    const std::size_t inserted = changed->size() - vanilla.size();
    EXPECT_EQ(changed->substr(static_cast<std::size_t>(head) + inserted),
              vanilla.substr(static_cast<std::size_t>(head)));
  }
}

TEST(DemoModsTest, InstallingKeepsTheOtherModsEventBeforeThePillars) {
  for (const auto className : kDemoModClasses) {
    SCOPED_TRACE(className);
    const auto changed = demoModTimeline(className);
    ASSERT_TRUE(changed);
    // Patching over another mod's edit must put the pillar events after that mod's event, not in
    // front of it.
    const auto patched = PatchCombinedTimelines(*changed, className, "red1");
    ASSERT_TRUE(patched) << patched.error().message();
    const auto names = hthDeadEventNames(*patched);
    // At least eight: the other mod's event plus seven whose names start with
    // pillarEventNamePrefix, counted below.
    ASSERT_GE(names.size(), 8u);
    EXPECT_EQ(names.front(), kOtherModEventName);
    EXPECT_EQ(
        std::ranges::count_if(names,
                              [](const std::string& name) {
                                return name.starts_with(pillarEventNamePrefix);
                              }),
        7);
  }
}

TEST(DemoModsTest, FolderHoldsTheModInfoAndOneTimelinePerClass) {
  const auto files = demoModsFolder();
  ASSERT_TRUE(files) << files.error().message();
  // modinfo.json comes first, then the timelines in kDemoModClasses order, as the index loop
  // expects.
  ASSERT_EQ(files->size(), 1 + kDemoModClasses.size());
  EXPECT_EQ(files->front().path, "ExistingMod/ExistingMod.mpq/modinfo.json");
  for (std::size_t i = 0; i < kDemoModClasses.size(); ++i) {
    EXPECT_EQ((*files)[i + 1].path,
              "ExistingMod/ExistingMod.mpq/data/hd/character/player/" +
                  std::string(kDemoModClasses[i]) +
                  "/animation/combined.timelines");
  }
}

}  // namespace
}  // namespace bvl
