#pragma once

#include <filesystem>

namespace tessel::platform {

// The user's home folder: $HOME when it is an absolute path, otherwise the home folder of the
// real user id's passwd entry. Never ends in a separator (except "/"). Throws std::system_error
// when neither gives an absolute path.
std::filesystem::path homeFolder();

}  // namespace tessel::platform
