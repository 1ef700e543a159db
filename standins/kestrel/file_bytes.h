#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessel::standins {

// The whole content of `file`, read through one O_CLOEXEC descriptor (a final symbolic link is
// followed). Throws std::system_error when it cannot be opened or read, and when it holds more
// than `maxBytes`.
std::string readFileBytes(const std::filesystem::path& file, std::size_t maxBytes = 16 << 20);

}  // namespace tessel::standins
