#include <windows.h>

#include "core/local_clock.h"

namespace bvl {
namespace {

std::int64_t ticks(const SYSTEMTIME& time) {
  FILETIME file{};
  SystemTimeToFileTime(&time, &file);
  return (static_cast<std::int64_t>(file.dwHighDateTime) << 32) |
         file.dwLowDateTime;
}

}  // namespace

LocalTime currentLocalTime() {
  // One reading of the clock converted by the zone's rules for that moment,
  // so the offset always belongs to the local time it is printed with.
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  SYSTEMTIME local{};
  // No zone given: the active zone with the rules of that moment's year.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  constexpr std::int64_t kTicksPerMinute = 600'000'000;
  const std::int64_t difference = ticks(local) - ticks(utc);
  LocalTime time;
  time.year = local.wYear;
  time.month = local.wMonth;
  time.day = local.wDay;
  time.hour = local.wHour;
  time.minute = local.wMinute;
  time.second = local.wSecond;
  time.millisecond = local.wMilliseconds;
  time.offsetMinutes = static_cast<int>(
      (difference + (difference < 0 ? -kTicksPerMinute : kTicksPerMinute) / 2) /
      kTicksPerMinute);
  return time;
}

}  // namespace bvl
