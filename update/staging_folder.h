#pragma once

#include <filesystem>

#include "config/app_paths.h"

namespace tessel::update {

// Creates owner-only, in this order, update, update/staging and a new update/staging/<id> (a
// random UUID in lower case without hyphens) in the private folder of `paths`; returns the
// last. Existing folders must already be private. Throws the private-folder errors.
std::filesystem::path createStagingFolder(const config::AppPaths& paths);

// Removes `folder` with everything in it, unless its mount point is a volume that reports itself
// read-only (an image still attached there): then the folder is left untouched. A failure to
// remove is ignored. Never throws.
void removeStagingFolder(const std::filesystem::path& folder);

}  // namespace tessel::update
