/*
 * Reads the deployment details from a bundle's Info dictionary and accepts them only when they
 * agree with the values built into the program. parse() settles the environment first, because the
 * expected identity and server origin both depend on it, then checks identity, commit, origin and
 * version in that order. The first failed check throws through refuse(), so a value returned by
 * parse() has passed them all, and connectionGuideURL() builds on its origin.
 */
#include "config/deployment_metadata.h"

#include <optional>

#include "config/product_identity.h"
#include "tessel_build_config.h"

namespace tessel::config {
namespace {

using Environment = TesselDeploymentMetadata::Environment;
using Error = TesselDeploymentMetadata::Error;

// Marked noreturn because callers go on to dereference the optional they have just tested.
[[noreturn]] void refuse(Error error) { throw TesselDeploymentMetadataError(error); }

std::string required(const base::Json& dictionary, std::string_view key) {
  auto value = base::stringMember(dictionary, key);
  if (!value) refuse(Error::missingValue);
  return *value;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isSourceCommit(std::string_view text) {
  // Takes a full hash of forty lower-case hexadecimal digits; an abbreviated or upper-case one is
  // refused.
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!isAsciiDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

// Three runs of ASCII digits joined by dots, and nothing else (no trailing line feed).
bool isProductVersion(std::string_view text) {
  int numbers = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    if (i == start) return false;
    ++numbers;
    if (i == text.size()) return numbers == 3;
    if (text[i] != '.' || numbers == 3) return false;
    ++i;
  }
}

}  // namespace

std::string_view rawValue(Environment environment) {
  return environment == Environment::production ? "production" : "test";
}

std::string_view errorName(Error error) {
  switch (error) {
    case Error::identityMismatch:
      return "identityMismatch";
    case Error::invalidSourceCommit:
      return "invalidSourceCommit";
    case Error::invalidVersion:
      return "invalidVersion";
    case Error::missingValue:
      return "missingValue";
    case Error::originMismatch:
      return "originMismatch";
  }
  // Reached only by a value outside the listed enumerators; without a default label, compilers can
  // warn when a new one is left out.
  return "missingValue";
}

std::string_view expectedServerOrigin(Environment environment) {
  return environment == Environment::production ? TESSEL_PRODUCTION_SERVER_ORIGIN
                                                : TESSEL_TEST_SERVER_ORIGIN;
}

TesselDeploymentMetadata TesselDeploymentMetadata::parse(const base::Json& infoDictionary) {
  auto environmentText = base::stringMember(infoDictionary, "TesselDeployEnvironment");
  std::optional<Environment> environment;
  // An absent text compares unequal to both names, so a missing and an unknown environment end in
  // the same missingValue.
  if (environmentText == "production") environment = Environment::production;
  if (environmentText == "test") environment = Environment::test;
  if (!environment) refuse(Error::missingValue);

  std::string bundleIdentifier = required(infoDictionary, "CFBundleIdentifier");
  std::string displayName = required(infoDictionary, "CFBundleDisplayName");
  std::string sourceCommit = required(infoDictionary, "TesselSourceCommit");
  std::optional<base::Url> origin = base::parseUrl(required(infoDictionary, "TesselServerOrigin"));
  if (!origin) refuse(Error::missingValue);

  DesktopProductIdentity identity = *environment == Environment::production
                                        ? DesktopProductIdentity::production()
                                        : DesktopProductIdentity::test();
  if (bundleIdentifier != identity.productNamespace || displayName != identity.displayName) {
    refuse(Error::identityMismatch);
  }
  if (!isSourceCommit(sourceCommit)) refuse(Error::invalidSourceCommit);
  if (origin->text != expectedServerOrigin(*environment)) refuse(Error::originMismatch);

  auto productVersion = base::stringMember(infoDictionary, "CFBundleShortVersionString");
  if (!productVersion || !isProductVersion(*productVersion)) refuse(Error::invalidVersion);

  // The values are matched to fields by position, so their order here must follow the order of the
  // struct's fields.
  return {*environment, displayName, sourceCommit, *origin, *productVersion};
}

base::Url TesselDeploymentMetadata::connectionGuideURL(std::string_view section,
                                                       TesselLanguage language) const {
  return base::composeUrl(serverOrigin.text, "docs.html",
                          {{"lang", std::string(rawValue(language))}}, std::string(section));
}

}  // namespace tessel::config
