/*
 * Builds the texts and kinds that errors carry and renders values for use in them. kindOf()
 * reduces an exception to a kind and wrap() stores that kind in a new Error, so it survives
 * further wrapping, while join() keeps the first one. quoted() walks a string, escaping ASCII
 * bytes singly, decoding longer sequences with decodeUtf8() and asking printable() whether to copy
 * or escape them. formatDuration() picks a unit by size and leaves the digits to decimal().
 */
#include "base/error.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/cancellation.h"

namespace tessel::base {

Error::Error(const std::string& text, ErrorKind kind) : std::runtime_error(text), kind_(kind) {}

namespace {

ErrorKind kindOfErrno(int value) {
  switch (value) {
    case ESRCH:
      return ErrorKind::noSuchProcess;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Guarded because the two names may be the same number, and a duplicate case label does not
    // compile.
    case EWOULDBLOCK:
#endif
      return ErrorKind::wouldBlock;
    case ETIMEDOUT:
      return ErrorKind::deadline;
    default:
      return ErrorKind::other;
  }
}

}  // namespace

ErrorKind kindOf(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->kind();
  if (dynamic_cast<const CancellationError*>(&error)) return ErrorKind::cancellation;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_category& category = system->code().category();
    // The numbers are errno values only in these two categories; another category may use the same
    // number for something else.
    if (category == std::generic_category() || category == std::system_category()) {
      return kindOfErrno(system->code().value());
    }
  }
  return ErrorKind::other;
}

Error wrap(std::string_view context, const std::exception& inner) {
  return Error(std::string(context) + ": " + inner.what(), kindOf(inner));
}

Error join(const std::vector<Error>& errors) {
  if (errors.empty()) throw std::invalid_argument("join needs at least one error");
  std::string text = errors.front().what();
  for (std::size_t i = 1; i < errors.size(); ++i) text += std::string("\n") + errors[i].what();
  return Error(text, errors.front().kind());
}

namespace {

// Decodes one UTF-8 sequence at text[at]; returns its length, 0 when it is not valid UTF-8.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& point) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t minimum = 0;
  // Bytes 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and F5
  // upwards would exceed U+10FFFF, so none of them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    point = (point << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 giving 0 where three bytes need at least 0x800, and
  // also surrogates and values past the Unicode range.
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// The code points above ASCII that Go does not print as they are: C1 controls, spaces other
// than U+0020, format characters, private use and non-characters.
bool printable(char32_t point) {
  if (point < 0xA0) return false;
  if (point == 0xA0 || point == 0xAD || point == 0x1680 || point == 0x3000) return false;
  if ((point >= 0x2000 && point <= 0x200F) || (point >= 0x2028 && point <= 0x202F)) return false;
  if (point >= 0x205F && point <= 0x206F) return false;
  if (point == 0xFEFF || (point >= 0xFFF9 && point <= 0xFFFB)) return false;
  // Matches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((point & 0xFFFE) == 0xFFFE) return false;
  if (point >= 0xE000 && point <= 0xF8FF) return false;
  // Planes 15 and 16 are private use.
  return point < 0xF0000;
}

std::string hexEscape(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string asciiEscape(unsigned char byte) {
  switch (byte) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default:
      if (byte < 0x20 || byte == 0x7F) return hexEscape("\\x%02x", byte);
      return std::string(1, static_cast<char>(byte));
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += asciiEscape(byte);
      ++at;
      continue;
    }
    char32_t point = 0;
    const std::size_t length = decodeUtf8(text, at, point);
    if (length == 0) {
      out += hexEscape("\\x%02x", byte);
      // Only the one bad byte is consumed, so decoding restarts at the next: C3 41 gives \xc3
      // followed by A.
      ++at;
    } else {
      if (printable(point)) {
        out.append(text.substr(at, length));
      } else if (point < 0x10000) {
        out += hexEscape("\\u%04x", point);
      } else {
        out += hexEscape("\\U%08x", point);
      }
      at += length;
    }
  }
  return out + "\"";
}

namespace {

// value / 10^precision as digits with the fraction's trailing zeros (and a bare point) dropped.
std::string decimal(std::uint64_t value, int precision) {
  std::string fraction;
  bool significant = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>('0' + value % 10);
    significant = significant || digit != '0';
    // Digits come lowest first, so zeros are skipped until the first non-zero one and kept after
    // it: 1050 at precision 3 leaves "05" and then 1, giving 1.05.
    if (significant) fraction.insert(fraction.begin(), digit);
    value /= 10;
  }
  std::string text = std::to_string(value);
  return fraction.empty() ? text : text + "." + fraction;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  const bool negative = count < 0;
  // Negating through unsigned keeps the most negative value well defined.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count) : count;
  std::string text;
  if (u == 0) {
    text = "0s";
  } else if (u < 1000) {
    text = decimal(u, 0) + "ns";
  } else if (u < 1000'000) {
    text = decimal(u, 3) + "\u00b5s";
  } else if (u < 1000'000'000) {
    text = decimal(u, 6) + "ms";
  } else {
    const std::uint64_t nanos = u % 1000'000'000;
    std::uint64_t seconds = u / 1000'000'000;
    // The seconds below a minute and the leftover nanoseconds form one number that decimal() can
    // trim: 90.5 s gives 30'500'000'000, hence 30.5s, and the minutes go in front as 1m30.5s.
    text = decimal((seconds % 60) * 1000'000'000 + nanos, 9) + "s";
    const std::uint64_t minutes = seconds / 60;
    if (minutes > 0) {
      text = std::to_string(minutes % 60) + "m" + text;
      // Once there are hours, zero minutes are still written: 3600 s gives 1h0m0s.
      if (minutes / 60 > 0) text = std::to_string(minutes / 60) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

}  // namespace tessel::base
