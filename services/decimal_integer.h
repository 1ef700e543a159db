#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessel::services {

// The value of a whole decimal integer with an optional leading "+" or "-", as launchctl and lsof
// print process ids; none for an empty text, any other character (blanks included) or a value
// beyond 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

}  // namespace tessel::services
