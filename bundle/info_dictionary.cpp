/*
 * Turns a bundle layout into the key-value content of its Info.plist. The identity, version and
 * commit are checked before any entry is built, so a bad layout ends in std::invalid_argument and
 * never in a partial dictionary.
 */
#include "bundle/info_dictionary.h"

#include <regex>
#include <stdexcept>
#include <string>

namespace tessel::bundle {
namespace {

// Compares the whole identity, so one that differs from both known identities in a single compared
// field is refused.
std::string deployEnvironment(const config::DesktopProductIdentity& identity) {
  if (identity == config::DesktopProductIdentity::production()) return "production";
  if (identity == config::DesktopProductIdentity::test()) return "test";
  throw std::invalid_argument("a bundle is built only for the production or the test identity");
}

// The version "1.4.2" passes, while "1.4" and "1.4.2-beta" are refused; a commit of 40 zeros is
// well formed and passes.
void checkVersionAndCommit(const BundleLayout& layout) {
  static const std::regex kVersion("^[0-9]+\\.[0-9]+\\.[0-9]+$");
  static const std::regex kCommit("^[0-9a-f]{40}$");
  if (!std::regex_match(layout.version, kVersion)) {
    throw std::invalid_argument("bundle version must be three dot-separated numbers: " +
                                layout.version);
  }
  if (!std::regex_match(layout.sourceCommit, kCommit)) {
    throw std::invalid_argument("source commit must be 40 lower-case hexadecimal digits: " +
                                layout.sourceCommit);
  }
}

}  // namespace

base::Json infoDictionary(const BundleLayout& layout) {
  std::string environment = deployEnvironment(layout.identity);
  checkVersionAndCommit(layout);
  // CFBundleExecutable has to equal the file name under Contents/MacOS, so both follow the display
  // name. LSUIElement makes the app run without a Dock icon.
  return {
      {"CFBundleDevelopmentRegion", "en"},
      {"CFBundleDisplayName", layout.identity.displayName},
      {"CFBundleExecutable", layout.identity.displayName},
      {"CFBundleIdentifier", layout.identity.productNamespace},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", layout.identity.displayName},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", layout.version},
      {"CFBundleVersion", layout.version},
      {"KestrelReleaseVersion", layout.version},
      {"KestrelRuntimeVersion", layout.version},
      {"LSUIElement", true},
      {"TesselDeployEnvironment", environment},
      {"TesselServerOrigin", layout.serverOrigin},
      {"TesselSourceCommit", layout.sourceCommit},
  };
}

}  // namespace tessel::bundle
