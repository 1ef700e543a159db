#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/deployment_metadata.h"

namespace tessel::update {

// The largest disk image a release may announce: 1 GiB.
inline constexpr std::int64_t kMaxArtifactSize = 1073741824;

// Major, minor and patch of a strict version.
using VersionParts = std::array<std::uint64_t, 3>;

// One disk image of a release, as the release manifest names it.
struct TesselReleaseArtifact {
  // The image's file name on the release server and in the staging folder.
  std::string filename;
  // The image's exact length in bytes, 1 to kMaxArtifactSize.
  std::int64_t size = 0;
  // The image's SHA-256 digest: 64 lower-case hexadecimal digits.
  std::string sha256;

  bool operator==(const TesselReleaseArtifact&) const = default;

  // The artifact that `value` describes for a build of `environment`: an object of exactly
  // filename, size and sha256, each valid. Throws TesselUpdateError(invalidManifest) otherwise.
  static TesselReleaseArtifact parse(const base::Json& value,
                                     config::TesselDeploymentMetadata::Environment environment);

  // The three parts of a strict version "N.N.N" (no sign, no leading zero, each part fitting in
  // 64 unsigned bits); none for any other text.
  static std::optional<VersionParts> versionParts(std::string_view text);

  // True when this artifact is an update for the running build: in test any image not named for
  // the running commit, in production a higher version than the running one. Throws
  // TesselUpdateError(invalidManifest) when either version cannot be read.
  bool isNewer(const config::TesselDeploymentMetadata& running) const;

  // True when a bundle whose record is `staged` belongs to this artifact and differs from the
  // running build `current`. Throws what isNewer throws.
  bool matches(const config::TesselDeploymentMetadata& staged,
               const config::TesselDeploymentMetadata& current) const;

  // The artifact as a JSON object of its three fields.
  base::Json json() const;
};

}  // namespace tessel::update
