#include "coding-agent-helper/npm_installation.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/candidate_preparation.h"
#include "coding-agent-helper/engine_failure.h"
#include "coding-agent-helper/tests/test_node.h"
#include "coding-agents/coding_agent_error.h"
#include "config/testing/fixture_bundle.h"
#include "net/local_url_session_http_client.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/npm-registry/testing/npm_registry_process.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
namespace registry = standins::npm_registry::testing;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;
using tessel::testing::entriesOf;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

constexpr std::string_view kProfile = "codex";
// The name contains a slash, so appending it to a path adds two folder levels.
const std::string kCodexPackage = "@agentclientprotocol/codex-acp";

// A home with node 22 and the machine's npm, the user's own npm files in it, and the registry
// stand-in serving the standard test packages.
class RealNpmTest : public ::testing::Test {
 protected:
  RealNpmTest()
      : registry_(work_.path() / "registry-home", registry::standardPackagesFolder(),
                  work_.path() / "registry.log") {
    // The node must be laid first, because its path is copied into installation_ below.
    node_ = testing::layNode22(home());
    writeFile(home() / "package.json", "{\"name\":\"mine\",\"dependencies\":{}}\n");
    writeFile(home() / "node_modules/keep/index.js", "// mine\n");
    writeFile(home() / ".npmrc", "registry=http://127.0.0.1:1/\n");
    fs::create_directories(supportFolder());
    installation_.root = supportFolder() / "coding-agents";
    installation_.node = node_;
    installation_.runtimeHome = home() / ".tessel-test";
    installation_.registry = *parseRegistryOrigin(registry_.origin());
  }

  // The registry is stopped here, before the members are destroyed and work_ takes away the folder
  // that holds its home and log.
  ~RealNpmTest() override { registry_.stop(); }

  fs::path home() const { return work_.path() / "home"; }
  // The spaces in this path make every installation here run in a folder whose name needs correct
  // quoting.
  fs::path supportFolder() const { return home() / "Library/Application Support/Tessel Test"; }
  fs::path candidate() const { return slotFolder(installation_, kProfile, kSlotCandidate); }

  coding_agents::TesselCodingAgentStatus prepare() {
    net::LocalURLSessionHTTPClient client;
    RegistryLookup lookup(installation_.registry, client);
    // Client and lookup are made anew for each call, so a second prepare in the same test carries
    // nothing over from the first through them.
    return CandidatePreparation(installation_, lookup).prepare(kProfile, true, false, false);
  }

  std::optional<TesselCodingAgentError> prepareFailure() {
    try {
      prepare();
      return std::nullopt;
    } catch (const TesselCodingAgentFailure& failure) {
      return failure.error();
    }
  }

  // The user's own npm files are as the test wrote them.
  void expectHomeUntouched() {
    EXPECT_EQ(readFile(home() / "package.json"), "{\"name\":\"mine\",\"dependencies\":{}}\n");
    EXPECT_EQ(entriesOf(home() / "node_modules"), std::set<std::string>{"keep"});
    EXPECT_EQ(readFile(home() / ".npmrc"), "registry=http://127.0.0.1:1/\n");
    EXPECT_FALSE(fs::exists(home() / "package-lock.json"));
  }

  // work_ must be declared before registry_, whose constructor arguments use its path; members are
  // initialised in this order and destroyed in reverse.
  tessel::testing::TemporaryFolder work_;
  registry::NpmRegistryProcess registry_;
  fs::path node_;
  TesselCodingAgentInstallation installation_;
};

TEST_F(RealNpmTest, InstallsTheLatestReleaseAsAPrivateCandidate) {
  coding_agents::TesselCodingAgentStatus status = prepare();
  EXPECT_EQ(status.state, "candidate_pending");
  ASSERT_TRUE(status.candidate);
  EXPECT_EQ(status.candidate->version, registry::kAdapterVersion);

  // An exact match also shows that the working folder npm-private is gone after a success.
  EXPECT_EQ(entriesOf(candidate()), (std::set<std::string>{"node_modules", "package-lock.json", "package.json"}));
  EXPECT_EQ(modeOf(candidate()), 0700u);
  EXPECT_EQ(modeOf(candidate() / "package.json"), 0600u);
  EXPECT_EQ(modeOf(candidate() / "package-lock.json"), 0600u);
  EXPECT_EQ(entriesOf(candidate() / "node_modules"),
            (std::set<std::string>{".bin", ".package-lock.json", "@agentclientprotocol",
                                   std::string(registry::kDependencyPackage)}));
  fs::path entry = candidate() / "node_modules" / kCodexPackage / "dist/index.js";
  // The digests are computed again from the files on disk, so the status must describe the files
  // as they finally stand.
  EXPECT_EQ(status.candidate->lockSHA256, base::sha256Hex(readFile(candidate() / "package-lock.json")));
  EXPECT_EQ(status.candidate->entrySHA256, base::sha256Hex(readFile(entry)));
  base::Json lock = base::parseJson(readFile(candidate() / "package-lock.json"));
  // The root entry of the lock must name the exact version, not a range such as one with a caret.
  EXPECT_EQ(lock["packages"][""]["dependencies"],
            (base::Json{{kCodexPackage, std::string(registry::kAdapterVersion)}}));
  expectHomeUntouched();
}

TEST_F(RealNpmTest, AnEngineRefusalNamesTheRealNode) {
  // The registry now offers as latest a release that asks for node 99 or newer, which the laid
  // node 22 cannot satisfy.
  registry_.setKnobs({{"latest", {{kCodexPackage, std::string(registry::kFutureNodeVersion)}}}});
  try {
    prepare();
    FAIL() << "installed";
  } catch (const TesselCodingAgentEngineError& error) {
    EXPECT_EQ(error.details.at("code"), "missing_runtime");
    EXPECT_EQ(error.details.at("required_node"), ">=99");
    // This is the version of the node that layNode22 provides, so the text has to change together
    // with that node.
    EXPECT_EQ(error.details.at("current_node"), "v22.24.0");
  }
  EXPECT_FALSE(fs::exists(candidate()));
  expectHomeUntouched();
}

TEST_F(RealNpmTest, RefusesADependencyFromAnotherHost) {
  // localhost is this same machine, but its name counts as another host. The error is
  // invalidPackage, unlike the installFailed of a failed npm run.
  registry_.setKnobs({{"tarball_host", {{std::string(registry::kDependencyPackage), "localhost"}}}});
  EXPECT_EQ(prepareFailure(), TesselCodingAgentError::invalidPackage);
  EXPECT_FALSE(fs::exists(candidate()));
  expectHomeUntouched();
}

TEST_F(RealNpmTest, RefusesAWrongIntegrity) {
  // A wrong integrity value ends in installFailed, and the candidate folder must be gone just as
  // after a refused package.
  registry_.setKnobs({{"wrong_integrity", {kCodexPackage}}});
  EXPECT_EQ(prepareFailure(), TesselCodingAgentError::installFailed);
  EXPECT_FALSE(fs::exists(candidate()));
  expectHomeUntouched();
}

TEST_F(RealNpmTest, AHelperKilledDuringNpmLeavesNothingThatBlocksTheNextPrepare) {
  fs::path bundle =
      config::testing::FixtureBundle::create(work_.path(), config::testing::FixtureIdentity::test).path();
  fs::path helper = bundle / "Contents/Helpers/TesselCodingAgent";
  fs::create_directories(helper.parent_path());
  fs::copy_file(TESSEL_HELPER_TEST_PROGRAM, helper);
  standins::testing::StandinProcess prepareRun(
      helper, {"--test-home", home().string(), "--test-registry", registry_.origin(), "prepare", "codex"},
      {{"PATH", "/usr/bin:/bin"}}, work_.path() / "helper.log");
  std::vector<pid_t> npm;
  // The kill has to hit a running installation, so both signs are needed: a child process exists
  // and npm-private has been created. The last successful poll leaves the child ids in `npm` for
  // the check after the kill.
  ASSERT_TRUE(standins::testing::eventually(
      [&] {
        npm = standins::testing::childProcesses(prepareRun.pid());
        return !npm.empty() && fs::exists(candidate() / "npm-private");
      },
      std::chrono::seconds(30)));
  // SIGKILL gives the helper no chance to clean up or to stop its children, yet those must end as
  // well.
  prepareRun.signal(SIGKILL);
  prepareRun.waitForExit(std::chrono::seconds(5));
  for (pid_t child : npm) EXPECT_TRUE(standins::testing::waitUntilGone(child, std::chrono::seconds(5)));
  // The leftover candidate is required here; without it the prepare below would start from an
  // empty slot and prove nothing about recovery.
  EXPECT_TRUE(fs::exists(candidate()));

  EXPECT_EQ(prepare().state, "candidate_pending");
  EXPECT_FALSE(fs::exists(candidate() / "npm-private"));
}

}  // namespace
}  // namespace tessel::coding_agent_helper
