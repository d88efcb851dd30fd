/*
 * Formats a LocalTime with snprintf into fixed stack buffers, either as a compact stamp for names
 * or as an RFC 3339 stamp whose zone suffix is written after the date and time.
 */
#include "core/text/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace bvl {

std::string compactTimeStamp(const LocalTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d.%03d", time.year,
                time.month, time.day, time.hour, time.minute, time.second,
                time.millisecond);
  return text;
}

std::string rfc3339(const LocalTime& time) {
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d",
                             time.year, time.month, time.day, time.hour,
                             time.minute, time.second);
  if (time.offsetMinutes == 0) {
    std::snprintf(text + length, sizeof text - length, "Z");
  } else {
    // The sign is written separately, so hours and minutes come from the magnitude: -90 gives
    // "-01:30".
    const int magnitude = std::abs(time.offsetMinutes);
    std::snprintf(text + length, sizeof text - length, "%c%02d:%02d",
                  time.offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
  }
  return text;
}

}  // namespace bvl
