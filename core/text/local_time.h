// Local wall-clock time with its zone offset, for the names and records that
// carry a time stamp (backup folders, manifests, failure logs).
#pragma once

#include <string>

namespace bvl {

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int offsetMinutes = 0;  // local time minus UTC
};

// "20240131_235959.123": milliseconds truncated, always three digits.
std::string compactTimeStamp(const LocalTime& time);
// "2024-01-31T23:59:59+09:00" in whole seconds; a zero offset is "Z".
std::string rfc3339(const LocalTime& time);

}  // namespace bvl
