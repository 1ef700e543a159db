/*
 * Converts between timestamp text and a Timestamp, and reads the system clock. Parsing runs small
 * readers over the text from left to right; they share one position, which each moves past what it
 * accepted, and an empty optional from one of them ends the parse. Only parseTimestamp turns that
 * into an exception. Seconds are stored in UTC, so parsing subtracts the offset and formatting
 * adds it back.
 */
#include "internal/updateengine/timestamp.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "base/error.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"

namespace tessel::updateengine {
namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // Checked before the loop, so the indexing below stays inside the text.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t end = at + count; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

bool expect(std::string_view text, std::size_t& at, char separator) {
  if (at >= text.size() || text[at] != separator) return false;
  ++at;
  return true;
}

// The nanoseconds of ".ddd" (one to nine digits) when present.
std::optional<int> fraction(std::string_view text, std::size_t& at) {
  // A missing fraction is valid and gives 0; an empty optional is kept for a malformed one.
  if (at >= text.size() || text[at] != '.') return 0;
  std::size_t start = ++at;
  int value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9) {
    value = value * 10 + (text[at++] - '0');
  }
  std::size_t count = at - start;
  // Refuses a dot with no digit after it, and a tenth digit, which would otherwise be cut off
  // silently.
  if (count == 0 || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return std::nullopt;
  // Scales to nanoseconds: .25 is read as 25 with two digits, and seven more factors of ten make
  // it 250000000.
  for (; count < 9; ++count) value *= 10;
  return value;
}

// The offset east of UTC in seconds of "Z" or "+HH:MM" / "-HH:MM" ending the text.
std::optional<int> offset(std::string_view text, std::size_t& at) {
  // The comma moves the position past the Z and then returns 0 as the offset.
  if (at < text.size() && text[at] == 'Z') return ++at, 0;
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
  int sign = text[at++] == '-' ? -1 : 1;
  auto hours = digits(text, at, 2);
  if (!hours || !expect(text, at, ':')) return std::nullopt;
  auto minutes = digits(text, at, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + *minutes * 60);
}

std::optional<Timestamp> parse(std::string_view text) {
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !expect(text, at, 'T')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  auto nanos = second ? fraction(text, at) : std::nullopt;
  auto east = nanos ? offset(text, at) : std::nullopt;
  // The position must have reached the end, so text after the offset is refused.
  if (!east || at != text.size()) return std::nullopt;
  // The chrono names are written in full because the locals year, month and day hide them.
  year_month_day date{std::chrono::year(*year), std::chrono::month(*month), std::chrono::day(*day)};
  // This must come before the conversion to sys_days, which does not refuse a bad day: February 30
  // of 2026 would turn into March 2. A second of 60 is refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::int64_t local = duration_cast<seconds>(sys_days(date).time_since_epoch()).count() +
                       *hour * 3600 + *minute * 60 + *second;
  return Timestamp{local - *east, *nanos, *east};
}

}  // namespace

Timestamp nowUTC() {
  auto now = time_point_cast<nanoseconds>(system_clock::now());
  // Rounding down, not toward zero, keeps the remainder between 0 and 999999999 even for a clock
  // set before 1970.
  auto whole = floor<seconds>(now);
  return Timestamp{whole.time_since_epoch().count(),
                   static_cast<std::int32_t>((now - whole).count()), 0};
}

Timestamp parseTimestamp(std::string_view text) {
  std::optional<Timestamp> timestamp = parse(text);
  if (!timestamp) throw base::Error(fillIn(kInvalidTimestamp, {base::quoted(text)}));
  return *timestamp;
}

std::string formatTimestamp(const Timestamp& timestamp) {
  std::int64_t local = timestamp.unixSeconds + timestamp.offsetSeconds;
  // Rounding down matters before 1970: second -1 belongs to the day before the epoch at 23:59:59,
  // not to the epoch day with a negative time.
  sys_days day = floor<days>(sys_seconds(seconds(local)));
  year_month_day date(day);
  hh_mm_ss<seconds> time(seconds(local) - day.time_since_epoch());
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld", int(date.year()),
                             unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                             long(time.minutes().count()), long(time.seconds().count()));
  std::string out(text, length);
  // Besides leaving out an empty fraction, this guarantees a nonzero digit for the trimming to
  // stop at; zero would leave a bare dot.
  if (timestamp.nanoseconds != 0) {
    std::snprintf(text, sizeof text, ".%09d", timestamp.nanoseconds);
    std::string digitsText(text);
    out += digitsText.substr(0, digitsText.find_last_not_of('0') + 1);
  }
  if (timestamp.offsetSeconds == 0) return out + "Z";
  // The sign is written separately, so hours and minutes come from the absolute value: -28800
  // gives -08:00.
  int east = timestamp.offsetSeconds < 0 ? -timestamp.offsetSeconds : timestamp.offsetSeconds;
  std::snprintf(text, sizeof text, "%c%02d:%02d", timestamp.offsetSeconds < 0 ? '-' : '+', east / 3600,
                (east % 3600) / 60);
  return out + text;
}

}  // namespace tessel::updateengine
