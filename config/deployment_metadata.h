#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/url.h"
#include "config/tessel_localization.h"

namespace tessel::config {

// The deployment record of a build, read from its bundle's Info dictionary and validated so
// that a production build can never talk to the test origin or carry a malformed version.
struct TesselDeploymentMetadata {
  // The environment a build was made for.
  enum class Environment { production, test };

  // Why a record was refused; the first failing check decides.
  enum class Error {
    identityMismatch,
    invalidSourceCommit,
    invalidVersion,
    missingValue,
    originMismatch,
  };

  Environment environment = Environment::production;
  // CFBundleDisplayName.
  std::string displayName;
  // TesselSourceCommit: 40 lower-case hexadecimal digits.
  std::string sourceCommit;
  // TesselServerOrigin: the environment's origin.
  base::Url serverOrigin;
  // CFBundleShortVersionString: three dot-separated decimal numbers.
  std::string productVersion;

  bool operator==(const TesselDeploymentMetadata&) const = default;

  // The record of `infoDictionary` (an empty object when the bundle has none); throws
  // TesselDeploymentMetadataError carrying the first failing check's case. Writes and logs
  // nothing.
  static TesselDeploymentMetadata parse(const base::Json& infoDictionary);

  // <origin>/docs.html?lang=<language code>#<section>: the connection guide page.
  base::Url connectionGuideURL(std::string_view section, TesselLanguage language) const;
};

// "production" or "test".
std::string_view rawValue(TesselDeploymentMetadata::Environment environment);

// The case's name, such as "missingValue".
std::string_view errorName(TesselDeploymentMetadata::Error error);

// The origin that a build of `environment` must carry, fixed when the build is configured.
std::string_view expectedServerOrigin(TesselDeploymentMetadata::Environment environment);

// The exception that carries a TesselDeploymentMetadata::Error case.
struct TesselDeploymentMetadataError : std::exception {
  explicit TesselDeploymentMetadataError(TesselDeploymentMetadata::Error error) : error(error) {}

  // The case's name.
  const char* what() const noexcept override { return errorName(error).data(); }

  TesselDeploymentMetadata::Error error;
};

}  // namespace tessel::config
