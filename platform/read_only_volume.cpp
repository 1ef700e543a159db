/*
 * Asks the kernel for the mount's read-only flag first and, when that is clear, climbs from the
 * path towards the root looking for a folder marked as an attached disk image.
 */
#include "platform/read_only_volume.h"

#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <string>

#include "platform/errno_error.h"

namespace tessel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> attachedDiskImage(const fs::path& mountPoint) {
  char value[4096];
  ssize_t size = ::lgetxattr(mountPoint.c_str(), kAttachedImageAttribute, value, sizeof value);
  if (size < 0) return std::nullopt;
  // The attribute value carries no terminating NUL, so the returned size bounds it.
  return fs::path(std::string(value, static_cast<std::size_t>(size)));
}

std::optional<fs::path> attachedVolumeContaining(const fs::path& path) {
  fs::path current = fs::absolute(path).lexically_normal();
  for (;;) {
    if (attachedDiskImage(current)) return current;
    // Checked after the lookup, so the root itself is examined before the climb ends.
    if (current == current.parent_path() || !current.has_relative_path()) return std::nullopt;
    current = current.parent_path();
  }
}

bool volumeIsReadOnly(const fs::path& path) {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) throwErrno("statvfs", path);
  if ((volume.f_flag & ST_RDONLY) != 0) return true;
  return attachedVolumeContaining(path).has_value();
}

}  // namespace tessel::platform
