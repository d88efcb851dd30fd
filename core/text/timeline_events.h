// The animation events the mod adds to a class's hth_dead timeline: seven
// SpawnVFX pillar events stacked upwards on the dead body, plus the shield
// layer event and members a freshly created hth_dead starts with. The writer
// orders object members by key, so only the order of lists matters here.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/text/json_value.h"
#include "core/text/package_layout.h"  // pillarParticlePath

namespace bvl {

// An event is ours when its name starts with this, byte for byte; earlier
// installs' events are recognised, and replaced, by it alone.
inline constexpr std::string_view pillarEventNamePrefix =
    "brisvel_glasswick_veldrin_";

// Whether the event is an object whose name is a text starting with the
// prefix. Anything else (not an object, no name, a name of another kind) is
// some other mod's business.
bool isPillarEvent(const JSONValue& event);

// The height of each pillar event; the count fixes how many there are.
inline constexpr std::array<double, 7> pillarOffsets = {0,  2.7, 6, 10,
                                                        15, 20,  25};

// The prefix followed by index in decimal, unpadded.
std::string pillarEventName(std::size_t index);

// One SpawnVFX event attached to the dead body's root at the given height.
JSONValue createPillarEvent(std::string_view name, std::string_view fileName,
                            double height);

// The event that hides the shield layer; a fresh hth_dead starts with it.
JSONValue createShieldEvent(double duration);

// An hth_dead timeline holding only the shield event, before any pillar
// events are added.
JSONValue freshHthDeadObject();

}  // namespace bvl
