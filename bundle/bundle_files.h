#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::bundle {

// The whole content of `file`; throws std::system_error when it cannot be read.
std::string readWholeFile(const std::filesystem::path& file);

// Makes `file` hold exactly `bytes` with permission bits `mode`, creating its folders. An
// existing regular file with that content only has its mode corrected, so its modification
// time stays; anything else is replaced atomically. Returns true when the content was written.
bool writeFileIfChanged(const std::filesystem::path& file, std::string_view bytes, mode_t mode);

}  // namespace tessel::bundle
