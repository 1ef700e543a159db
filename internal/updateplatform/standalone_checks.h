#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// The bundle identifier of the standalone app.
inline constexpr std::string_view kStandaloneBundleIdentifier = "com.nolvo.kestrel";

// A code whose signing identity must stay continuous across the update.
struct MacOSSigningTarget {
  std::string name;
  std::string sourcePath;
  std::string targetPath;

  bool operator==(const MacOSSigningTarget&) const = default;
};

// "App" (the two bundles) and "Core" (their Contents/Helpers/kestrel), in this order.
std::vector<MacOSSigningTarget> macOSSigningTargets(const std::string& source, const std::string& target);

// Throws unless the bundle is the standalone app of version `wanted`: a real folder, identifier,
// version, executable helpers, a deep strict signature and a Core reporting the version.
void validateMacOSApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                      const std::string& wanted);

// Throws the first signing target's continuity error.
void validateMacOSSigningContinuity(const context::Context& ctx, const platform::ToolPaths& tools,
                                    const std::string& source, const std::string& target);

// Throws unless the target code satisfies the source's designated requirement, or the source is
// signed legacy ad hoc.
void validateMacOSCodeSigningContinuity(const context::Context& ctx, const platform::ToolPaths& tools,
                                        const std::string& name, const std::string& source,
                                        const std::string& target);

// Whether any signing target moves away from a legacy ad hoc identity, so the user must grant
// the privacy permissions again.
bool macOSSigningIdentityNeedsReauthorizationWarning(const context::Context& ctx, const platform::ToolPaths& tools,
                                                     const std::string& source, const std::string& target);

// False for equal (trimmed) requirements; otherwise whether the source one is legacy ad hoc.
bool macOSAdHocSigningIdentityChanged(std::string_view sourceRequirement, std::string_view targetRequirement);

// Whether the requirement names a code hash and no certificate.
bool isLegacyAdHocRequirement(std::string_view requirement);

// The bundle's CFBundleShortVersionString, normalised; empty when it cannot be read.
std::string macOSAppVersion(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle);

// The trimmed raw value of `key` in the property list at `plist`. Throws "plutil <key>: <error>:
// <output>".
std::string plistValue(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& plist,
                       const std::string& key);

// Stops the standalone app of the bundle as terminateMacOSExecutable does.
void terminateMacOSApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                       std::chrono::nanoseconds limit);

}  // namespace tessel::updateplatform
