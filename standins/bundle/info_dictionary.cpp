/*
 * Builds the Info dictionary of the bundle from a spec. The identity is first turned into an
 * environment name, then version and commit are checked, and only then are the entries put
 * together, so a rejected spec yields no dictionary.
 */
#include "standins/bundle/info_dictionary.h"

#include <regex>
#include <stdexcept>
#include <string>

namespace tessel::standins {
namespace {

// An identity equal to neither known one throws instead of falling back to a default environment.
std::string deployEnvironment(const config::DesktopProductIdentity& identity) {
  if (identity == config::DesktopProductIdentity::production()) return "production";
  if (identity == config::DesktopProductIdentity::test()) return "test";
  throw std::invalid_argument("a bundle is built only for the production or the test identity");
}

// Both patterns must match the whole text: "1.20.3" passes, while "1.2" and "1.2.3-beta" throw, as
// does an abbreviated commit or one with an upper-case "A". The static patterns are compiled once,
// on the first call.
void checkVersionAndCommit(const BundleSpec& spec) {
  static const std::regex kVersion("^[0-9]+\\.[0-9]+\\.[0-9]+$");
  static const std::regex kCommit("^[0-9a-f]{40}$");
  if (!std::regex_match(spec.version, kVersion)) {
    throw std::invalid_argument("bundle version must be three dot-separated numbers: " +
                                spec.version);
  }
  if (!std::regex_match(spec.sourceCommit, kCommit)) {
    throw std::invalid_argument("source commit must be 40 lower-case hexadecimal digits: " +
                                spec.sourceCommit);
  }
}

}  // namespace

base::Json infoDictionary(const BundleSpec& spec) {
  std::string environment = deployEnvironment(spec.identity);
  checkVersionAndCommit(spec);
  // LSUIElement makes macOS run the app without a Dock icon.
  return {
      {"CFBundleDevelopmentRegion", "en"},
      {"CFBundleDisplayName", spec.identity.displayName},
      {"CFBundleExecutable", std::string(kMainExecutableName)},
      {"CFBundleIdentifier", spec.identity.productNamespace},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", spec.identity.displayName},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", spec.version},
      {"CFBundleVersion", spec.version},
      {"KestrelReleaseVersion", spec.version},
      {"KestrelRuntimeVersion", spec.version},
      {"LSUIElement", true},
      {"TesselDeployEnvironment", environment},
      {"TesselServerOrigin", spec.serverOrigin},
      {"TesselSourceCommit", spec.sourceCommit},
  };
}

}  // namespace tessel::standins
