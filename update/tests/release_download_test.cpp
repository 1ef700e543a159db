// The release check and the image download against the release-server stand-in over real TLS:
// a CA made by the test, the deployments' made-up hosts reached through connect-to, TLS checks on.
#include "update/release_download.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/cancellation.h"
#include "base/sha256.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "config/private_files.h"
#include "net/http_client.h"
#include "standins/release-server/testing/release_server_process.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

using namespace std::chrono_literals;
using Environment = config::TesselDeploymentMetadata::Environment;
using Kind = TesselUpdateError::Kind;
using standins::release::testing::ReleaseServerProcess;
using standins::release::testing::releaseServerHosts;

// Sixteen chunks of 64 KiB, so the progress fractions of an image this size are exact sixteenths.
constexpr std::size_t kMiB = 1024 * 1024;
// Its first seven digits, 0a1b2c3, are what an image name carries. kImageName has 89abcde instead
// and so counts as another build.
const std::string kCommit = "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
const std::string kImageName = "Tessel-Test-89abcde-arm64.dmg";

config::TesselDeploymentMetadata metadata(Environment environment, std::string version = "1.2.0") {
  return {environment, environment == Environment::production ? "Tessel" : "Tessel Test", kCommit,
          *base::parseUrl(config::expectedServerOrigin(environment)), std::move(version)};
}

// `size` bytes that differ from one 64 KiB chunk to the next.
std::string imageBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The added chunk number shifts the pattern, so swapped or repeated chunks change the digest.
  // Byte 0 is 0, while byte 65536 is (458752 + 1) % 251 = 176. The remainder stays below 251 and
  // fits in a byte.
  for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>((index * 7 + index / 65536) % 251);
  return bytes;
}

// Read as binary, so the digest is taken over the exact bytes. A file that cannot be opened gives
// an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The expected error kind of `call`, or a failure naming what happened instead.
template <typename Call>
std::optional<Kind> updateErrorOf(Call call) {
  // A call that ends well gives nullopt, which equals no kind and so fails the comparison.
  // Exceptions of other types pass through to the test.
  try {
    call();
  } catch (const TesselUpdateError& error) {
    return error.kind();
  }
  return std::nullopt;
}

// Each test publishes files in the server's root, sets knobs for the faults it wants, runs a
// client against the server process, and then checks the client's outcome, the staging folder and
// the requests the server saw.
class ReleaseDownloadTest : public ::testing::Test {
 protected:
  // The members are built in the order of their declaration: the folder, the certificates in it,
  // then the server, whose first argument creates the root and home folders before the process
  // starts. The staging folder is made private because download() refuses one that others can
  // read.
  ReleaseDownloadTest()
      : certificates_(tessel::testing::makeTestCertificateFiles(folder_.path() / "tls", releaseServerHosts())),
        server_(prepareHome(), root(), certificates_, folder_.path() / "server.log") {
    config::TesselPrivateFiles::createPrivateDirectory(staging());
  }

  ~ReleaseDownloadTest() override {
    // Taken before the stop, so that the check afterwards can show that this very process is gone.
    pid_t pid = server_.pid();
    server_.stop();
    EXPECT_FALSE(standins::testing::processAlive(pid));
  }

  // Called from the initializer of server_, when only folder_ and certificates_ exist, so it must
  // not touch later members.
  std::filesystem::path prepareHome() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(folder_.path() / "home");
    return folder_.path() / "home";
  }
  std::filesystem::path root() const { return folder_.path() / "root"; }
  std::filesystem::path staging() const { return folder_.path() / "staging"; }

  void publish(const std::string& name, const std::string& bytes) const {
    std::ofstream(root() / name, std::ios::binary) << bytes;
  }
  // Publishes an image of `size` bytes and returns its artifact.
  TesselReleaseArtifact publishImage(std::size_t size, const std::string& name = kImageName) const {
    // Size and digest come from the published bytes, so the artifact is right by default and a
    // mismatch in a test can come only from a knob or a changed member.
    std::string bytes = imageBytes(size);
    publish(name, bytes);
    return {name, static_cast<std::int64_t>(size), base::sha256Hex(bytes)};
  }
  void publishManifest(Environment environment, const TesselReleaseArtifact& current) const {
    base::Json document = {{"environment", std::string(config::rawValue(environment))}, {"current", current.json()}};
    publish("release-artifact.json", base::writeJson(document));
  }

  // A new client for each call, so a test can change one client's limits or authority without
  // affecting the next. The hosts keep their deployment names, and connectTo() leads them to the
  // server process.
  TesselReleaseDownload client(Environment environment = Environment::test) const {
    TesselReleaseDownloadConfiguration configuration;
    configuration.session = {certificates_.caFile, server_.connectTo()};
    return {metadata(environment), configuration};
  }

  // Filled by record across all downloads of a test and never cleared.
  std::vector<double> progress;
  TesselDownloadProgress record = [this](double fraction) { progress.push_back(fraction); };

  // The order of these three matters: each one uses those before it, and destruction in reverse
  // ends the server before its folder is removed.
  tessel::testing::TemporaryFolder folder_;
  tessel::testing::TestCertificateFiles certificates_;
  ReleaseServerProcess server_;
};

// A release is offered when its image name differs from the running build: by commit in the test
// environment, by version in production, where metadata() gives 1.2.0.
TEST_F(ReleaseDownloadTest, CheckOffersOnlyANewerRelease) {
  TesselReleaseArtifact image = publishImage(10);
  publishManifest(Environment::test, image);
  EXPECT_EQ(client().check(), image);

  // The running commit's own image, and in production the running version.
  publishManifest(Environment::test, {"Tessel-Test-0a1b2c3-arm64.dmg", 10, image.sha256});
  EXPECT_EQ(client().check(), std::nullopt);
  publishManifest(Environment::production, {"Tessel-1.2.0-arm64.dmg", 10, image.sha256});
  EXPECT_EQ(client(Environment::production).check(), std::nullopt);

  std::vector<standins::release::ReleaseRequest> seen = server_.requests();
  // One request for each check(): learning of a release must not fetch the image.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/release-artifact.json");
    EXPECT_EQ(request.header("Accept"), "application/json");
  }
}

TEST_F(ReleaseDownloadTest, CheckRefusesRedirectsAndOversizedManifests) {
  publishManifest(Environment::test, publishImage(10));
  for (int status : {301, 302}) {
    server_.setKnobs({{"/release-artifact.json", {{"status", status}, {"location", "https://test.tessel.example/moved.json"}}}});
    EXPECT_EQ(updateErrorOf([&] { client().check(); }), Kind::invalidManifest) << status;
  }
  // Without a declared length the client learns the size only by counting what arrives, so this
  // covers the limit on the body, and the case below covers the one on the header.
  publish("release-artifact.json", std::string(5000, ' '));
  server_.setKnobs({{"/release-artifact.json", {{"length", "none"}}}});
  EXPECT_EQ(updateErrorOf([&] { client().check(); }), Kind::invalidManifest) << "5000 bytes, chunked";

  // Declared 5000 and then nothing: a client that waited for the body would run into its idle
  // limit instead of refusing at the header.
  server_.setKnobs({{"/release-artifact.json", {{"length", 5000}, {"stall_after", 0}}}});
  TesselReleaseDownload stalled = client();
  // The idle limit is twice the 10 s allowed below, so a client that waited for the body could not
  // pass by running into the limit.
  stalled.configuration.idleTimeout = 20s;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(updateErrorOf([&] { stalled.check(); }), Kind::invalidManifest) << "declared 5000";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The redirect's target was never asked for.
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/release-artifact.json");
}

TEST_F(ReleaseDownloadTest, DownloadVerifiesAndReportsEachChunk) {
  TesselReleaseArtifact image = publishImage(kMiB);
  std::filesystem::path saved = client().download(image, staging(), record);

  EXPECT_EQ(saved, staging() / kImageName);
  EXPECT_EQ(base::sha256Hex(readFile(saved)), image.sha256);
  struct stat status {};
  ASSERT_EQ(::lstat(saved.c_str(), &status), 0);
  // The mask includes the set-ID and sticky bits, so the mode must be 0600 and nothing more.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  std::vector<double> expected;
  // Sixteen reports from 0.0625 up to 1.0, one for each full chunk, and then a closing 1.0. The
  // last value therefore appears twice.
  for (int chunk = 1; chunk <= 16; ++chunk) expected.push_back(chunk / 16.0);
  expected.push_back(1.0);
  EXPECT_EQ(progress, expected);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_NE(server_.requests()[0].header("Accept"), "application/json");
}

TEST_F(ReleaseDownloadTest, ChunkedImageOfTheRightSizeIsAccepted) {
  TesselReleaseArtifact image = publishImage(200000);
  server_.setKnobs({{"/" + kImageName, {{"length", "none"}}}});
  EXPECT_EQ(client().download(image, staging(), record), staging() / kImageName);
  // Three full chunks, then the short rest reports nothing of its own.
  EXPECT_EQ(progress, (std::vector<double>{65536.0 / 200000, 131072.0 / 200000, 196608.0 / 200000, 1.0}));
}

// A wrong declared length is refused from the header as downloadFailed. With no length declared,
// the byte count shows one byte more or less, and a flipped bit keeps the size, so only the digest
// can find it. Those three are invalidArtifact.
TEST_F(ReleaseDownloadTest, WrongAnswersAndBodiesLeaveNoFile) {
  TesselReleaseArtifact image = publishImage(100000);
  struct Case {
    const char* name;
    base::Json fault;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"redirect", {{"status", 302}, {"location", "https://test.tessel.example/other.dmg"}}, Kind::downloadFailed},
      {"declared one more", {{"length", 100001}}, Kind::downloadFailed},
      {"declared one less", {{"length", 99999}}, Kind::downloadFailed},
      {"one byte more", {{"length", "none"}, {"extra_bytes", 1}}, Kind::invalidArtifact},
      {"one byte less", {{"length", "none"}, {"missing_bytes", 1}}, Kind::invalidArtifact},
      {"one flipped bit", {{"flip_bit", 70000}}, Kind::invalidArtifact},
  };
  for (const Case& given : cases) {
    server_.setKnobs({{"/" + kImageName, given.fault}});
    EXPECT_EQ(updateErrorOf([&] { client().download(image, staging(), record); }), given.kind) << given.name;
    // Checked after each case, since a file left behind would also make the next download fail
    // with unsafeLocation.
    EXPECT_TRUE(std::filesystem::is_empty(staging())) << given.name;
  }
  // The redirect case must not have led to a request for the other image.
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/" + kImageName);
}

TEST_F(ReleaseDownloadTest, ExistingEntryAtTheDestinationIsLeftAlone) {
  TesselReleaseArtifact image = publishImage(1000);
  std::ofstream(staging() / kImageName) << "mine";
  EXPECT_EQ(updateErrorOf([&] { client().download(image, staging(), record); }), Kind::unsafeLocation);
  EXPECT_EQ(readFile(staging() / kImageName), "mine");

  std::filesystem::remove(staging() / kImageName);
  std::ofstream(folder_.path() / "target") << "target";
  // The link points to a real file, so a download that followed it would overwrite that file. Both
  // the link and its target must survive.
  std::filesystem::create_symlink(folder_.path() / "target", staging() / kImageName);
  EXPECT_EQ(updateErrorOf([&] { client().download(image, staging(), record); }), Kind::unsafeLocation);
  EXPECT_TRUE(std::filesystem::is_symlink(staging() / kImageName));
  EXPECT_EQ(readFile(folder_.path() / "target"), "target");
  // The destination is examined before the network is used.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReleaseDownloadTest, RefusesBadArtifactsAndStagingFoldersBeforeAnyRequest) {
  TesselReleaseArtifact image = publishImage(1000);
  TesselReleaseArtifact upperCase = image;
  // The digest is still 64 characters long, but with a capital letter in it the artifact is
  // refused as malformed.
  upperCase.sha256[0] = 'A';
  EXPECT_EQ(updateErrorOf([&] { client().download(upperCase, staging(), record); }), Kind::invalidManifest);
  ::chmod(staging().c_str(), 0755);
  // The folder's mode is judged by the private files code, whose own error type passes through
  // download() unchanged; updateErrorOf would not catch it.
  EXPECT_THROW(client().download(image, staging(), record), config::TesselPrivateFileError);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReleaseDownloadTest, StopEndsAtTheNextChunkWithNoFile) {
  TesselReleaseArtifact image = publishImage(kMiB);
  std::stop_source stop;
  // Asks for the stop from within the first report, which makes the moment exact and free of
  // timing.
  TesselDownloadProgress stopAtFirst = [&](double fraction) {
    progress.push_back(fraction);
    stop.request_stop();
  };
  EXPECT_THROW(client().download(image, staging(), stopAtFirst, stop.get_token()), base::CancellationError);
  // One report, 65536 / 1048576 = 0.0625: the stop took effect before a second chunk was reported.
  EXPECT_EQ(progress, std::vector<double>{0.0625});
  EXPECT_TRUE(std::filesystem::is_empty(staging()));
}

TEST_F(ReleaseDownloadTest, StallPastTheIdleLimitIsTheClientsError) {
  TesselReleaseArtifact image = publishImage(300000);
  // One full chunk of 65536 bytes arrives before the stall, so the download has already begun and
  // there is something to clean up.
  server_.setKnobs({{"/" + kImageName, {{"stall_after", 100000}}}});
  TesselReleaseDownload impatient = client();
  impatient.configuration.idleTimeout = 1s;
  try {
    impatient.download(image, staging(), record);
    ADD_FAILURE() << "no failure";
  } catch (const net::HttpError& error) {
    EXPECT_EQ(error.failure, net::HttpFailure::idleTimeout);
  }
  EXPECT_TRUE(std::filesystem::is_empty(staging()));
}

TEST_F(ReleaseDownloadTest, CertificateOfAnotherAuthorityIsATlsError) {
  publishManifest(Environment::test, publishImage(10));
  // The second authority issues for the same hosts, so the client can object only to the issuer
  // and not to the name.
  auto stranger = tessel::testing::makeTestCertificateFiles(folder_.path() / "other-ca", releaseServerHosts());
  TesselReleaseDownload distrustful = client();
  distrustful.configuration.session.caFile = stranger.caFile;
  EXPECT_THROW(distrustful.check(), net::HttpError);
  // The handshake fails first, so no HTTP request reaches the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ReleaseDownloadTest, ProxyVariablesChangeNothing) {
  TesselReleaseArtifact image = publishImage(10);
  publishManifest(Environment::test, image);
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  // Nothing is expected to listen at this proxy, so a client that obeyed one of the variables
  // would fail to connect.
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
  std::optional<TesselReleaseArtifact> offered;
  // The macro catches an exception, so the variables are removed in either case and cannot reach
  // later tests in this process.
  EXPECT_NO_THROW(offered = client().check());
  for (const char* name : names) ::unsetenv(name);
  EXPECT_EQ(offered, image);
}

}  // namespace
}  // namespace tessel::update
