#pragma once

#include <filesystem>
#include <optional>

namespace tessel::platform {

// Whether a path lies on a volume that cannot be written. Two kinds count: a file system mounted
// read-only, and a disk image that this system's hdiutil attached (it extracts the image into a
// mount point folder and marks that folder, which then stands for a read-only volume).

// The extended attribute that marks an attached image's mount point; its value is the image's
// path.
inline constexpr const char* kAttachedImageAttribute = "user.tessel.disk-image";

// The image attached at `mountPoint`, when that folder itself (not followed when a link) carries
// the mark.
std::optional<std::filesystem::path> attachedDiskImage(const std::filesystem::path& mountPoint);

// The mount point of an attached image that `path` lies on (`path` itself or one of the folders
// above it, looked at lexically); none when it lies on no attached image.
std::optional<std::filesystem::path> attachedVolumeContaining(const std::filesystem::path& path);

// Whether the volume holding the existing `path` reports itself read-only: statvfs's ST_RDONLY
// flag, or an attached image under it. Throws std::system_error when the flag cannot be read.
bool volumeIsReadOnly(const std::filesystem::path& path);

}  // namespace tessel::platform
