#pragma once

#include <string_view>

#include "base/json.h"
#include "standins/bundle/bundle_assembler.h"

namespace tessel::standins {

// The bundle's Info dictionary: the deployment record (TesselDeployEnvironment,
// CFBundleIdentifier, CFBundleDisplayName, TesselSourceCommit, TesselServerOrigin), the one
// version in CFBundleShortVersionString, CFBundleVersion, KestrelReleaseVersion and
// KestrelRuntimeVersion, CFBundleExecutable "Tessel" and the usual bundle keys. Throws
// std::invalid_argument when the identity is neither product's, the version is not three
// dot-separated numbers or the commit not 40 lower-case hexadecimal digits.
base::Json infoDictionary(const BundleLayout& layout);

// The name of the app's main program in Contents/MacOS.
inline constexpr std::string_view kMainExecutableName = "Tessel";

}  // namespace tessel::standins
