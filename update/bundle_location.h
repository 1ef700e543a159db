#pragma once

#include <filesystem>

namespace tessel::update {

// Returns when the app bundle at `appBundle` can be replaced where it lies: its standardised
// path is its path with every link resolved, it is not in a translocated folder
// ("/AppTranslocation/"), its volume reports that it is writable, and the bundle and its folder
// are both writable by the effective user. Throws TesselUpdateError(unsafeLocation) otherwise,
// a volume flag that cannot be read included. Looks, writes nothing.
void requireReplaceableLocation(const std::filesystem::path& appBundle);

}  // namespace tessel::update
