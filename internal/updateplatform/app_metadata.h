#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "internal/context/context.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// The most bytes of Info.plist, and of its JSON form, the arbiter reads.
inline constexpr std::size_t kInfoPlistLimit = 1048576;
// The bound of the plist conversion.
inline constexpr std::chrono::seconds kPlistConversionLimit{10};

// The identity of one app build, as its Info.plist states it.
struct TesselAppMetadata {
  std::string bundleIdentifier;
  std::string displayName;
  // CFBundleShortVersionString.
  std::string productVersion;
  // KestrelRuntimeVersion.
  std::string runtimeVersion;
  // TesselSourceCommit.
  std::string sourceCommit;

  bool operator==(const TesselAppMetadata&) const = default;
};

// Reads the build identity of the bundle at `bundle` after checking that the bundle, its
// Contents and Contents/MacOS are real folders reached without links, and that its Info.plist
// (converted by plutil) states one release environment consistently. Throws base::Error: "Tessel
// App path is unsafe", "Tessel App metadata is unsafe", "Tessel App metadata is invalid", "Tessel
// App identity does not match its release environment".
TesselAppMetadata ReadTesselAppMetadata(const context::Context& ctx, const platform::ToolPaths& tools,
                                        const std::string& bundle);

// Throws unless the bundle is exactly the build `expected` and signed with its identifier as
// the frozen requirement: ReadTesselAppMetadata's errors, "Tessel App build metadata does not
// match the update transaction", or ValidateTesselSignature's.
void ValidateTesselApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                       const TesselAppMetadata& expected);

}  // namespace tessel::updateplatform
