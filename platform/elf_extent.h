#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessel::platform {

// The four bytes that start every ELF image.
inline constexpr std::string_view kElfMagic = "\x7f" "ELF";

// Where an ELF image's last header, segment or section ends; none when the image is malformed
// or claims bytes it does not have. Bytes past that end belong to no part of the image.
std::optional<std::uint64_t> elfImageEnd(std::string_view elf);

}  // namespace tessel::platform
