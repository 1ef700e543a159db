#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tessel::standins {

// The disk images of this system's hdiutil: a pax tar compressed with gzip, whose entries are
// folders, regular files and symbolic links named relative to the volume's root. "Attaching"
// one extracts it into an empty mount point folder and marks that folder with an extended
// attribute naming the image (platform::kAttachedImageAttribute, read by platform's
// attachedDiskImage and attachedVolumeContaining); "detaching" empties and unmarks the folder.

// An image that is refused or cannot be read, or a mount point that cannot be used.
struct DiskImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Packs everything inside sourceFolder (not the folder itself) into a new image at imageFile,
// keeping modes, modification times and symbolic links. Throws DiskImageError or
// std::system_error.
void packDiskImage(const std::filesystem::path& sourceFolder,
                   const std::filesystem::path& imageFile);

// Reads the whole image and throws DiskImageError when it is corrupt or holds an entry that
// could leave or bend the volume: an absolute name, a ".." component, a hard link, a device,
// pipe or socket, a name given twice, or an entry below an earlier symbolic link.
void verifyDiskImage(const std::filesystem::path& imageFile);

// Verifies the image, then extracts it into mountPoint (an existing empty folder, not a link),
// keeping modes, modification times and links, never writing through a link; then marks
// mountPoint. All or nothing: on any failure mountPoint is left empty and unmarked.
void attachDiskImage(const std::filesystem::path& imageFile,
                     const std::filesystem::path& mountPoint);

// Empties a marked mount point and removes its mark; throws DiskImageError when mountPoint is
// not marked (nothing is removed then).
void detachDiskImage(const std::filesystem::path& mountPoint);

}  // namespace tessel::standins
