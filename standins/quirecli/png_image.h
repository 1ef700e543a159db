#pragma once

#include <cstdint>
#include <string>

namespace tessel::standins {

// A complete PNG file of `width` × `height` mid-grey 8-bit greyscale pixels, written with
// libpng, Adam7-interlaced when asked. Throws std::runtime_error for a zero dimension or one above
// PNG's 2^31 - 1.
std::string pngImage(std::uint32_t width, std::uint32_t height, bool interlaced = false);

}  // namespace tessel::standins
