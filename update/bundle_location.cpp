/*
 * Decides whether an app bundle can be swapped where it lies, and throws when it cannot. The path
 * is standardised first; then path comparisons, the volume query and the access checks run in that
 * order, stopping at the first that fails.
 */
#include "update/bundle_location.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>

#include "base/paths.h"
#include "platform/read_only_volume.h"
#include "update/update_error.h"

namespace tessel::update {

namespace fs = std::filesystem;

namespace {

// Where macOS runs a quarantined app from: a randomised, read-only place.
constexpr const char* kTranslocationComponent = "/AppTranslocation/";

bool writableByUser(const fs::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool onWritableVolume(const fs::path& path) {
  try {
    return !platform::volumeIsReadOnly(path);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void requireReplaceableLocation(const fs::path& appBundle) {
  fs::path bundle = base::standardisedPath(appBundle);
  std::optional<fs::path> resolved = base::resolvedPath(bundle);
  // A bundle reached through a link fails here, since its resolved path differs from the
  // standardised one. The parent folder must be writable too, because replacing an entry changes
  // its folder.
  bool replaceable = resolved && resolved->string() == bundle.string() &&
                     bundle.string().find(kTranslocationComponent) == std::string::npos &&
                     onWritableVolume(bundle) && writableByUser(bundle) &&
                     writableByUser(bundle.parent_path());
  if (!replaceable) throw TesselUpdateError(TesselUpdateError::Kind::unsafeLocation);
}

}  // namespace tessel::update
