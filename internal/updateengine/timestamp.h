#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessel::updateengine {

// The seconds from 1970-01-01T00:00:00Z back to 0001-01-01T00:00:00Z, the zero time.
inline constexpr std::int64_t kZeroTimeUnixSeconds = -62135596800;

// An instant as the journal writes it: RFC 3339 with up to nine fraction digits. It keeps the
// offset from UTC it was read with, so a stamp read with an offset is written back as it was.
struct Timestamp {
  // Whole seconds since 1970-01-01T00:00:00Z; the default is the zero time.
  std::int64_t unixSeconds = kZeroTimeUnixSeconds;
  // 0 to 999'999'999.
  std::int32_t nanoseconds = 0;
  // The written offset east of UTC in seconds; 0 is written "Z".
  std::int32_t offsetSeconds = 0;

  // Whether this is the zero time, the value of a stamp never set.
  bool isZero() const { return unixSeconds == kZeroTimeUnixSeconds && nanoseconds == 0; }

  bool operator==(const Timestamp&) const = default;
};

// The wall clock's now, in UTC.
Timestamp nowUTC();

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with one to nine fraction digits.
// Throws base::Error "invalid RFC 3339 timestamp: <quoted text>".
Timestamp parseTimestamp(std::string_view text);

// The RFC 3339 text: local time at the stamp's offset, fraction digits without trailing zeros
// (none when zero), "Z" for offset 0.
std::string formatTimestamp(const Timestamp& timestamp);

}  // namespace tessel::updateengine
