/*
 * Starts a real registry process for each test and checks it over plain HTTP and through npm's own
 * install. The fixture makes a fresh home folder, a session on it and then the registry, while the
 * packed releases come from one folder shared by the whole test program. Tests steer the registry
 * by writing knobs and read its request log to see what a client asked for and what it was
 * answered.
 */
#include "standins/npm-registry/testing/npm_registry_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/process_runner.h"
#include "standins/common/testing/standin_test_session.h"
#include "standins/npm-registry/registry_documents.h"

namespace tessel::standins::npm_registry::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCodex = "@agentclientprotocol/codex-acp";

class NpmRegistryProcessTest : public ::testing::Test {
 protected:
  // An empty result means that no HTTP answer arrived, which is different from an answer with an
  // error status; hence the ASSERT_TRUE before the status is read in most tests.
  httplib::Result get(const std::string& target) {
    httplib::Client client("127.0.0.1", registry_.port());
    // A redirect must reach the test as it was sent: KnobsChangeTheAnswers checks the 302 and its
    // Location, and does not want the target fetched.
    client.set_follow_location(false);
    return client.Get(target);
  }

  // npm installing the codex adapter into `prefix` from the registry, with empty configuration.
  platform::ProcessExecution install(const fs::path& prefix) {
    fs::create_directories(prefix);
    tessel::testing::writeFile(home_.path() / "user.npmrc", "");
    tessel::testing::writeFile(home_.path() / "global.npmrc", "");
    platform::LiveProcessRunner runner;
    // The exact version keeps the install independent of the "latest" tag. The cache lies under
    // home_, which is new for each test, so npm cannot take a tarball from an earlier test's cache
    // and has to ask this registry.
    return runner.run(TESSEL_NPM_PROGRAM,
                      {"install", std::string(kCodex) + "@" + std::string(kAdapterVersion),
                       "--registry=" + registry_.origin() + "/", "--prefix=" + prefix.string(),
                       "--userconfig=" + (home_.path() / "user.npmrc").string(),
                       "--globalconfig=" + (home_.path() / "global.npmrc").string(),
                       "--cache=" + (home_.path() / "cache").string(), "--ignore-scripts", "--no-audit", "--no-fund"},
                      {{"HOME", home_.path().string()}, {"NO_UPDATE_NOTIFIER", "1"}}, 120.0);
  }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the folder exists before the session and the registry use it and is removed only
  // after the registry has ended.
  tessel::testing::TemporaryFolder home_;
  tessel::testing::StandinTestSession session_{home_.path()};
  NpmRegistryProcess registry_{home_.path(), standardPackagesFolder(), home_.path() / "registry.log"};
};

TEST_F(NpmRegistryProcessTest, ServesTheLatestReleaseWithATarballOnItself) {
  auto latest = get(std::string("/") + kCodex + "/latest");
  ASSERT_TRUE(latest);
  ASSERT_EQ(latest->status, 200);
  base::Json document = base::parseJson(latest->body);
  EXPECT_EQ(document["name"], kCodex);
  EXPECT_EQ(document["version"], kAdapterVersion);
  std::string tarballURL = document["dist"]["tarball"];
  std::string prefix = registry_.origin() + "/";
  ASSERT_TRUE(tarballURL.starts_with(prefix)) << tarballURL;
  // The -1 keeps the slash that ends the prefix, as a target must start with one. With port 5000
  // the prefix has 22 characters and the target starts at index 21, the slash.
  auto tarball = get(tarballURL.substr(prefix.size() - 1));
  ASSERT_TRUE(tarball);
  EXPECT_EQ(tarball->status, 200);
  // Hashes the bytes just downloaded, so the document and the tarball are checked against each
  // other.
  EXPECT_EQ(document["dist"]["integrity"], sha512Integrity(tarball->body));
}

TEST_F(NpmRegistryProcessTest, ServesThePackageDocumentUnderEitherEscapeAndNothingElse) {
  // The hex digits of an escape may be in either case, so both spellings of the escaped slash must
  // find the package.
  for (const char* target : {"/@agentclientprotocol%2fcodex-acp", "/@agentclientprotocol%2Fcodex-acp"}) {
    auto answer = get(target);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << target;
    base::Json document = base::parseJson(answer->body);
    EXPECT_EQ(document["dist-tags"]["latest"], kAdapterVersion);
    EXPECT_TRUE(document["versions"].contains(std::string(kNewerAdapterVersion)));
  }
  // The package document of a scoped name is served only with its slash escaped. The plain slash
  // gives 404 here, although the /latest target takes it.
  for (const char* target : {"/@agentclientprotocol/codex-acp", "/nothing/latest", "/"}) {
    auto answer = get(target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << target;
  }
  auto logged = registry_.requests();
  // Two hits and three misses: refused requests are logged as well, in the order they were made,
  // so index 4 is the request for "/".
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0].target, "/@agentclientprotocol%2fcodex-acp");
  EXPECT_EQ(logged[4].status, 404);
}

TEST_F(NpmRegistryProcessTest, KnobsChangeTheAnswers) {
  const std::string latest = std::string("/") + kCodex + "/latest";
  // Each setKnobs call replaces the one before, so only one knob is active at a time, and the
  // running registry picks up the change without a restart.
  registry_.setKnobs({{"latest", {{kCodex, kNewerAdapterVersion}}}});
  EXPECT_EQ(base::parseJson(get(latest)->body)["version"], kNewerAdapterVersion);
  registry_.setKnobs({{"redirect", {{"status", 302}, {"location", "http://127.0.0.1:1/x"}}}});
  auto redirected = get(latest);
  EXPECT_EQ(redirected->status, 302);
  EXPECT_EQ(redirected->get_header_value("Location"), "http://127.0.0.1:1/x");
  registry_.setKnobs({{"status", 503}});
  EXPECT_EQ(get(latest)->status, 503);
  registry_.setKnobs({{"body_bytes", 4096}});
  EXPECT_EQ(get(latest)->body.size(), 4096u);
}

TEST_F(NpmRegistryProcessTest, NpmRefusesATarballWhoseIntegrityIsWrongWithoutWaitingOnRetries) {
  registry_.setKnobs({{"wrong_integrity", {kCodex}}});
  auto started = std::chrono::steady_clock::now();
  auto result = install(home_.path() / "install");
  EXPECT_NE(result.status, 0) << result.output;
  // Half of the 120 s that install allows npm, so an npm that sits waiting between retries fails
  // here rather than at the runner's limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  std::vector<int> downloads;
  for (const auto& request : registry_.requests()) {
    if (request.target == tarballPath(kCodex, kAdapterVersion)) downloads.push_back(request.status);
  }
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads.front(), 200) << "the corrupt tarball itself is served";
  // npm may ask again after the integrity mismatch. Those requests get 404, an answer npm does not
  // retry, and that is what keeps the failing install short.
  for (std::size_t i = 1; i < downloads.size(); ++i) EXPECT_EQ(downloads[i], 404);
  EXPECT_FALSE(fs::exists(home_.path() / "install" / "node_modules" / kCodex));
}

TEST_F(NpmRegistryProcessTest, NpmInstallsAnAdapterWithItsDependencyFromIt) {
  fs::path prefix = home_.path() / "install";
  auto result = install(prefix);
  ASSERT_EQ(result.status, 0) << result.output << registry_.log();
  EXPECT_TRUE(fs::is_regular_file(prefix / "node_modules" / kCodex / "dist/index.js"));
  // npm places the dependency at the top of node_modules, beside the adapter and not inside it.
  EXPECT_TRUE(fs::is_regular_file(prefix / "node_modules" / kDependencyPackage / "package.json"));
  base::Json lock = base::parseJson(tessel::testing::readFile(prefix / "package-lock.json"));
  // The lock file records where each package was fetched from, which shows that the adapter came
  // from this registry and not from the public one.
  std::string resolved = lock["packages"][std::string("node_modules/") + kCodex]["resolved"];
  EXPECT_TRUE(resolved.starts_with(registry_.origin() + "/")) << resolved;
}

}  // namespace
}  // namespace tessel::standins::npm_registry::testing
