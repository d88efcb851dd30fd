/*
 * Builds the JSON for the animation events added to an hth_dead timeline. The helpers parameter(),
 * vector3() and event() assemble objects member by member, and createPillarEvent and
 * createShieldEvent fill them with fixed type names and values; freshHthDeadObject wraps one
 * shield event in a new timeline. isPillarEvent tests a name against the same prefix that
 * pillarEventName writes, so events named by it are found again.
 */
#include "core/text/timeline_events.h"

#include <utility>
#include <vector>

namespace bvl {
namespace {

// Members are listed in key order, the order objects keep and write them
// in, so that building an event sorts nothing.

JSONValue parameter(std::string_view type, std::string name, JSONValue value,
                    std::string_view parameterName) {
  std::vector<JSONMember> members;
  members.reserve(4);
  members.push_back({"name", JSONValue(std::move(name))});
  members.push_back({"parameterName", JSONValue(parameterName)});
  members.push_back({"type", JSONValue(type)});
  members.push_back({"value", std::move(value)});
  return JSONObject(std::move(members));
}

JSONValue vector3(double x, double y, double z) {
  // Members x, y and z are already in key order.
  return JSONObject(
      {{"x", JSONValue(x)}, {"y", JSONValue(y)}, {"z", JSONValue(z)}});
}

// Every event here gets eventTimestamp 0 and isCritical false; only type, name, duration and the
// parameter list vary.
JSONValue event(std::string_view type, std::string_view name, double duration,
                JSONList parameters) {
  std::vector<JSONMember> members;
  members.reserve(6);
  members.push_back({"duration", JSONValue(duration)});
  members.push_back({"eventParams", JSONValue(std::move(parameters))});
  members.push_back({"eventTimestamp", JSONValue(0.0)});
  members.push_back({"isCritical", JSONValue(false)});
  members.push_back({"name", JSONValue(name)});
  members.push_back({"type", JSONValue(type)});
  return JSONObject(std::move(members));
}

}  // namespace

bool isPillarEvent(const JSONValue& event) {
  const JSONObject* object = event.object();
  if (object == nullptr) return false;
  const JSONValue* name = object->find("name");
  // A missing name, or a name that is not a text, yields false rather than an error.
  return name != nullptr && name->text() != nullptr &&
         name->text()->starts_with(pillarEventNamePrefix);
}

std::string pillarEventName(std::size_t index) {
  // Index 3 gives the prefix followed by "3"; with no padding, index 10 would give "10", which
  // sorts before "2" as text.
  return std::string(pillarEventNamePrefix) + std::to_string(index);
}

JSONValue createPillarEvent(std::string_view name, std::string_view fileName,
                            double height) {
  // An owned copy so each parameter name can be formed with +: name "P" gives "P_filename",
  // "P_boneName" and so on.
  const std::string n(name);
  JSONList parameters;
  parameters.reserve(8);
  parameters.push_back(parameter("VFXSourceAnimationEventParameter",
                                 n + "_filename", JSONValue(fileName),
                                 "filename"));
  parameters.push_back(parameter("AttachToEntityAnimationEventParameter",
                                 n + "_attachToEntity", JSONValue(true),
                                 "attachToEntity"));
  parameters.push_back(parameter("BoneNameAnimationEventParameter",
                                 n + "_boneName", JSONValue("root"),
                                 "boneName"));
  parameters.push_back(parameter("OrientationBoneNameAnimationEventParameter",
                                 n + "_orientationBoneName", JSONValue("root"),
                                 "orientationBoneName"));
  // Only y carries the height; patchHthDeadObject passes each entry of pillarOffsets here,
  // stacking the events along y.
  parameters.push_back(parameter("TranslationOffsetAnimationEventParameter",
                                 n + "_translationOffset",
                                 vector3(0, height, 0), "translationOffset"));
  parameters.push_back(parameter("RotationOffsetAnimationEventParameter",
                                 n + "_rotationOffset", vector3(0, 0, 0),
                                 "rotationOffset"));
  // The parameter's name ends in _hardKill while its parameterName is hardKillOnTimeout; the two
  // are set independently.
  parameters.push_back(parameter("HardKillVFXAnimationEventParameter",
                                 n + "_hardKill", JSONValue(false),
                                 "hardKillOnTimeout"));
  parameters.push_back(parameter("AttachToDeadBodyEventParameter",
                                 n + "_attachToDeadBody", JSONValue(true),
                                 "attachToDeadBody"));
  // Pillar events use duration -1, the same value freshHthDeadObject gives its shield event.
  return event("SpawnVFX", name, -1, std::move(parameters));
}

JSONValue createShieldEvent(double duration) {
  JSONList parameters;
  parameters.reserve(4);
  // Names, layer and values are fixed; only the event's duration comes from the caller.
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightLayerNameEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_layerName069",
                JSONValue("ShieldEquipLayer"), "layerName"));
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightWeightEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_weight069",
                JSONValue(0.0), "weight"));
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightBlendInTimeEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_blendInTime069",
                JSONValue(0.25), "blendInTime"));
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightBlendOutTimeEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_blendOutTime069",
                JSONValue(0.25), "blendOutTime"));
  return event("ChangeEquipmentLayerWeight",
               "ChangeEquipmentLayerWeight_Item034", duration,
               std::move(parameters));
}

// Members are listed in key order, and timeStep equals the kVanillaTimeStep that
// looksVanillaPaladin checks for.
JSONValue freshHthDeadObject() {
  JSONList events;
  events.push_back(createShieldEvent(-1));
  return JSONObject({{"animationEvents", JSONValue(std::move(events))},
                     {"duration", JSONValue(0.0)},
                     {"name", JSONValue("hth_dead")},
                     {"timeStep", JSONValue(0.03333334)},
                     {"type", JSONValue("AnimationTimeline")}});
}

}  // namespace bvl
