/*
 * Runs isInternetDateTime over texts in the RFC 3339 date and time form and over near misses, each
 * printed when its check fails.
 */
#include "coding-agent-helper/internet_date_time.h"

#include <gtest/gtest.h>

namespace tessel::coding_agent_helper {
namespace {

TEST(InternetDateTimeTest, AcceptsTheInternetProfileWithOrWithoutFractions) {
  // 2024 is a leap year, so February 29 exists, and second 60 is allowed as a leap second.
  // Lower-case t and z count as well.
  for (const char* accepted : {"2026-12-18T04:00:00Z", "2026-12-18T04:00:00.123Z", "2026-12-18T04:00:00.1+09:30",
                               "2026-12-18t04:00:00z", "2024-02-29T23:59:60-00:00", "0001-01-01T00:00:00Z",
                               "2026-12-18T04:00:00.123456789+00:00"}) {
    EXPECT_TRUE(isInternetDateTime(accepted)) << accepted;
  }
}

TEST(InternetDateTimeTest, RefusesEverythingElse) {
  // Days are checked against the month and year: 2025 has no February 29 and April ends at 30. A
  // trailing space fails because the whole text must match.
  for (const char* refused : {"", "not a date", "2026-12-18", "2026-12-18T04:00:00", "2026-12-18 04:00:00Z",
                              "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2025-02-29T00:00:00Z",
                              "2026-04-31T00:00:00Z", "2026-12-18T24:00:00Z", "2026-12-18T04:60:00Z",
                              "2026-12-18T04:00:61Z", "2026-12-18T04:00:00.Z", "2026-12-18T04:00:00+0900",
                              "2026-12-18T04:00:00+24:00", "26-12-18T04:00:00Z", "2026-12-18T4:00:00Z",
                              "2026-12-18T04:00:00Z ", "2026-12-18T04:00:001Z", "2026-12-18T04:00:00,5Z",
                              "+2026-12-18T04:00:00Z"}) {
    EXPECT_FALSE(isInternetDateTime(refused)) << refused;
  }
}

}  // namespace
}  // namespace tessel::coding_agent_helper
