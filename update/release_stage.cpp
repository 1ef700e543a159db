/*
 * Turns a downloaded disk image into a checked app bundle in the staging folder. The image is
 * verified, attached read-only at a private mount folder, its single bundle checked and copied
 * out, the copy checked again, and the image detached. The external tools run with a time limit
 * each and, apart from the clean-up detach, under the caller's stop token. A failure once
 * attaching has begun leads through a detach attempt before the original error goes on to the
 * caller.
 */
#include "update/release_stage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/paths.h"
#include "config/private_files.h"
#include "config/product_identity.h"
#include "platform/errno_error.h"
#include "platform/info_plist.h"
#include "update/update_error.h"
#include "update/update_process.h"

namespace tessel::update {

namespace {

namespace fs = std::filesystem;
using Kind = TesselUpdateError::Kind;

[[noreturn]] void refuse(Kind kind) { throw TesselUpdateError(kind); }

// lstat describes a link itself, not its target, so a link fails the callers' tests for a real
// folder or regular file.
struct stat entryStatus(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) platform::throwErrno("lstat", path);
  return status;
}

bool reachedWithoutLinks(const fs::path& path) {
  return config::TesselPrivateFiles::pathWithoutLinks(path).has_value();
}

void requireImageInStagingFolder(const TesselReleaseArtifact& artifact, const fs::path& image,
                                 const fs::path& stagingFolder) {
  // The image must lie directly in the staging folder, not deeper, under exactly the artifact's
  // name. The link test takes the path as it was given, not its standardised form.
  fs::path standardImage = base::standardisedPath(image);
  if (standardImage.parent_path() != base::standardisedPath(stagingFolder) ||
      standardImage.filename() != artifact.filename || !reachedWithoutLinks(image)) {
    refuse(Kind::unsafeLocation);
  }
}

void requireRealFolder(const fs::path& folder) {
  if (!S_ISDIR(entryStatus(folder).st_mode) || !reachedWithoutLinks(folder)) {
    refuse(Kind::unsafeLocation);
  }
}

void requireText(const base::Json& info, std::string_view key, const std::string& expected) {
  // A missing member also compares unequal, so it is refused like a wrong text.
  if (base::stringMember(info, key) != expected) refuse(Kind::invalidArtifact);
}

void requireStrictVersion(const base::Json& info, std::string_view key) {
  auto text = base::stringMember(info, key);
  if (!text || !TesselReleaseArtifact::versionParts(*text)) refuse(Kind::invalidArtifact);
}

void requireUserExecutable(const fs::path& program) {
  // A link is no regular file here, even when it leads to a program that could be run.
  if (!S_ISREG(entryStatus(program).st_mode) || ::access(program.c_str(), X_OK) != 0) {
    refuse(Kind::invalidArtifact);
  }
}

// The one entry of the attached volume named like an app bundle; it must be named for the
// running build.
fs::path bundleOnVolume(const fs::path& mountPoint, const std::string& displayName) {
  // All candidates are collected before judging, so a second app bundle is refused whatever order
  // the directory is listed in. Entries without the .app extension are ignored.
  std::vector<fs::path> bundles;
  for (const auto& entry : fs::directory_iterator(mountPoint)) {
    if (entry.path().extension() == ".app") bundles.push_back(entry.path());
  }
  if (bundles.size() != 1 || bundles.front().filename() != displayName + ".app") {
    refuse(Kind::invalidArtifact);
  }
  return bundles.front();
}

void requireNothingAt(const fs::path& destination) {
  struct stat status {};
  // lstat also finds a link whose target is gone, so that counts as occupied as well.
  if (::lstat(destination.c_str(), &status) == 0) refuse(Kind::unsafeLocation);
  // Only "no such entry" proves the place free; any other error, such as a denied access, is
  // passed on.
  if (errno != ENOENT) platform::throwErrno("lstat", destination);
}

void detach(const TesselReleaseStage& stage, const fs::path& mountPoint, std::stop_token stop) {
  TesselUpdateProcess::run(stage.tools.hdiutil, {"detach", mountPoint.string()},
                           stage.limits.detach, std::move(stop));
}

// The clean-up detach of a failure: its own stop source, which the staging's stop never reaches,
// so a cancelled staging still leaves the image detached. Its own failure is not reported.
void detachRegardless(const TesselReleaseStage& stage, const fs::path& mountPoint) noexcept {
  std::stop_source ownStop;
  try {
    detach(stage, mountPoint, ownStop.get_token());
  } catch (...) {
  }
}

// Everything between the attach and the detach: the bundle on the volume checked, copied out,
// and the copy checked the same way.
fs::path copyCheckedBundle(const TesselReleaseStage& stage, const TesselReleaseArtifact& artifact,
                           const fs::path& mountPoint, const fs::path& stagingFolder,
                           std::stop_token stop) {
  std::string bundleName = stage.metadata.displayName + ".app";
  fs::path source = bundleOnVolume(mountPoint, stage.metadata.displayName);
  // The returned record has passed the artifact's match, so its environment equals the running
  // build's and selects the identifier the signature must carry.
  auto staged = TesselReleaseStage::validateBundle(source, stage.metadata, artifact);
  std::string identifier = bundleIdentifier(staged.environment);
  // Done before the copy, so a bundle with a wrong signature never reaches the staging folder.
  stage.verifySignature(source, identifier, stop);

  fs::path destination = stagingFolder / bundleName;
  // ditto merges into a folder that already exists, so leftovers there could end up mixed into the
  // copy.
  requireNothingAt(destination);
  TesselUpdateProcess::run(stage.tools.ditto, {source.string(), destination.string()},
                           stage.limits.copy, stop);
  // The copy is what remains after the detach, so it has to pass the same checks itself; the
  // earlier ones speak only for the volume.
  TesselReleaseStage::validateBundle(destination, stage.metadata, artifact);
  stage.verifySignature(destination, identifier, stop);
  return destination;
}

}  // namespace

// The product namespace serves as the bundle identifier, so test and production builds are told
// apart by their signatures too.
std::string bundleIdentifier(config::TesselDeploymentMetadata::Environment environment) {
  return environment == config::TesselDeploymentMetadata::Environment::test
             ? config::DesktopProductIdentity::test().productNamespace
             : config::DesktopProductIdentity::production().productNamespace;
}

fs::path TesselReleaseStage::stage(const TesselReleaseArtifact& artifact, const fs::path& image,
                                   const fs::path& stagingFolder, std::stop_token stop) const {
  config::TesselPrivateFiles::checkPrivateDirectory(stagingFolder);
  requireImageInStagingFolder(artifact, image, stagingFolder);
  fs::path folder = base::standardisedPath(stagingFolder);
  fs::path imagePath = base::standardisedPath(image);
  // Runs before the attach, so an image that fails hdiutil's own checksum test is never mounted.
  TesselUpdateProcess::run(tools.hdiutil, {"verify", imagePath.string()}, limits.verify, stop);

  fs::path mountPoint = folder / kStagingMountFolderName;
  // Stays outside the try block: nothing is attached yet, so a failure here needs no detach.
  config::TesselPrivateFiles::createPrivateDirectory(mountPoint);
  fs::path destination;
  try {
    TesselUpdateProcess::run(
        tools.hdiutil,
        {"attach", "-readonly", "-nobrowse", "-mountpoint", mountPoint.string(), imagePath.string()},
        limits.attach, stop);
    destination = copyCheckedBundle(*this, artifact, mountPoint, folder, stop);
  } catch (...) {
    // Also reached when the attach itself throws, since a command that was stopped or timed out
    // may already have mounted the image. Without a mount this detach simply fails unnoticed.
    detachRegardless(*this, mountPoint);
    throw;
  }
  // The staging fails if this detach fails, even though the copy is complete. The second attempt
  // does not depend on the caller's stop, so a cancellation during the first one cannot prevent
  // it.
  try {
    detach(*this, mountPoint, stop);
  } catch (...) {
    detachRegardless(*this, mountPoint);
    throw;
  }
  return destination;
}

config::TesselDeploymentMetadata TesselReleaseStage::validateBundle(
    const fs::path& bundle, const config::TesselDeploymentMetadata& running,
    const TesselReleaseArtifact& artifact) {
  fs::path contents = bundle / "Contents";
  // Checked from the outside in, before anything inside is read. A link at one of these levels
  // could lead the later checks to files outside the bundle.
  for (const fs::path& folder : {bundle, contents, contents / "MacOS"}) requireRealFolder(folder);

  fs::path infoPlist = contents / "Info.plist";
  if (!S_ISREG(entryStatus(infoPlist).st_mode)) refuse(Kind::invalidArtifact);
  base::Json info = platform::readInfoPlist(infoPlist);
  if (!info.is_object()) refuse(Kind::invalidArtifact);

  auto staged = config::TesselDeploymentMetadata::parse(info);
  // Ties the bundle to the announced image and to the running build. The comparisons below then
  // use the staged record, so they prove that the property list agrees with itself.
  if (!artifact.matches(staged, running)) refuse(Kind::invalidArtifact);
  // The executable's name must equal the display name, because the program test below builds its
  // path from that name.
  requireText(info, "CFBundleExecutable", staged.displayName);
  requireText(info, "CFBundleVersion", staged.productVersion);
  requireStrictVersion(info, "KestrelRuntimeVersion");
  requireUserExecutable(contents / "MacOS" / staged.displayName);
  return staged;
}

void TesselReleaseStage::verifySignature(const fs::path& bundle, const std::string& identifier,
                                         std::stop_token stop) const {
  // With a leading equals sign codesign takes the text after -R as the requirement itself, not as
  // the path of a requirement file. The inner quotes belong to the requirement language. The
  // signature must therefore be intact and also name this identifier.
  std::string requirement = "-R=identifier \"" + identifier + "\"";
  TesselUpdateProcess::run(tools.codesign,
                           {"--verify", "--deep", "--strict", requirement, bundle.string()},
                           limits.signature, std::move(stop));
}

}  // namespace tessel::update
