#pragma once

#include <filesystem>

namespace tessel::platform {

// Swaps what lies at `first` and `second` in one atomic step (renameat2 with RENAME_EXCHANGE):
// each name then holds what the other held, and no reader sees either missing. Both must exist
// on one file system. Throws std::system_error naming the call and `first`.
void exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace tessel::platform
