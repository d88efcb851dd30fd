#include "core/text/local_time.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

// The stamps sort as the times do, so every field keeps its width; the
// offset keeps its sign even under an hour, where hours alone would read
// as zero.
TEST(LocalTimeTest, StampsKeepTheirWidthsAndTheOffsetItsSign) {
  struct Case {
    LocalTime time;
    std::string compact;
    std::string rfc3339;
  };
  const Case cases[] = {
      {{2024, 1, 31, 23, 59, 59, 123, 540},
       "20240131_235959.123",
       "2024-01-31T23:59:59+09:00"},
      {{2024, 12, 1, 0, 0, 0, 7, 0},
       "20241201_000000.007",
       "2024-12-01T00:00:00Z"},
      {{987, 2, 3, 4, 5, 6, 0, -330},
       "09870203_040506.000",
       "0987-02-03T04:05:06-05:30"},
      {{2025, 6, 30, 12, 30, 1, 999, -30},
       "20250630_123001.999",
       "2025-06-30T12:30:01-00:30"},
      {{2025, 6, 30, 12, 30, 1, 999, 345},
       "20250630_123001.999",
       "2025-06-30T12:30:01+05:45"},
      {{2025, 6, 30, 12, 30, 1, 999, -720},
       "20250630_123001.999",
       "2025-06-30T12:30:01-12:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    EXPECT_EQ(compactTimeStamp(c.time), c.compact);
    EXPECT_EQ(rfc3339(c.time), c.rfc3339);
  }
}

}  // namespace
}  // namespace bvl
