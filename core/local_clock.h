// The platform's clock, read as local time with its zone offset.
#pragma once

#include "core/text/local_time.h"

namespace bvl {

// The current local time from the platform's clock and time-zone rules.
LocalTime currentLocalTime();

}  // namespace bvl
