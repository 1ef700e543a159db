/*
 * Drives HostedConnectionIntegration::configure through scripted collaborators and checks which of
 * them run, in what order, and what reaches the caller. A successful run installs, loads the
 * access key, verifies the public endpoint over the fake edge and finalizes the skill migration.
 * The fixture's hooks append to one shared call log, so a missing or misplaced step shows up as a
 * different list. A failure after the install also has to unregister the tunnel, while a failure
 * of the install itself does not. The tests at the end leave the integration's own defaults in
 * place and check them against temporary folders and bundles.
 */
#include "install/hosted_connection_integration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/testing/temporary_folder.h"
#include "config/format.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"
#include "install/messages.h"
#include "install/tests/fake_public_edge.h"
#include "platform/system_log.h"
#include "standins/kestrel/testing/core_test_bundle.h"

namespace tessel::install {
namespace {

using testing::EdgeAnswer;
using testing::FakePublicEdge;
using testing::messageOf;
using testing::status;

constexpr const char* kServerAPI = "https://api.example.test";
constexpr const char* kEndpoint = "https://mcp.example.test/mcp";
// This is kEndpoint without its "/mcp" path. The fake documents are keyed by it, so the two
// constants have to change together.
constexpr const char* kOrigin = "https://mcp.example.test";
constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// An integration whose every collaborator is scripted and writes its calls to one log.
class HostedConnectionIntegrationTest : public ::testing::Test {
 protected:
  // The initialiser list already uses folder and log, which works because both are declared before
  // integration. The hooks capture this and run only once a test calls configure, so they may
  // refer to members declared later.
  HostedConnectionIntegrationTest()
      : integration(testing::testPathsUnder(folder.path()),
                    testing::liveEnvironmentOf(testing::testPathsUnder(folder.path()), log)) {
    edge->documents = testing::healthyDocuments(kOrigin);
    integration.publicHTTPClient = edge;
    // The hook returns at once, so a retry costs no real time and leaves only "pause" in the log.
    integration.waitBeforePublicRetry = [this](std::stop_token) { calls.push_back("pause"); };
    integration.runManagedTransaction = [this](const HostedConnectionTransactionInput& input) {
      // The call and its input are recorded before the scripted error is thrown, so a failed
      // install can still be seen in the log.
      calls.push_back("install");
      inputs.push_back(input);
      if (installError) std::rethrow_exception(installError);
    };
    integration.loadAccessKey = [this] {
      calls.push_back("loadAccessKey");
      if (keyError) std::rethrow_exception(keyError);
      return accessKey;
    };
    integration.finalizeSkillMigration = [this] {
      calls.push_back("finalize");
      if (finalizeError) std::rethrow_exception(finalizeError);
    };
    integration.disableTunnel = [this] {
      calls.push_back("disableTunnel");
      if (disableError) std::rethrow_exception(disableError);
    };
  }

  // Gives "ok" when configure returns and the error's text when it throws. A throw skips the
  // assignment, so returned then keeps its earlier value.
  std::string configure(const std::string& endpoint = kEndpoint, const std::string& credential = "token",
                        std::stop_token stop = {}) {
    std::string message = messageOf([&] { returned = integration.configure(kServerAPI, endpoint, credential, stop); });
    return message;
  }

  static std::exception_ptr validationError(const std::string& message) {
    return std::make_exception_ptr(config::ValidationError(message));
  }

  // Members are constructed in declaration order: folder, log and edge must stay above
  // integration, whose construction and setup use them.
  tessel::testing::TemporaryFolder folder;
  std::shared_ptr<platform::CapturingSystemLog> log = std::make_shared<platform::CapturingSystemLog>();
  std::shared_ptr<FakePublicEdge> edge = std::make_shared<FakePublicEdge>();
  HostedConnectionIntegration integration;

  std::vector<std::string> calls;
  std::vector<HostedConnectionTransactionInput> inputs;
  std::string accessKey = kKey;
  // A null pointer lets the matching hook succeed; a set one is thrown after the call has been
  // logged.
  std::exception_ptr installError, keyError, finalizeError, disableError;
  std::string returned;
};

TEST_F(HostedConnectionIntegrationTest, ASuccessfulConfigurationReturnsTheKeyAndLeavesTheTunnelUp) {
  EXPECT_EQ(configure(), "ok");
  EXPECT_EQ(returned, kKey);
  EXPECT_EQ(calls, (std::vector<std::string>{"install", "loadAccessKey", "finalize"}));
  // The log above holds no "pause", so five is the number of requests in a verification that
  // needed no retry.
  EXPECT_EQ(edge->requests.size(), 5u);
  EXPECT_TRUE(log->lines().empty());
}

// Guards against trimming or normalising what the user typed. The origin is the endpoint minus
// "/mcp" with its capitals kept, and the blanks and tab around the credential survive.
TEST_F(HostedConnectionIntegrationTest, TheTransactionInputCarriesEndpointAndCredentialUnchanged) {
  // The documents are asked for, and checked against, the origin exactly as typed.
  edge->documents = testing::healthyDocuments("HTTPS://Mcp.Example.test");
  EXPECT_EQ(configure("HTTPS://Mcp.Example.test/mcp", "  token with blanks \t"), "ok");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], (HostedConnectionTransactionInput{"HTTPS://Mcp.Example.test/mcp",
                                                         "HTTPS://Mcp.Example.test", kServerAPI,
                                                         "  token with blanks \t"}));

  // Without this the second run would leave two inputs, and the size check and inputs[0] would
  // refer to the first run.
  inputs.clear();
  edge->documents = testing::healthyDocuments(kOrigin);
  // An empty credential is not refused here; it reaches the transaction as an empty string.
  EXPECT_EQ(configure(kEndpoint, ""), "ok");
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], (HostedConnectionTransactionInput{kEndpoint, kOrigin, kServerAPI, ""}));
}

TEST_F(HostedConnectionIntegrationTest, AnEndpointWithoutAnOriginInstallsNothing) {
  // A trailing slash after "/mcp" and a query string are each enough for the endpoint to be
  // refused.
  for (const char* endpoint : {"https://mcp.example.test/mcp/", "https://mcp.example.test/mcp?a=b"}) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(configure(endpoint), kPublicEndpointInvalid);
  }
  // Every fixture hook logs to calls, so an empty list proves that neither the install nor an
  // unregistration was attempted.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(edge->requests.empty());
}

TEST_F(HostedConnectionIntegrationTest, AnInstallErrorPassesUnchangedAndTheTunnelIsUntouched) {
  installError = std::make_exception_ptr(std::runtime_error("install exploded"));
  // The inner catch checks the text and rethrows, so that EXPECT_THROW can check the type of the
  // same exception.
  EXPECT_THROW(
      {
        try {
          integration.configure(kServerAPI, kEndpoint, "token");
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "install exploded");
          throw;
        }
      },
      std::runtime_error);
  // No "disableTunnel" follows: configure unregisters the tunnel only for failures that come after
  // the transaction has succeeded.
  EXPECT_EQ(calls, (std::vector<std::string>{"install"}));
  EXPECT_TRUE(edge->requests.empty());
}

// Walks through the stages after the install. The late edge is the counterexample: it answers 530
// and then 401, which costs one pause and ends in "ok" with the tunnel left up. A 200 without a
// key fails at once, with no pause.
TEST_F(HostedConnectionIntegrationTest, AFailureAfterTheInstallUnregistersTheTunnelAndKeepsItsOwnError) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string outcome;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"the key cannot be read", [this] { keyError = validationError(std::string(kCannotReadAccessKey)); },
       std::string(kCannotReadAccessKey), {"install", "loadAccessKey", "disableTunnel"}},
      {"the key is empty", [this] { accessKey = ""; }, std::string(kAccessKeyInvalid),
       {"install", "loadAccessKey", "disableTunnel"}},
      {"the edge accepts an unauthenticated request", [this] { edge->unkeyedProbes = {status(200)}; },
       std::string(kPublicMCPAcceptedUnauthenticated), {"install", "loadAccessKey", "disableTunnel"}},
      {"the edge is late", [this] { edge->unkeyedProbes = {status(530), status(401)}; }, "ok",
       {"install", "loadAccessKey", "pause", "finalize"}},
      {"the documents are wrong",
       [this] { edge->documents[std::string(kOrigin) + "/.well-known/oauth-authorization-server"] = status(404); },
       std::string(kPublicOAuthMetadataRequestFailed), {"install", "loadAccessKey", "disableTunnel"}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The rows share one fixture, so whatever an earlier row arranged has to be undone first. A
    // new row that scripts another member, such as keyedProbe, needs its reset here too.
    calls.clear();
    edge->requests.clear();
    // 401 is the healthy answer to a request without a key, so the default lets verification go
    // on.
    edge->unkeyedProbes = {status(401)};
    edge->documents = testing::healthyDocuments(kOrigin);
    accessKey = kKey;
    keyError = nullptr;
    testCase.arrange();
    EXPECT_EQ(configure(), testCase.outcome);
    EXPECT_EQ(calls, testCase.calls);
  }
}

TEST_F(HostedConnectionIntegrationTest, AKeyThatCannotBeReadSendsNoRequest) {
  keyError = validationError(std::string(kCannotReadAccessKey));
  EXPECT_EQ(configure(), kCannotReadAccessKey);
  // The key is loaded before the first public request, so a failed read leaves the edge untouched.
  EXPECT_TRUE(edge->requests.empty());
}

TEST_F(HostedConnectionIntegrationTest, AFailingUnregistrationReplacesTheCause) {
  // The request that carries the key is turned away, which makes verification fail and starts the
  // unregistration.
  edge->keyedProbe = status(401);
  disableError = validationError("Kestrel Tunnel could not be unregistered.");
  // The caller sees only the unregistration error; the verification failure that led to it does
  // not appear in the message.
  EXPECT_EQ(configure(), "Kestrel Tunnel could not be unregistered.");
  EXPECT_EQ(calls, (std::vector<std::string>{"install", "loadAccessKey", "disableTunnel"}));
}

TEST_F(HostedConnectionIntegrationTest, CancellationDuringVerificationStillUnregistersTheTunnel) {
  // A 530 sends configure into the retry pause, the point where this test cancels.
  edge->unkeyedProbes = {status(530)};
  std::stop_source source;
  // Replaces the fixture's hook and stops the source from inside the pause, so the token is
  // already stopped when the cleanup runs. The unregistration must therefore not be skipped
  // because of the stop request.
  integration.waitBeforePublicRetry = [&](std::stop_token) {
    calls.push_back("pause");
    source.request_stop();
    throw base::CancellationError();
  };
  EXPECT_THROW(integration.configure(kServerAPI, kEndpoint, "token", source.get_token()),
               base::CancellationError);
  EXPECT_EQ(calls, (std::vector<std::string>{"install", "loadAccessKey", "pause", "disableTunnel"}));
}

// By the time of finalization the connection is installed and verified, so an error there becomes
// a log line instead of an exception, and no "disableTunnel" is expected.
TEST_F(HostedConnectionIntegrationTest, AFailedFinalisationIsLoggedAndTheKeyStillReturned) {
  finalizeError = validationError("Skill gate refused");
  EXPECT_EQ(configure(), "ok");
  EXPECT_EQ(returned, kKey);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              config::formatMessage(kLogSkillMigrationRemainsPending, {"Skill gate refused"})}));
  // The access key is a secret and must not leak into the log along with the error text.
  for (const std::string& line : log->lines()) EXPECT_EQ(line.find(kKey), std::string::npos);
}

// The live transaction, refused by the install's own validation before anything changes.
TEST(HostedConnectionDefaultTransactionTest, AnEndpointWithAPortIsRefusedByTheInstall) {
  tessel::testing::TemporaryFolder folder;
  auto bundle = standins::testing::CoreTestBundle::create(folder.path());
  // runManagedTransaction is deliberately not replaced, so configure runs the default transaction
  // against the bundle's paths.
  HostedConnectionIntegration integration(
      bundle.paths(),
      testing::liveEnvironmentOf(bundle.paths(), std::make_shared<platform::CapturingSystemLog>()));
  auto edge = std::make_shared<FakePublicEdge>();
  integration.publicHTTPClient = edge;
  // The counter stands in for the real unregistration; zero shows that a refused install is not
  // followed by one.
  int disabled = 0;
  integration.disableTunnel = [&] { ++disabled; };

  EXPECT_EQ(messageOf([&] {
              // The port gets past configure's own endpoint check and is refused by the
              // transaction, hence a different message from the one for a trailing slash or query.
              integration.configure(kServerAPI, "https://mcp.example.test:8443/mcp", "token");
            }),
            kPublicAddressOriginOnly);
  EXPECT_EQ(disabled, 0);
  EXPECT_TRUE(edge->requests.empty());
  EXPECT_FALSE(std::filesystem::exists(bundle.paths().configurationFile()));
  EXPECT_FALSE(std::filesystem::exists(bundle.paths().tunnelTokenFile()));
}

TEST(HostedConnectionDefaultsTest, TheDefaultReadersOpenKestrelEnvOfThePaths) {
  tessel::testing::TemporaryFolder folder;
  HostedConnectionIntegration integration(testing::testPathsUnder(folder.path()),
                                          platform::Environment::live());
  // With no configuration file the two readers differ: the key reader throws, while the host
  // configuration reader reports absence as nullopt.
  EXPECT_EQ(messageOf([&] { integration.loadAccessKey(); }), kCannotReadAccessKey);
  EXPECT_EQ(integration.loadCurrentHostConfiguration(), std::nullopt);

  // An ofstream does not create missing directories, so the folder has to exist before the file is
  // opened.
  std::filesystem::create_directories(integration.paths.applicationSupportDirectory());
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the readers open it.
  std::ofstream(integration.paths.configurationFile())
      << "KESTREL_AUTH_TOKEN='" << kKey << "'\nKESTREL_OAUTH_PASSWORD='" << kKey
      << "'\nKESTREL_SERVER_URL='" << kOrigin << "'\nTESSEL_PUBLIC_MCP_ENDPOINT='" << kEndpoint << "'\n";
  EXPECT_EQ(integration.loadAccessKey(), kKey);
  EXPECT_EQ(integration.loadCurrentHostConfiguration(),
            (config::KestrelHostConfiguration{kEndpoint, kKey, config::KestrelConnectionStatus::unavailable}));
}

TEST(HostedConnectionDefaultsTest, TheDefaultConstructorTakesTheRunningProductsPaths) {
  tessel::testing::TemporaryFolder folder;
  auto bundle = config::testing::FixtureBundle::create(folder.path(), config::testing::FixtureIdentity::test);
  config::testing::TestRuntimeContextOptions options;
  options.bundle = bundle.mainBundle();
  options.home = folder.path() / "home";
  // Declared before the integration, so the test home and bundle are in force while the
  // constructor works out its paths and until it is destroyed.
  config::testing::TestRuntimeContext context(options);

  HostedConnectionIntegration integration(platform::Environment::live(bundle.path()));
  EXPECT_EQ(integration.paths, (config::AppPaths{folder.path() / "home", bundle.path(),
                                                 config::DesktopProductIdentity::test()}));
  // The controller must work on the same paths as the integration, or the two would act on
  // different installations.
  EXPECT_EQ(integration.controller->paths, integration.paths);
}

}  // namespace
}  // namespace tessel::install
