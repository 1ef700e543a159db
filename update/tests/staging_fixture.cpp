/*
 * Lays out release bundles in a volume folder, packs that folder into an image in the staging
 * folder, and checks that nothing stays mounted there afterwards. The folders lie under one
 * temporary folder, so tests do not share files. A test adds its bundles before it packs, because
 * the image takes the volume as it stands at that moment.
 */
#include "update/tests/staging_fixture.h"

#include "base/testing/file_checks.h"
#include "bundle/info_dictionary.h"
#include "platform/read_only_volume.h"
#include "standins/platform-tools/disk_image.h"
#include "standins/testing/release_bundle.h"
#include "update/release_stage.h"

namespace tessel::update::testing {

namespace fs = std::filesystem;

// The paths are built from temp, so temp must stay declared ahead of them in the class.
StagingFixture::StagingFixture()
    : staging(temp.path() / "staging"),
      volume(temp.path() / "volume"),
      programs(temp.path() / "programs") {
  fs::create_directory(staging);
  fs::permissions(staging, fs::perms(0700));
  fs::create_directory(volume);
  // This takes the metadata from the layout alone; assembleBundle is not called here, so the
  // volume starts empty.
  running = metadataOf(releaseLayout(config::DesktopProductIdentity::test(), "1.4.2", 'a'));
}

bundle::BundleLayout StagingFixture::releaseLayout(const config::DesktopProductIdentity& identity,
                                                   const std::string& version, char commitLetter,
                                                   const std::string& bundleName) const {
  std::string name = bundleName.empty() ? identity.displayName + ".app" : bundleName;
  return standins::testing::releaseBundleLayout(volume / name, identity, version,
                                                std::string(40, commitLetter), programs);
}

fs::path StagingFixture::addTestBundle(char commitLetter) {
  auto layout = releaseLayout(config::DesktopProductIdentity::test(), "1.4.2", commitLetter);
  bundle::assembleBundle(layout);
  return layout.destination;
}

fs::path StagingFixture::packImage(const TesselReleaseArtifact& artifact) const {
  fs::path image = staging / artifact.filename;
  standins::packDiskImage(volume, image);
  return image;
}

bool StagingFixture::mountPointDetached() const {
  fs::path mountPoint = staging / kStagingMountFolderName;
  // Without this return, a folder that was never made would be listed and queried for a mark.
  if (!fs::exists(mountPoint)) return true;
  return tessel::testing::entriesOf(mountPoint).empty() &&
         !platform::attachedDiskImage(mountPoint).has_value();
}

TesselReleaseArtifact StagingFixture::artifactNamed(const std::string& filename) {
  return TesselReleaseArtifact{.filename = filename, .size = 1, .sha256 = std::string(64, '0')};
}

TesselReleaseArtifact StagingFixture::testArtifact(char commitLetter) {
  // The letter 'b' gives Tessel-Test-bbbbbbb-arm64.dmg.
  return artifactNamed("Tessel-Test-" + std::string(7, commitLetter) + "-arm64.dmg");
}

config::TesselDeploymentMetadata StagingFixture::metadataOf(const bundle::BundleLayout& layout) {
  return config::TesselDeploymentMetadata::parse(bundle::infoDictionary(layout));
}

}  // namespace tessel::update::testing
