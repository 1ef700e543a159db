#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessel::standins {

// The whole content of the regular file `file` (a final symbolic link is followed), read with the
// guarded read so that a named pipe is refused at once. Throws std::system_error when it cannot
// be opened or read or is not a regular file, platform::GuardedReadTooLarge when it holds more
// than `maxBytes`.
std::string readFileBytes(const std::filesystem::path& file, std::size_t maxBytes = 16 << 20);

}  // namespace tessel::standins
