/*
 * Pins the timestamp rules through text: parsing and then formatting must give a fixed spelling,
 * and refused text must throw with that text quoted in the message. The tests call free functions
 * and share no state, so their order does not matter. The test that reads the clock checks a lower
 * bound and the offset instead of an exact time.
 */
#include "internal/updateengine/timestamp.h"

#include <string>

#include <gtest/gtest.h>

namespace tessel::updateengine {
namespace {

TEST(TimestampTest, WritesBackWhatItReads) {
  // Two kinds of change are expected here: trailing fraction zeros go, and +00:00 comes back as Z
  // because a stamp keeps the offset 0, not its spelling. The last row lies before 1970 and is
  // held as second -1 plus 900000000 nanoseconds.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-03-01T10:20:30.123Z", "2026-03-01T10:20:30.123Z"},
      {"2026-03-01T10:20:30Z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30.000000001Z", "2026-03-01T10:20:30.000000001Z"},
      {"2026-03-01T10:20:30.500000000Z", "2026-03-01T10:20:30.5Z"},
      {"2026-03-01T10:20:30.000Z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T01:20:30.25+05:30", "2026-03-01T01:20:30.25+05:30"},
      {"2026-03-01T23:59:59-08:00", "2026-03-01T23:59:59-08:00"},
      {"2026-03-01T10:20:30+00:00", "2026-03-01T10:20:30Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59.9Z"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(formatTimestamp(parseTimestamp(text)), written) << text;
}

TEST(TimestampTest, OffsetNamesTheSameInstant) {
  Timestamp east = parseTimestamp("2026-03-01T12:20:30+02:00");
  Timestamp utc = parseTimestamp("2026-03-01T10:20:30Z");
  // 12:20:30 at two hours east is 10:20:30 UTC, so the seconds agree while the offsets, 7200 and
  // 0, still differ.
  EXPECT_EQ(east.unixSeconds, utc.unixSeconds);
  EXPECT_EQ(east.offsetSeconds, 7200);
  EXPECT_EQ(utc.unixSeconds, 1772360430);
}

TEST(TimestampTest, ZeroIsTheDefaultAndYearOne) {
  EXPECT_TRUE(Timestamp{}.isZero());
  EXPECT_TRUE(parseTimestamp("0001-01-01T00:00:00Z").isZero());
  // This stamp has the same whole seconds as the zero time, so isZero must look at the nanoseconds
  // too.
  EXPECT_FALSE(parseTimestamp("0001-01-01T00:00:00.1Z").isZero());
  EXPECT_EQ(formatTimestamp(Timestamp{}), "0001-01-01T00:00:00Z");
}

TEST(TimestampTest, RefusesOtherForms) {
  const char* cases[] = {
      "",
      "2026-03-01",
      "2026-03-01 10:20:30Z",
      "2026-03-01T10:20:30",
      "2026-03-01T10:20:30.Z",
      "2026-03-01T10:20:30.1234567890Z",
      "2026-02-30T10:20:30Z",
      "2026-13-01T10:20:30Z",
      "2026-03-01T24:00:00Z",
      "2026-03-01T10:60:00Z",
      "2026-03-01T10:20:30+0200",
      "2026-03-01T10:20:30+24:00",
      "2026-03-01T10:20:30Zjunk",
      "26-03-01T10:20:30Z",
  };
  for (const char* text : cases) {
    try {
      parseTimestamp(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::exception& error) {
      EXPECT_EQ(error.what(), "invalid RFC 3339 timestamp: \"" + std::string(text) + "\"");
    }
  }
}

TEST(TimestampTest, NowIsUTC) {
  Timestamp now = nowUTC();
  EXPECT_EQ(now.offsetSeconds, 0);
  EXPECT_GT(now.unixSeconds, 1'700'000'000);
  EXPECT_EQ(formatTimestamp(now).back(), 'Z');
}

}  // namespace
}  // namespace tessel::updateengine
