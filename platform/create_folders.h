#pragma once

#include <filesystem>

namespace tessel::platform {

// Creates each missing folder on the way to `folder`, itself included, with the default
// permissions (what the umask leaves of 0777, the owner always keeping read, write and search);
// folders that exist stay as they are, also when another process makes one meanwhile. Failures
// throw std::system_error naming the call and the folder.
void createFolders(const std::filesystem::path& folder);

// As createFolders, except that `folder` itself, when missing, is made owner-only (0700 exactly,
// whatever the umask); a folder that exists is left as it is.
void createPrivateFolder(const std::filesystem::path& folder);

}  // namespace tessel::platform
