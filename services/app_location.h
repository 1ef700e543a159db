#pragma once

#include <filesystem>

namespace tessel::services {

// True when `appBundle`, with its symbolic links resolved, lies in "/Volumes" (where disk images
// are mounted): an agent registered from there vanishes with the volume. A path that does not
// resolve as a whole (a link into a volume that is not mounted here, say) has its links followed
// component by component, so a link into "/Volumes" still counts.
bool liesOnMountedVolume(const std::filesystem::path& appBundle);

}  // namespace tessel::services
