#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>

#include "config/deployment_metadata.h"
#include "platform/tool_paths.h"
#include "update/release_artifact.h"

namespace tessel::update {

// The folder of the staging folder where the image is attached while the bundle is taken out.
inline constexpr const char* kStagingMountFolderName = "mount";

// How long each tool of the staging may run before it is killed.
struct StagingToolLimits {
  std::chrono::duration<double> verify{120};
  std::chrono::duration<double> attach{60};
  std::chrono::duration<double> signature{30};
  std::chrono::duration<double> copy{120};
  std::chrono::duration<double> detach{30};

  bool operator==(const StagingToolLimits&) const = default;
};

// Turns a downloaded, verified disk image into a checked app bundle in the private staging
// folder, with hdiutil, codesign and ditto run by TesselUpdateProcess. Blocks; tools run one at
// a time.
struct TesselReleaseStage {
  explicit TesselReleaseStage(config::TesselDeploymentMetadata metadata,
                              platform::ToolPaths tools = platform::buildToolPaths(),
                              StagingToolLimits limits = {})
      : metadata(std::move(metadata)), tools(std::move(tools)), limits(limits) {}

  // The running build's record: its display name names the bundle, its version and commit are
  // what the image must improve on.
  config::TesselDeploymentMetadata metadata;
  platform::ToolPaths tools;
  StagingToolLimits limits;

  // Verifies `image` (named as the artifact, directly in `stagingFolder`, no link on its path),
  // attaches it read-only at <stagingFolder>/mount, checks its one bundle, copies it to
  // <stagingFolder>/<display name>.app, checks the copy and detaches the image; returns the
  // copy's path. Throws the private-folder error of the staging folder or the mount point,
  // TesselUpdateError (unsafeLocation, invalidArtifact), what validateBundle passes on, the
  // tools' start errors and base::CancellationError once `stop` is requested. Every failure
  // after the attach began is thrown once a detach, which `stop` never reaches, has ended.
  // Removes nothing it wrote.
  std::filesystem::path stage(const TesselReleaseArtifact& artifact,
                              const std::filesystem::path& image,
                              const std::filesystem::path& stagingFolder,
                              std::stop_token stop = {}) const;

  // The record of the bundle at `bundle`, once its folders, Info.plist and main program are
  // what a release of `artifact` for the `running` build must hold. Throws
  // TesselUpdateError(unsafeLocation) for a bundle, Contents or MacOS folder that is not a real
  // folder reached without links, TesselUpdateError(invalidArtifact) for any other refusal,
  // config::TesselDeploymentMetadataError for invalid deployment keys, platform::PlistError,
  // and std::system_error when an entry cannot be looked at (a missing one included).
  static config::TesselDeploymentMetadata validateBundle(
      const std::filesystem::path& bundle, const config::TesselDeploymentMetadata& running,
      const TesselReleaseArtifact& artifact);

  // Returns when the bundle's signature holds strictly and deeply with the designated
  // identifier `identifier`. Throws as TesselUpdateProcess::run.
  void verifySignature(const std::filesystem::path& bundle, const std::string& identifier,
                       std::stop_token stop = {}) const;
};

// The bundle identifier a bundle of `environment` must be signed with.
std::string bundleIdentifier(config::TesselDeploymentMetadata::Environment environment);

}  // namespace tessel::update
