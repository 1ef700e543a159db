/*
 * Checks a date-time text from left to right without building a date. The take functions share one
 * string_view and remove what they have matched from its front, so their order is the order of the
 * format. isInternetDateTime accepts the text only when nothing is left over:
 * "2024-02-29T23:59:60Z" passes, while the same text with a trailing space does not.
 */
#include "coding-agent-helper/internet_date_time.h"

#include <optional>

namespace tessel::coding_agent_helper {
namespace {

// Reads exactly `count` digits at the front of `text`, consuming them.
std::optional<int> takeDigits(std::string_view& text, std::size_t count) {
  // On failure `text` stays as it was, since digits are removed only after all `count` have
  // matched; the fraction loop relies on this.
  if (text.size() < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return value;
}

// Consumes `c` at the front of `text`.
bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must be 1 to 12, as it indexes the table. The year 2000 is a leap year by the 400
  // rule; 1900 is not.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool takeFullDate(std::string_view& text) {
  auto year = takeDigits(text, 4);
  if (!year || !take(text, '-')) return false;
  auto month = takeDigits(text, 2);
  if (!month || *month < 1 || *month > 12 || !take(text, '-')) return false;
  auto day = takeDigits(text, 2);
  // The month was checked above, before daysInMonth uses it.
  return day && *day >= 1 && *day <= daysInMonth(*year, *month);
}

// hh ":" mm, the hour and minute of a time or of a zone offset.
bool takeHourMinute(std::string_view& text) {
  auto hour = takeDigits(text, 2);
  if (!hour || *hour > 23 || !take(text, ':')) return false;
  auto minute = takeDigits(text, 2);
  return minute && *minute <= 59;
}

bool takeFullTime(std::string_view& text) {
  if (!takeHourMinute(text) || !take(text, ':')) return false;
  auto second = takeDigits(text, 2);
  if (!second || *second > 60) return false;
  if (take(text, '.')) {
    if (!takeDigits(text, 1)) return false;
    // Takes the rest of the fraction one digit at a time and stops at the first other character,
    // which must then begin the zone.
    while (takeDigits(text, 1)) {
    }
  }
  if (take(text, 'Z') || take(text, 'z')) return true;
  return (take(text, '+') || take(text, '-')) && takeHourMinute(text);
}

}  // namespace

bool isInternetDateTime(std::string_view text) {
  if (!takeFullDate(text)) return false;
  if (!take(text, 'T') && !take(text, 't')) return false;
  return takeFullTime(text) && text.empty();
}

}  // namespace tessel::coding_agent_helper
