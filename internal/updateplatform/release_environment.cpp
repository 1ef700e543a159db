/*
 * Builds the production and test identities from the configuration and finds one by namespace. The
 * two lookups differ for an unknown name: releaseEnvironmentOf returns null so that callers can
 * refuse it, while releaseEnvironmentFor falls back to production.
 */
#include "internal/updateplatform/release_environment.h"

#include <array>

#include "config/deployment_metadata.h"
#include "config/product_identity.h"

namespace tessel::updateplatform {
namespace {

using Environment = config::TesselDeploymentMetadata::Environment;

ReleaseEnvironment environmentOf(const config::DesktopProductIdentity& identity, Environment environment) {
  return {identity.productNamespace, identity.displayName, identity.appSupportDirectoryName,
          std::string(config::rawValue(environment)), std::string(config::expectedServerOrigin(environment))};
}

// Production first, then test.
const std::array<ReleaseEnvironment, 2>& releaseEnvironments() {
  // Built once on first use and kept until the program ends, so the pointers and references handed
  // out stay valid.
  static const std::array<ReleaseEnvironment, 2> environments{
      environmentOf(config::DesktopProductIdentity::production(), Environment::production),
      environmentOf(config::DesktopProductIdentity::test(), Environment::test),
  };
  return environments;
}

}  // namespace

const ReleaseEnvironment* releaseEnvironmentOf(std::string_view productNamespace) {
  for (const auto& environment : releaseEnvironments()) {
    if (environment.productNamespace == productNamespace) return &environment;
  }
  return nullptr;
}

const ReleaseEnvironment& releaseEnvironmentFor(std::string_view bundleIdentifier) {
  const auto& environments = releaseEnvironments();
  // Index 1 relies on the order in releaseEnvironments; swapping the entries would make test the
  // fallback.
  return bundleIdentifier == environments[1].productNamespace ? environments[1] : environments[0];
}

}  // namespace tessel::updateplatform
