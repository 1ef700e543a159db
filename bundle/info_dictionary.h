#pragma once

#include "base/json.h"
#include "bundle/bundle_assembler.h"

namespace tessel::bundle {

// The bundle's Info dictionary: the deployment record (TesselDeployEnvironment,
// CFBundleIdentifier, CFBundleDisplayName, TesselSourceCommit, TesselServerOrigin), the one
// version in CFBundleShortVersionString, CFBundleVersion, KestrelReleaseVersion and
// KestrelRuntimeVersion, CFBundleExecutable (the display name, "Tessel" or "Tessel Test", so the
// main program is Contents/MacOS/<display name>) and the usual bundle keys. Throws
// std::invalid_argument when the identity is neither product's, the version is not three
// dot-separated numbers or the commit not 40 lower-case hexadecimal digits.
base::Json infoDictionary(const BundleLayout& layout);

}  // namespace tessel::bundle
