#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temporary_folder.h"
#include "bundle/bundle_assembler.h"
#include "config/deployment_metadata.h"
#include "config/product_identity.h"
#include "update/release_artifact.h"

namespace tessel::update::testing {

// A private staging folder, a volume folder from which images are packed, and the running test
// build (commit a…a, version 1.4.2) that the staged bundles must improve on.
class StagingFixture : public ::testing::Test {
 public:
  StagingFixture();

  // A small release bundle at <volume>/<bundleName>, or at <volume>/<display name>.app.
  bundle::BundleLayout releaseLayout(const config::DesktopProductIdentity& identity,
                                     const std::string& version, char commitLetter,
                                     const std::string& bundleName = "") const;
  // Assembles the test identity's bundle of commit `commitLetter` in the volume; returns its path.
  std::filesystem::path addTestBundle(char commitLetter);
  // Packs the volume into <staging>/<artifact's file name>; returns the image's path.
  std::filesystem::path packImage(const TesselReleaseArtifact& artifact) const;
  // Whether the mount point is absent, or empty and without the attached image's mark.
  bool mountPointDetached() const;

  // An artifact named `filename` (its size and digest are not looked at by the staging).
  static TesselReleaseArtifact artifactNamed(const std::string& filename);
  // The test image name of commit `commitLetter`: Tessel-Test-<7 letters>-arm64.dmg.
  static TesselReleaseArtifact testArtifact(char commitLetter);
  // The running build's record of `layout`.
  static config::TesselDeploymentMetadata metadataOf(const bundle::BundleLayout& layout);

  tessel::testing::TemporaryFolder temp;
  std::filesystem::path staging;
  std::filesystem::path volume;
  std::filesystem::path programs;
  config::TesselDeploymentMetadata running;
};

}  // namespace tessel::update::testing
