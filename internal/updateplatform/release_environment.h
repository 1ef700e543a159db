#pragma once

#include <string>
#include <string_view>

namespace tessel::updateplatform {

// One of the two product identities an update may carry out.
struct ReleaseEnvironment {
  // The product namespace, which is also the bundle identifier.
  std::string productNamespace;
  // The display name, also the main executable's name.
  std::string displayName;
  // The update root's folder name under Library/Application Support.
  std::string appSupportDirectoryName;
  // TesselDeployEnvironment: "production" or "test".
  std::string deployEnvironment;
  // TesselServerOrigin, as configured for the build.
  std::string serverOrigin;

  bool operator==(const ReleaseEnvironment&) const = default;
};

// The environment of `productNamespace`; none for any other namespace.
const ReleaseEnvironment* releaseEnvironmentOf(std::string_view productNamespace);

// The environment a bundle of `bundleIdentifier` is judged by: the test identity's for
// "app.tessel.test", the production one for anything else.
const ReleaseEnvironment& releaseEnvironmentFor(std::string_view bundleIdentifier);

}  // namespace tessel::updateplatform
