/*
 * Pins the exact compact JSON written for the timeline events: a SpawnVFX pillar event with eight
 * parameters, the shield layer-weight event, and a fresh hth_dead timeline holding only that
 * shield event. It also checks the seven pillar names and heights by index and the particle path
 * built from a code. It further checks that the shield's written form never contains the pillar
 * name prefix, so removing pillars by that prefix cannot touch it.
 */
#include "core/text/timeline_events.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/json_writer.h"

namespace bvl {
namespace {

// The written forms are spelled out in full: member names, list order, kinds
// (true, not "true") and number texts all show in them.
const std::string kShieldParameters =
    R"({"name":"ChangeEquipmentLayerWeight_Track_eventParams_layerName069",)"
    R"("parameterName":"layerName",)"
    R"("type":"ChangeEquipmentLayerWeightLayerNameEventParameter",)"
    R"("value":"ShieldEquipLayer"},)"
    R"({"name":"ChangeEquipmentLayerWeight_Track_eventParams_weight069",)"
    R"("parameterName":"weight",)"
    R"("type":"ChangeEquipmentLayerWeightWeightEventParameter","value":0},)"
    R"({"name":"ChangeEquipmentLayerWeight_Track_eventParams_blendInTime069",)"
    R"("parameterName":"blendInTime",)"
    R"("type":"ChangeEquipmentLayerWeightBlendInTimeEventParameter",)"
    R"("value":0.25},)"
    R"({"name":"ChangeEquipmentLayerWeight_Track_eventParams_blendOutTime069",)"
    R"("parameterName":"blendOutTime",)"
    R"("type":"ChangeEquipmentLayerWeightBlendOutTimeEventParameter",)"
    R"("value":0.25})";

// Members come out sorted by byte, with duration -1 and timestamp 0 fixed. Each parameter's name
// is the event name plus a suffix, which can differ from its parameterName (hardKill against
// hardKillOnTimeout). The height argument lands only in translationOffset's y.
TEST(TimelineEvents, PillarEventIsWrittenExactly) {
  const std::string want =
      R"({"duration":-1,"eventParams":[)"
      R"({"name":"brisvel_glasswick_veldrin_1_filename",)"
      R"("parameterName":"filename",)"
      R"("type":"VFXSourceAnimationEventParameter",)"
      R"("value":"data/hd/vfx/colorlight/drop_light_gold2.particles"},)"
      R"({"name":"brisvel_glasswick_veldrin_1_attachToEntity",)"
      R"("parameterName":"attachToEntity",)"
      R"("type":"AttachToEntityAnimationEventParameter","value":true},)"
      R"({"name":"brisvel_glasswick_veldrin_1_boneName",)"
      R"("parameterName":"boneName",)"
      R"("type":"BoneNameAnimationEventParameter","value":"root"},)"
      R"({"name":"brisvel_glasswick_veldrin_1_orientationBoneName",)"
      R"("parameterName":"orientationBoneName",)"
      R"("type":"OrientationBoneNameAnimationEventParameter","value":"root"},)"
      R"({"name":"brisvel_glasswick_veldrin_1_translationOffset",)"
      R"("parameterName":"translationOffset",)"
      R"("type":"TranslationOffsetAnimationEventParameter",)"
      R"("value":{"x":0,"y":2.7,"z":0}},)"
      R"({"name":"brisvel_glasswick_veldrin_1_rotationOffset",)"
      R"("parameterName":"rotationOffset",)"
      R"("type":"RotationOffsetAnimationEventParameter",)"
      R"("value":{"x":0,"y":0,"z":0}},)"
      R"({"name":"brisvel_glasswick_veldrin_1_hardKill",)"
      R"("parameterName":"hardKillOnTimeout",)"
      R"("type":"HardKillVFXAnimationEventParameter","value":false},)"
      R"({"name":"brisvel_glasswick_veldrin_1_attachToDeadBody",)"
      R"("parameterName":"attachToDeadBody",)"
      R"("type":"AttachToDeadBodyEventParameter","value":true}],)"
      R"("eventTimestamp":0,"isCritical":false,)"
      R"("name":"brisvel_glasswick_veldrin_1","type":"SpawnVFX"})";
  // The arguments are the event name, the particle file path and the y offset, in that order.
  EXPECT_EQ(writeCompactJSON(createPillarEvent(
                "brisvel_glasswick_veldrin_1",
                "data/hd/vfx/colorlight/drop_light_gold2.particles", 2.7)),
            want);
}

// The shield event's name and parameter texts are fixed, so the duration is its only variable
// part.
TEST(TimelineEvents, ShieldEventIsWrittenExactly) {
  EXPECT_EQ(writeCompactJSON(createShieldEvent(-1)),
            R"({"duration":-1,"eventParams":[)" + kShieldParameters +
                R"(],"eventTimestamp":0,"isCritical":false,)"
                R"("name":"ChangeEquipmentLayerWeight_Item034",)"
                R"("type":"ChangeEquipmentLayerWeight"})");
  // The duration is the caller's.
  EXPECT_NE(writeCompactJSON(createShieldEvent(0.5)).find(R"("duration":0.5,)"),
            std::string::npos);
}

// The fresh object has zero duration, a 0.03333334 time step and exactly one event, the shield
// event built with duration -1.
TEST(TimelineEvents, FreshHthDeadHoldsOnlyTheShieldEvent) {
  EXPECT_EQ(writeCompactJSON(freshHthDeadObject()),
            R"({"animationEvents":[)" +
                writeCompactJSON(createShieldEvent(-1)) +
                R"(],"duration":0,"name":"hth_dead","timeStep":0.03333334,)"
                R"("type":"AnimationTimeline"})");
}

// Pillar i's height is pillarOffsets[i]. The expected y texts show how each double must be
// written: whole values without a fraction (6, not 6.0), and 2.7 as 2.7.
TEST(TimelineEvents, SevenPillarsByIndex) {
  struct Case {
    std::size_t index;
    std::string name;
    std::string y;  // the written height
  };
  const Case cases[] = {
      {0, "brisvel_glasswick_veldrin_0", "0"},
      {1, "brisvel_glasswick_veldrin_1", "2.7"},
      {2, "brisvel_glasswick_veldrin_2", "6"},
      {3, "brisvel_glasswick_veldrin_3", "10"},
      {4, "brisvel_glasswick_veldrin_4", "15"},
      {5, "brisvel_glasswick_veldrin_5", "20"},
      {6, "brisvel_glasswick_veldrin_6", "25"},
  };
  // Because the table must cover every offset, changing the number of pillars fails here until the
  // cases change with it.
  ASSERT_EQ(pillarOffsets.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pillarEventName(c.index), c.name);
    const std::string written = writeCompactJSON(
        createPillarEvent(c.name, "f", pillarOffsets[c.index]));
    // Matching the whole {"x":0,"y":…,"z":0} text also checks that x and z stay zero.
    EXPECT_NE(written.find(R"({"x":0,"y":)" + c.y + R"(,"z":0})"),
              std::string::npos)
        << written;
  }
  // Ten and beyond are not padded or capped, should the count ever grow.
  EXPECT_EQ(pillarEventName(12), "brisvel_glasswick_veldrin_12");
}

TEST(TimelineEvents, ParticlePath) {
  EXPECT_EQ(pillarParticlePath("magenta3"),
            "data/hd/vfx/colorlight/drop_light_magenta3.particles");
  EXPECT_EQ(pillarParticlePath("red1"),
            "data/hd/vfx/colorlight/drop_light_red1.particles");
}

TEST(TimelineEvents, ShieldEventNamesAreNotPillarNames) {
  // Replacing earlier pillar events must never take the shield event along.
  const std::string written = writeCompactJSON(freshHthDeadObject());
  // The prefix must appear nowhere in the written object, not merely in no event name. So a prefix
  // match on names can never remove the shield event.
  EXPECT_EQ(written.find(pillarEventNamePrefix), std::string::npos);
}

}  // namespace
}  // namespace bvl
