#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::base {

// Two lower-case hexadecimal digits per byte.
std::string hexEncode(std::string_view bytes);

// The bytes written as hexadecimal digits of either case; none for an odd length or a
// character that is not a hexadecimal digit.
std::optional<std::string> hexDecode(std::string_view digits);

// True when `text` holds exactly `length` characters, each a digit or a lowercase letter a-f.
bool isLowercaseHex(std::string_view text, std::size_t length);

}  // namespace tessel::base
