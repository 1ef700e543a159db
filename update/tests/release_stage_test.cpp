/*
 * Runs disk images through TesselReleaseStage::stage and checks the staged copy, the error kind on
 * refusal, and what is left in the staging folder. A test lays out bundles on the fixture's
 * volume, packs the image and then stages it, so the bundles must be in place before packing. The
 * refusal table follows the same path for a list of small faults; a case may also replace the
 * running metadata, so the stager is built after that step. Other tests cover escaping archive
 * members, misplaced images and a destination that already exists.
 */
#include "update/release_stage.h"

#include <archive.h>
#include <archive_entry.h>

#include <functional>

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "bundle/bundle_signing.h"
#include "platform/info_plist.h"
#include "platform/plist_writer.h"
#include "update/tests/fake_tool.h"
#include "update/tests/staging_fixture.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using Kind = TesselUpdateError::Kind;
using testing::StagingFixture;
using Identity = config::DesktopProductIdentity;

// Gives nullopt when nothing was thrown, so comparing the result with a Kind fails on an
// unexpected success. Other exception types pass through to gtest.
std::optional<Kind> stagingFailure(const std::function<void()>& stage) {
  try {
    stage();
  } catch (const TesselUpdateError& error) {
    return error.kind();
  }
  return std::nullopt;
}

// Rewrites the bundle's Info.plist through `edit` and seals the bundle again, so that only the
// edited keys, never the signature, can be at fault.
void editInfo(const fs::path& bundle, const std::function<void(base::Json&)>& edit) {
  fs::path plist = bundle / "Contents" / "Info.plist";
  base::Json info = platform::readInfoPlist(plist);
  edit(info);
  tessel::testing::writeFile(plist, platform::writePlistXml(info), 0644);
  // Sealing comes last because rewriting the plist breaks the old signature. The identifier is
  // read from the edited data, so an edit has to leave CFBundleIdentifier a string.
  bundle::sealBundle(bundle, info["CFBundleIdentifier"].get<std::string>());
}

// An image of one gzip'd tar entry named `member`.
void writeImageWithMember(const fs::path& image, const std::string& member) {
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  ASSERT_EQ(archive_write_open_filename(writer, image.c_str()), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  std::string content = "escaped\n";
  archive_entry_set_pathname(entry, member.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  // The tar header, which holds the size, is written ahead of the data, so the size has to be set
  // before archive_write_header.
  archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
  archive_write_header(writer, entry);
  archive_write_data(writer, content.data(), content.size());
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
}

class ReleaseStageTest : public StagingFixture {
 protected:
  // Takes `running` as it stands once the base fixture is constructed. A test that replaces
  // `running` afterwards builds its own stager.
  TesselReleaseStage stager{running};
};

TEST_F(ReleaseStageTest, AGoodImageGivesTheCheckedCopyAndLeavesTheImageDetached) {
  addTestBundle('b');
  auto artifact = testArtifact('b');
  fs::path image = packImage(artifact);

  fs::path staged = stager.stage(artifact, image, staging);

  EXPECT_EQ(staged, staging / "Tessel Test.app");
  auto record = TesselReleaseStage::validateBundle(staged, running, artifact);
  EXPECT_EQ(record.sourceCommit, std::string(40, 'b'));
  EXPECT_NO_THROW(stager.verifySignature(staged, "app.tessel.test"));
  EXPECT_TRUE(mountPointDetached());
  // The mount folder stays behind after the detach, open to its owner alone. The mask drops the
  // file type and keeps the permission and special bits.
  EXPECT_EQ(tessel::testing::modeOf(staging / kStagingMountFolderName) & 07777, 0700u);
  EXPECT_TRUE(fs::exists(image));
}

TEST_F(ReleaseStageTest, TheSignatureCheckDemandsTheEnvironmentsIdentifier) {
  fs::path bundle = addTestBundle('b');
  EXPECT_NO_THROW(stager.verifySignature(bundle, bundleIdentifier(running.environment)));
  // The bundle and its seal are unchanged; the demanded identifier differs. app.tessel is a prefix
  // of app.tessel.test, so a prefix comparison would wrongly pass.
  EXPECT_EQ(stagingFailure([&] { stager.verifySignature(bundle, "app.tessel"); }),
            Kind::invalidArtifact);
}

// The length stays the same, so a size check would not notice the change. The file must not be
// empty.
void flipFirstByte(const fs::path& file) {
  std::string content = tessel::testing::readFile(file);
  content[0] ^= 1;
  tessel::testing::writeFile(file, content, 0644);
}

// Each case lays out the volume (and may change the running build) and names the artifact; the
// staging must fail with `expected`, with the image detached and nothing copied out.
struct RefusedImage {
  std::string name;
  std::function<TesselReleaseArtifact(StagingFixture&)> prepare;
  Kind expected;
};

void PrintTo(const RefusedImage& refused, std::ostream* out) { *out << refused.name; }

class RefusedImageTest : public StagingFixture, public ::testing::WithParamInterface<RefusedImage> {};

TEST_P(RefusedImageTest, FailsWithTheImageDetached) {
  // `prepare` has to run first: it fills the volume that is packed next and may replace `running`,
  // which the stager and the last check below read.
  auto artifact = GetParam().prepare(*this);
  fs::path image = packImage(artifact);
  TesselReleaseStage stager{running};

  EXPECT_EQ(stagingFailure([&] { stager.stage(artifact, image, staging); }), GetParam().expected);
  EXPECT_TRUE(mountPointDetached());
  EXPECT_FALSE(fs::exists(staging / (running.displayName + ".app")));
}

// The artifact is the one for an untouched 'b' bundle, so the edit is the fault under test and not
// a wrong name or commit.
TesselReleaseArtifact testBundleEditedBy(StagingFixture& f,
                                         const std::function<void(const fs::path&)>& edit) {
  edit(f.addTestBundle('b'));
  return StagingFixture::testArtifact('b');
}

TesselReleaseArtifact productionBundle(StagingFixture& f, const std::string& version,
                                       const std::string& imageName) {
  // This layout supplies the metadata of a running 1.4.2 build and is not assembled; the next line
  // assembles the offered bundle. Version and image name are separate parameters so that they can
  // disagree.
  f.running = StagingFixture::metadataOf(f.releaseLayout(Identity::production(), "1.4.2", 'a'));
  bundle::assembleBundle(f.releaseLayout(Identity::production(), version, 'b'));
  return StagingFixture::artifactNamed(imageName);
}

void moveAsideBehindLink(const fs::path& entry) {
  fs::path aside = entry.parent_path() / (entry.filename().string() + "-real");
  fs::rename(entry, aside);
  // The link target is a bare name such as MacOS-real, relative to the link's own folder, so it
  // still resolves when the bundle is copied elsewhere.
  fs::create_symlink(aside.filename(), entry);
}

INSTANTIATE_TEST_SUITE_P(
    Staging, RefusedImageTest,
    ::testing::Values(
        RefusedImage{"TwoBundles",
                     [](StagingFixture& f) {
                       return testBundleEditedBy(f, [&](const fs::path& bundle) {
                         fs::copy(bundle, f.volume / "Other.app",
                                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                       });
                     },
                     Kind::invalidArtifact},
        RefusedImage{"NoBundle",
                     [](StagingFixture& f) {
                       tessel::testing::writeFile(f.volume / "Tessel Test.txt", "no bundle\n");
                       return StagingFixture::testArtifact('b');
                     },
                     Kind::invalidArtifact},
        RefusedImage{"BundleNamedOtherwise",
                     [](StagingFixture& f) {
                       bundle::assembleBundle(
                           f.releaseLayout(Identity::test(), "1.4.2", 'b', "Tessel Beta.app"));
                       return StagingFixture::testArtifact('b');
                     },
                     Kind::invalidArtifact},
        RefusedImage{"MacOSFolderIsALink",
                     [](StagingFixture& f) {
                       // The bundle is not sealed again, yet the expected kind is unsafeLocation
                       // and not the invalidArtifact of a broken signature, so the link has to be
                       // noticed first.
                       return testBundleEditedBy(f, [](const fs::path& bundle) {
                         moveAsideBehindLink(bundle / "Contents" / "MacOS");
                       });
                     },
                     Kind::unsafeLocation},
        RefusedImage{"InfoPlistIsALink",
                     [](StagingFixture& f) {
                       return testBundleEditedBy(f, [](const fs::path& bundle) {
                         moveAsideBehindLink(bundle / "Contents" / "Info.plist");
                         // Sealed again after the move, so that the link and not a stale signature
                         // causes the refusal.
                         bundle::sealBundle(bundle, "app.tessel.test");
                       });
                     },
                     Kind::invalidArtifact},
        RefusedImage{"BundleVersionDiffersFromShortVersion",
                     [](StagingFixture& f) {
                       return testBundleEditedBy(f, [](const fs::path& bundle) {
                         editInfo(bundle, [](base::Json& info) { info["CFBundleVersion"] = "1.4.3"; });
                       });
                     },
                     Kind::invalidArtifact},
        RefusedImage{"RuntimeVersionMissing",
                     [](StagingFixture& f) {
                       return testBundleEditedBy(f, [](const fs::path& bundle) {
                         editInfo(bundle, [](base::Json& info) { info.erase("KestrelRuntimeVersion"); });
                       });
                     },
                     Kind::invalidArtifact},
        RefusedImage{"RuntimeVersionNotStrict",
                     [](StagingFixture& f) {
                       return testBundleEditedBy(f, [](const fs::path& bundle) {
                         editInfo(bundle, [](base::Json& info) { info["KestrelRuntimeVersion"] = "1.2"; });
                       });
                     },
                     Kind::invalidArtifact},
        RefusedImage{"ProductionImageNotHigher",
                     [](StagingFixture& f) {
                       // Name and bundle agree on 1.4.2, but so does the running build, and equal
                       // is not higher.
                       return productionBundle(f, "1.4.2", "Tessel-1.4.2-arm64.dmg");
                     },
                     Kind::invalidArtifact},
        RefusedImage{"ProductionImageNotItsNamesVersion",
                     [](StagingFixture& f) {
                       // Both versions are above the running 1.4.2, so the disagreement between
                       // bundle and name decides.
                       return productionBundle(f, "1.5.0", "Tessel-1.6.0-arm64.dmg");
                     },
                     Kind::invalidArtifact},
        RefusedImage{"OneChangedByteBreaksTheSignature",
                     [](StagingFixture& f) {
                       return testBundleEditedBy(f, [](const fs::path& bundle) {
                         flipFirstByte(bundle / "Contents" / "Resources" / "en.lproj" /
                                       "Localizable.strings");
                       });
                     },
                     Kind::invalidArtifact}),
    [](const ::testing::TestParamInfo<RefusedImage>& info) { return info.param.name; });

TEST_F(ReleaseStageTest, AProductionImageOfAHigherVersionIsStaged) {
  // As numbers, 1.10.0 is above the running 1.4.2; as text it would sort below it and be refused.
  auto artifact = productionBundle(*this, "1.10.0", "Tessel-1.10.0-arm64.dmg");
  fs::path image = packImage(artifact);
  TesselReleaseStage productionStager{running};

  fs::path staged = productionStager.stage(artifact, image, staging);
  EXPECT_EQ(staged, staging / "Tessel.app");
  EXPECT_EQ(TesselReleaseStage::validateBundle(staged, running, artifact).productVersion, "1.10.0");
}

TEST_F(ReleaseStageTest, AMemberLeavingTheImageIsRefusedAndNothingIsWrittenOutside) {
  auto artifact = testArtifact('b');
  fs::path image = staging / artifact.filename;
  writeImageWithMember(image, "../x");

  EXPECT_EQ(stagingFailure([&] { stager.stage(artifact, image, staging); }), Kind::invalidArtifact);
  // Seen from the mount folder, ../x is staging / "x". The temporary root is checked as well, in
  // case the path was resolved from a higher folder.
  EXPECT_FALSE(fs::exists(staging / "x"));
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  EXPECT_TRUE(mountPointDetached());
}

TEST_F(ReleaseStageTest, AnImageBesideTheStagingFolderOrBehindALinkIsRefusedBeforeAnyToolRuns) {
  addTestBundle('b');
  auto artifact = testArtifact('b');
  fs::path image = packImage(artifact);
  fs::create_directory(staging / "sub", staging);
  fs::permissions(staging / "sub", fs::perms(0700));
  // The copy is made while `image` is still a regular file; further down it is moved away and
  // replaced by a link.
  fs::copy_file(image, staging / "sub" / artifact.filename);
  fs::create_directory_symlink(staging, temp.path() / "staging-link");
  fs::create_directory(temp.path() / "elsewhere");
  fs::rename(image, temp.path() / "elsewhere" / artifact.filename);
  fs::create_symlink(temp.path() / "elsewhere" / artifact.filename, image);

  testing::FakeTool hdiutil(temp.path(), "hdiutil");
  // The fake tool hands its calls on to the real hdiutil, so a stage that got that far would not
  // fail for lack of a working tool.
  hdiutil.script("* exec " + platform::buildToolPaths().hdiutil + "\n");
  TesselReleaseStage logged = stager;
  logged.tools.hdiutil = hdiutil.path();
  for (const fs::path& placed : {staging / "sub" / artifact.filename,
                                 temp.path() / "staging-link" / artifact.filename, image}) {
    SCOPED_TRACE(placed);
    EXPECT_EQ(stagingFailure([&] { logged.stage(artifact, placed, staging); }),
              Kind::unsafeLocation);
  }
  // This time the file lies directly in the given folder, but it bears the name of the 'b'
  // artifact while 'c' is asked for. The image must carry the artifact's own file name.
  EXPECT_EQ(stagingFailure([&] {
              logged.stage(testArtifact('c'), staging / "sub" / artifact.filename, staging / "sub");
            }),
            Kind::unsafeLocation);
  // Covers all the attempts above: none of them got as far as attaching an image.
  EXPECT_TRUE(hdiutil.calls().empty());
}

TEST_F(ReleaseStageTest, AStagedCopyAlreadyPresentIsLeftAloneAndRefusedAfterTheDetach) {
  addTestBundle('b');
  auto artifact = testArtifact('b');
  fs::path image = packImage(artifact);
  fs::path present = staging / "Tessel Test.app";
  fs::create_directory(present);
  tessel::testing::writeFile(present / "marker", "mine\n");

  EXPECT_EQ(stagingFailure([&] { stager.stage(artifact, image, staging); }), Kind::unsafeLocation);
  // The folder still holds the marker alone, so nothing from the image was merged into it before
  // the refusal.
  EXPECT_EQ(tessel::testing::entriesOf(present), std::set<std::string>{"marker"});
  EXPECT_EQ(tessel::testing::readFile(present / "marker"), "mine\n");
  EXPECT_TRUE(mountPointDetached());
}

}  // namespace
}  // namespace tessel::update
