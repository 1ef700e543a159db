#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "config/product_identity.h"
#include "tessel_build_config.h"

namespace tessel::bundle {

// Everything that tells one assembled app bundle from another.
struct BundleLayout {
  // The `<Name>.app` folder to create or bring up to date.
  std::filesystem::path destination;
  // Production or test identity: bundle identifier, display name, agent labels.
  config::DesktopProductIdentity identity;
  // The one version written to every version key of the Info.plist.
  std::string version;
  // 40 lower-case hex digits naming the source revision.
  std::string sourceCommit;
  // The web origin recorded as TesselServerOrigin.
  std::string serverOrigin;
  // Where the stand-in helpers (HelperSource::standins: kestrel, cloudflared) are taken from.
  std::filesystem::path standinBinDir = TESSEL_STANDIN_BIN_DIR;
  // Where the product's own helpers (HelperSource::product: TesselServiceLauncher,
  // KestrelLoginHelper, kestrel-arbiter) are taken from.
  std::filesystem::path helperBinDir = TESSEL_LAUNCHER_BIN_DIR;
  // Helpers taken from the given file instead of their source folder, by name (a test gives the
  // fault-hooked build of the arbiter this way).
  std::map<std::string, std::filesystem::path> helperReplacements;
  // Seconds launchd waits before it respawns the Tunnel agent's job.
  double tunnelThrottleInterval = 1;
  // When present, written as Contents/Resources/standin.json for the kestrel stand-in; when
  // absent, a standin.json left from an earlier run is removed.
  std::optional<base::Json> standinKnobs;
  // Seconds launchd waits before it respawns the Core agent's job (both Core definitions).
  double coreThrottleInterval = 1;
  // The folder holding <code>.lproj/Localizable.strings for every language of the app.
  std::filesystem::path localizationDir = TESSEL_SOURCE_DIR "/config/localization";
  // The app's own program, copied to Contents/MacOS/<display name>. None: a main executable
  // already in place is kept; without one the bundle has no seal.
  std::optional<std::filesystem::path> mainExecutable;

  bool operator==(const BundleLayout&) const = default;
};

// Creates or updates the bundle at layout.destination: Info.plist, the translation tables, the
// core-skills manifest, standin.json, the agent definitions, every program of helperPrograms()
// from its source folder into Contents/Helpers (each signed with its identifier),
// layout.mainExecutable as Contents/MacOS/<display name> and, once the bundle has a main
// executable, the seal (Contents/_CodeSignature/CodeResources, covered by that executable's
// signature); without one, a stale seal is removed and nothing is sealed. A file whose content
// would not change is left untouched, so repeated runs keep modification times. Throws std::invalid_argument for a
// layout that names no valid build (an identity other than the two, a malformed version or
// commit), std::runtime_error or std::system_error when a source is missing or a file cannot be
// written.
void assembleBundle(const BundleLayout& layout);

}  // namespace tessel::bundle
