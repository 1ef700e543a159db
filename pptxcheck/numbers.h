#pragma once

#include <cstdint>
#include <string_view>

namespace tessel::pptxcheck {

// The one reading of a decimal integer: an optional "+" or "-", then decimal digits only (no
// blanks, no other base, no separators), within signed 64 bits. Throws Error otherwise.
std::int64_t parseInteger(std::string_view text);

// The one reading of a floating-point number: decimal or exponent notation with an optional
// sign, nothing around it. Not-a-number, infinities and values beyond the range of a double are
// refused. Throws Error otherwise.
double parseFiniteDouble(std::string_view text);

}  // namespace tessel::pptxcheck
