/*
 * Reads numbers with std::from_chars, which ignores the locale and stops at the first character it
 * cannot use. The code around it makes the syntax strict: a plus sign is dropped and the first
 * character tested beforehand, and range and end position are checked afterwards. Errors quote the
 * text as it was given, plus sign included.
 */
#include "pptxcheck/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "pptxcheck/error.h"
#include "pptxcheck/messages.h"
#include "pptxcheck/quote.h"

namespace tessel::pptxcheck {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without a leading "+" (from_chars takes only "-"); "+-1" keeps its "-" and fails.
std::string_view withoutPlus(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
  return text;
}

}  // namespace

std::int64_t parseInteger(std::string_view text) {
  std::string_view digits = withoutPlus(text);
  std::string_view unsignedPart = digits.starts_with('-') ? digits.substr(1) : digits;
  // Refuses "", "-", "+" and also "++5", where one plus is removed and the other is left in front.
  if (unsignedPart.empty() || !isDigit(unsignedPart.front())) {
    throw Error(withQuoted(kInvalidInteger, text));
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) throw Error(withQuoted(kIntegerOutOfRange, text));
  // "12a" gives the value 12 with `end` at the "a", so it is the end test that refuses it.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw Error(withQuoted(kInvalidInteger, text));
  }
  return value;
}

double parseFiniteDouble(std::string_view text) {
  std::string_view number = withoutPlus(text);
  std::string_view unsignedPart = number.starts_with('-') ? number.substr(1) : number;
  // from_chars would take "inf" and "nan"; a number begins with a digit or a point.
  if (unsignedPart.empty() || !(isDigit(unsignedPart.front()) || unsignedPart.front() == '.')) {
    throw Error(withQuoted(kInvalidNumber, text));
  }
  double value = 0;
  // The general format takes "0.25" and "2.5e3" alike, the latter giving 2500.
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  if (error == std::errc::result_out_of_range) throw Error(withQuoted(kNumberOutOfRange, text));
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    throw Error(withQuoted(kInvalidNumber, text));
  }
  return value;
}

}  // namespace tessel::pptxcheck
