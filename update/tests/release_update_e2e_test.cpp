// The release check, the image download and the staging in a row, against a started
// release-server over real TLS and with the real platform tools.
#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "base/secure_random.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/test_certificates.h"
#include "bundle/bundle_signing.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/platform-tools/disk_image.h"
#include "standins/release-server/testing/release_server_process.h"
#include "update/release_download.h"
#include "update/release_stage.h"
#include "update/tests/staging_fixture.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using standins::release::testing::ReleaseServerProcess;
using standins::release::testing::releaseServerHosts;

constexpr double kChunk = 65536;

class ReleaseUpdateTest : public testing::StagingFixture {
 protected:
  ReleaseUpdateTest() {
    fs::create_directories(root);
    fs::create_directories(home);
  }

  // Publishes an image of the test bundle of commit b…b, made larger than 1 MiB by a
  // payload no compression shrinks, with a manifest naming it; returns its artifact.
  TesselReleaseArtifact publishNewerImage() {
    fs::path bundle = addTestBundle('b');
    tessel::testing::writeFile(bundle / "Contents" / "Resources" / "payload.bin",
                               base::secureRandomBytes(1024 * 1024 + 12345), 0644);
    bundle::sealBundle(bundle, bundleIdentifier(running.environment));
    auto artifact = testArtifact('b');
    standins::packDiskImage(volume, root / artifact.filename);
    std::string bytes = tessel::testing::readFile(root / artifact.filename);
    artifact.size = static_cast<std::int64_t>(bytes.size());
    artifact.sha256 = base::sha256Hex(bytes);
    base::Json manifest = {{"environment", "test"}, {"current", artifact.json()}};
    tessel::testing::writeFile(root / "release-artifact.json", manifest.dump());
    return artifact;
  }

  fs::path root = temp.path() / "root";
  fs::path home = temp.path() / "home";
  tessel::testing::TestCertificateFiles certificates =
      tessel::testing::makeTestCertificateFiles(temp.path() / "tls", releaseServerHosts());
};

TEST_F(ReleaseUpdateTest, ANewerTestImageIsFoundDownloadedAndStaged) {
  auto published = publishNewerImage();
  ReleaseServerProcess server(home, root, certificates, temp.path() / "server.log");
  TesselReleaseDownloadConfiguration configuration;
  configuration.session = {certificates.caFile, server.connectTo()};
  TesselReleaseDownload download{running, configuration};

  std::optional<TesselReleaseArtifact> offered = download.check();
  ASSERT_EQ(offered, published);
  std::vector<double> progress;
  fs::path image = download.download(*offered, staging,
                                     [&](double fraction) { progress.push_back(fraction); });
  fs::path staged = TesselReleaseStage{running}.stage(*offered, image, staging);

  pid_t pid = server.pid();
  server.stop();
  EXPECT_FALSE(standins::testing::processAlive(pid));

  EXPECT_EQ(staged, staging / "Tessel Test.app");
  EXPECT_EQ(TesselReleaseStage::validateBundle(staged, running, published).sourceCommit,
            std::string(40, 'b'));
  EXPECT_EQ(tessel::testing::readFile(staged / "Contents" / "Resources" / "payload.bin"),
            tessel::testing::readFile(volume / "Tessel Test.app" / "Contents" / "Resources" /
                                      "payload.bin"));
  EXPECT_TRUE(mountPointDetached());

  // A fraction at each full 64 KiB chunk, then 1.0 once the image is on disk.
  std::vector<double> expected;
  auto size = static_cast<double>(published.size);
  for (double chunk = 1; chunk * kChunk <= size; ++chunk) expected.push_back(chunk * kChunk / size);
  expected.push_back(1.0);
  EXPECT_GE(expected.size(), 17u);
  EXPECT_EQ(progress, expected);
}

}  // namespace
}  // namespace tessel::update
