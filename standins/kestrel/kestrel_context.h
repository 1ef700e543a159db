#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "config/app_paths.h"

namespace tessel::standins {

// Why the stand-in Core cannot do what it was asked at all: it lies in no app bundle, its bundle
// is neither product's, or its configuration is unusable. The program prints it and exits 78.
struct KestrelSetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where one run of the stand-in Core stands: its own executable, its app bundle and what that
// bundle's Info.plist says, and the product's folders.
struct KestrelContext {
  // The running executable (the bundle's Contents/Helpers/kestrel).
  std::filesystem::path executable;
  // Home folder, app bundle and the identity the bundle's identifier selects.
  config::AppPaths paths;
  // The bundle's Info.plist.
  base::Json info;

  bool operator==(const KestrelContext&) const = default;

  // Contents/Resources/standin.json of the bundle: the knobs that make this build misbehave.
  std::filesystem::path knobsFile() const;
};

// The context of `executable` run with `home`: the bundle holding the executable
// (".../X.app/Contents/Helpers/kestrel"), its Info.plist and the identity its
// CFBundleIdentifier selects. Throws KestrelSetupError for no bundle, an unreadable Info.plist
// or an identifier of neither product.
KestrelContext loadKestrelContext(const std::filesystem::path& executable,
                                  const std::filesystem::path& home);

// The version the Core reports, in display form: the "version" knob exactly as written when
// it is a text; else "v" + the first of KestrelRuntimeVersion, KestrelReleaseVersion and
// CFBundleShortVersionString that is a text (trimmed; a leading "v" is kept); else "v0.0.0".
std::string kestrelVersion(const base::Json& info, const base::Json& knobs);

}  // namespace tessel::standins
