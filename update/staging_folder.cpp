/*
 * Gives each update attempt a private folder of its own and removes it afterwards. The removal
 * first looks at the mount folder inside, the one the staging attaches its image to, and leaves
 * everything alone while a volume may still be there.
 */
#include "update/staging_folder.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <system_error>

#include "base/uuid.h"
#include "config/private_files.h"
#include "platform/read_only_volume.h"
#include "update/release_stage.h"
#include "update/update_files.h"

namespace tessel::update {

namespace fs = std::filesystem;

namespace {

std::string newAttemptID() {
  std::string id = base::makeUuid();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  // Going through unsigned char matters, as tolower is undefined for negative values.
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return id;
}

// An image still attached, or a mount point whose flag cannot be read: removing would reach
// into the volume.
bool holdsAttachedVolume(const fs::path& mountPoint) {
  std::error_code error;
  // The link itself is examined, so even a dangling link counts as something there.
  if (!fs::exists(fs::symlink_status(mountPoint, error))) return false;
  try {
    return platform::volumeIsReadOnly(mountPoint);
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

fs::path createStagingFolder(const config::AppPaths& paths) {
  fs::path root = stagingRoot(paths);
  config::TesselPrivateFiles::createPrivateDirectory(root.parent_path());
  config::TesselPrivateFiles::createPrivateDirectory(root);
  fs::path folder = root / newAttemptID();
  config::TesselPrivateFiles::createPrivateDirectory(folder);
  return folder;
}

void removeStagingFolder(const fs::path& folder) {
  // This has to precede remove_all, which would otherwise descend into the mounted image.
  if (holdsAttachedVolume(folder / kStagingMountFolderName)) return;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace tessel::update
