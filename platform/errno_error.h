#pragma once

#include <filesystem>
#include <string_view>

namespace tessel::platform {

// Throws std::system_error for the current errno, described as "<call> <subject>" (only
// "<call>" when there is no subject), so the failed call and what it was about are both named.
[[noreturn]] void throwErrno(std::string_view call, const std::filesystem::path& subject = {});

}  // namespace tessel::platform
