#include "core/text/timeline_events.h"

#include <utility>
#include <vector>

namespace bvl {
namespace {

// Members are listed in key order, the order objects keep and write them
// in, so that building an event sorts nothing.

JsonValue parameter(std::string_view type, std::string name, JsonValue value,
                    std::string_view parameterName) {
  std::vector<JsonMember> members;
  members.reserve(4);
  members.push_back({"name", JsonValue(std::move(name))});
  members.push_back({"parameterName", JsonValue(parameterName)});
  members.push_back({"type", JsonValue(type)});
  members.push_back({"value", std::move(value)});
  return JsonObject(std::move(members));
}

JsonValue vector3(double x, double y, double z) {
  return JsonObject(
      {{"x", JsonValue(x)}, {"y", JsonValue(y)}, {"z", JsonValue(z)}});
}

JsonValue event(std::string_view type, std::string_view name, double duration,
                JsonList parameters) {
  std::vector<JsonMember> members;
  members.reserve(6);
  members.push_back({"duration", JsonValue(duration)});
  members.push_back({"eventParams", JsonValue(std::move(parameters))});
  members.push_back({"eventTimestamp", JsonValue(0.0)});
  members.push_back({"isCritical", JsonValue(false)});
  members.push_back({"name", JsonValue(name)});
  members.push_back({"type", JsonValue(type)});
  return JsonObject(std::move(members));
}

}  // namespace

bool isPillarEvent(const JsonValue& event) {
  const JsonObject* object = event.object();
  if (object == nullptr) return false;
  const JsonValue* name = object->find("name");
  return name != nullptr && name->text() != nullptr &&
         name->text()->starts_with(pillarEventNamePrefix);
}

std::string pillarEventName(std::size_t index) {
  return std::string(pillarEventNamePrefix) + std::to_string(index);
}

std::string pillarParticlePath(std::string_view pillarCode) {
  std::string path = "data/hd/vfx/colorlight/drop_light_";
  path += pillarCode;
  path += ".particles";
  return path;
}

JsonValue createPillarEvent(std::string_view name, std::string_view fileName,
                            double height) {
  const std::string n(name);
  JsonList parameters;
  parameters.reserve(8);
  parameters.push_back(parameter("VFXSourceAnimationEventParameter",
                                 n + "_filename", JsonValue(fileName),
                                 "filename"));
  parameters.push_back(parameter("AttachToEntityAnimationEventParameter",
                                 n + "_attachToEntity", JsonValue(true),
                                 "attachToEntity"));
  parameters.push_back(parameter("BoneNameAnimationEventParameter",
                                 n + "_boneName", JsonValue("root"),
                                 "boneName"));
  parameters.push_back(parameter("OrientationBoneNameAnimationEventParameter",
                                 n + "_orientationBoneName", JsonValue("root"),
                                 "orientationBoneName"));
  parameters.push_back(parameter("TranslationOffsetAnimationEventParameter",
                                 n + "_translationOffset",
                                 vector3(0, height, 0), "translationOffset"));
  parameters.push_back(parameter("RotationOffsetAnimationEventParameter",
                                 n + "_rotationOffset", vector3(0, 0, 0),
                                 "rotationOffset"));
  parameters.push_back(parameter("HardKillVFXAnimationEventParameter",
                                 n + "_hardKill", JsonValue(false),
                                 "hardKillOnTimeout"));
  parameters.push_back(parameter("AttachToDeadBodyEventParameter",
                                 n + "_attachToDeadBody", JsonValue(true),
                                 "attachToDeadBody"));
  return event("SpawnVFX", name, -1, std::move(parameters));
}

JsonValue createShieldEvent(double duration) {
  JsonList parameters;
  parameters.reserve(4);
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightLayerNameEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_layerName069",
                JsonValue("ShieldEquipLayer"), "layerName"));
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightWeightEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_weight069",
                JsonValue(0.0), "weight"));
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightBlendInTimeEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_blendInTime069",
                JsonValue(0.25), "blendInTime"));
  parameters.push_back(
      parameter("ChangeEquipmentLayerWeightBlendOutTimeEventParameter",
                "ChangeEquipmentLayerWeight_Track_eventParams_blendOutTime069",
                JsonValue(0.25), "blendOutTime"));
  return event("ChangeEquipmentLayerWeight",
               "ChangeEquipmentLayerWeight_Item034", duration,
               std::move(parameters));
}

JsonValue freshHthDeadObject() {
  JsonList events;
  events.push_back(createShieldEvent(-1));
  return JsonObject({{"animationEvents", JsonValue(std::move(events))},
                     {"duration", JsonValue(0.0)},
                     {"name", JsonValue("hth_dead")},
                     {"timeStep", JsonValue(0.03333334)},
                     {"type", JsonValue("AnimationTimeline")}});
}

}  // namespace bvl
