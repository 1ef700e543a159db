/*
 * Builds an unsigned magnitude digit by digit and applies the sign last, so the lowest 64-bit
 * value needs no special case.
 */
#include "services/decimal_integer.h"

namespace tessel::services {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so nothing wraps: for 9223372036854775808 without a minus,
    // magnitude 922337203685477580 exceeds (limit - 8) / 10 = 922337203685477579.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace tessel::services
