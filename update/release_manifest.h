#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "config/deployment_metadata.h"
#include "update/release_artifact.h"

namespace tessel::update {

// The most bytes a release manifest may have.
inline constexpr std::size_t kMaxManifestBytes = 4096;

// The release server's release-artifact.json: the current image and an optional rollback image.
struct TesselReleaseManifest {
  TesselReleaseArtifact current;
  std::optional<TesselReleaseArtifact> rollback;

  bool operator==(const TesselReleaseManifest&) const = default;

  // The manifest in `bytes` for the running build `running`. Throws base::JsonError for bytes that
  // are not JSON, TesselUpdateError(environmentMismatch) for a document of the other environment
  // and TesselUpdateError(invalidManifest) for anything else it refuses.
  static TesselReleaseManifest parse(std::string_view bytes,
                                     const config::TesselDeploymentMetadata& running);
};

}  // namespace tessel::update
