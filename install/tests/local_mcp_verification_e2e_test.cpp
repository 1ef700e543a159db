// The local MCP verification against the stand-in Core running as a real process on a free
// loopback port; only the listener ownership check is faked. What reached the Core is read
// from its request log.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "base/cancellation.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/loopback_port.h"
#include "base/testing/temporary_folder.h"
#include "base/text.h"
#include "base/uuid.h"
#include "config/managed_runtime_error.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/mcp_probe.h"
#include "install/messages.h"
#include "install/testing/fake_installer_service.h"
#include "install/tests/raw_http_capture_server.h"
#include "net/local_url_session_http_client.h"
#include "standins/common/mcp_request_log.h"
#include "standins/kestrel/testing/core_test_bundle.h"

namespace tessel::install {
namespace {

using namespace std::chrono_literals;
using standins::MCPRequestRecord;
using standins::testing::CoreTestBundle;

// Held here as literal text because the test injects it through the fake service and expects the
// same words back unaltered.
const std::string kOwnershipUnknown = "Cannot verify ownership of the Kestrel Core local listener.";

// Swaps the first "%@" for the number, so a text ending in "(HTTP %@)." with 401 ends in "(HTTP
// 401).". The text must contain the placeholder: otherwise find gives npos and replace throws
// std::out_of_range.
std::string withStatus(std::string_view text, int status) {
  std::string message(text);
  return message.replace(message.find("%@"), 2, std::to_string(status));
}

using tessel::testing::readFile;

// The runner and its fake service live in the test process and the Core in its own; they meet at
// port_. A test adjusts the Core's knobs or the stored configuration, runs a verification, then
// compares the thrown error, the calls the fake recorded and the Core's log.
class LocalMCPVerification : public ::testing::Test {
 protected:
  // The key is new for each test, so finding it in a log could not be left over from another run.
  // The configuration is written here, ahead of any startCore, because the launch command carries
  // neither port nor key.
  LocalMCPVerification()
      : bundle_(CoreTestBundle::create(folder_.path())),
        port_(tessel::testing::freeLoopbackPort()),
        key_(base::asciiLowercased(base::makeUuid()) + "-key"),
        service_(std::make_shared<testing::FakeInstallerService>(bundle_.paths())),
        runner_(service_) {
    writeConfiguration(key_);
  }

  // Stops the Core by its pid and checks it gone.
  void TearDown() override {
    // Tests that run without a Core leave core_ null, and there is then no process to check.
    if (!core_) return;
    // The pid is taken before stop(), so the check below does not depend on what the object
    // reports once stopped.
    pid_t pid = core_->pid();
    core_->stop();
    EXPECT_FALSE(standins::testing::processAlive(pid));
  }

  // Also called in mid-test with an empty key, to leave a stored configuration that exists but has
  // no key.
  void writeConfiguration(const std::string& key) {
    bundle_.writeConfiguration(
        {{"KESTREL_HOST", "127.0.0.1"}, {"KESTREL_PORT", std::to_string(port_)}, {"KESTREL_AUTH_TOKEN", key}});
  }

  // Starts `kestrel service launch-core` and waits until /healthz answers.
  void startCore() {
    core_ = bundle_.start({"service", "launch-core"}, "core.log");
    net::LocalURLSessionHTTPClient client;
    services::MCPHTTPRequest health;
    health.url = "http://127.0.0.1:" + std::to_string(port_) + "/healthz";
    // A short limit per attempt keeps one stuck connection from using up the 15 seconds of
    // polling.
    health.timeout = 1s;
    bool answering = standins::testing::eventually(
        [&] {
          // While the Core is still starting, a refused connection or a timeout throws. Turning
          // that into false keeps the polling going instead of ending the test.
          try {
            return client.data(health).status == 200;
          } catch (const std::exception&) {
            return false;
          }
        },
        15s);
    ASSERT_TRUE(answering) << core_->log();
  }

  // Matches what the constructor stored, except that a test may name another host. It goes
  // straight to verifyLocalMCP, so the stored file plays no part in those tests.
  config::ServiceConfiguration configuration(const std::string& host = "127.0.0.1") const {
    config::ServiceConfiguration configuration;
    configuration.host = host;
    configuration.port = port_;
    configuration.authToken = key_;
    return configuration;
  }

  // Reads the log anew on each call, so an earlier result does not grow. The /healthz polls from
  // startCore are not in it: the first test finds exactly two entries after a start.
  std::vector<MCPRequestRecord> requests() const { return standins::recordedMCPRequests(bundle_.standinState()); }

  // The statuses the Core answered to /mcp since `before` requests had been logged.
  std::vector<int> statusesSince(std::size_t before) const {
    std::vector<int> statuses;
    auto all = requests();
    for (std::size_t i = before; i < all.size(); ++i) statuses.push_back(all[i].status);
    return statuses;
  }

  // The message of the ValidationError `action` throws.
  static std::string validationMessage(const std::function<void()>& action) {
    // Other exception types are not caught and fail the calling test, so a ManagedRuntimeError
    // cannot pass for a validation failure.
    try {
      action();
    } catch (const config::ValidationError& error) {
      return error.message;
    }
    // A text no real message equals, so an action that wrongly succeeds fails the comparison and
    // says why.
    return "(no ValidationError)";
  }

  // Declaration order matters: bundle_ is built inside folder_, service_ takes its paths from
  // bundle_, and runner_ takes service_. Destruction runs backwards, so folder_ outlives
  // everything placed in it.
  tessel::testing::TemporaryFolder folder_;
  CoreTestBundle bundle_;
  int port_;
  std::string key_;
  std::shared_ptr<testing::FakeInstallerService> service_;
  InstallerRunner runner_;
  std::unique_ptr<standins::testing::StandinProcess> core_;
};

TEST_F(LocalMCPVerification, TheStoredConfigurationPassesWithBothProbesInTheCoresLog) {
  startCore();

  // Takes no arguments: host, port and key come from the configuration the constructor wrote.
  runner_.verifyInstalledTesselLocalMCP();

  // One ownership check precedes each of the two probes, hence the same name twice.
  EXPECT_EQ(service_->calls(),
            (std::vector<std::string>{"validateCoreListenerOwnership", "validateCoreListenerOwnership"}));
  auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const MCPRequestRecord& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/mcp");
    EXPECT_EQ(request.body, std::string(kMCPProbeBody));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
  }
  // Order is part of the contract: the probe without a key goes first and must be refused with 401
  // before the key is sent at all.
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
  EXPECT_EQ(seen[0].status, 401);
  // The log holds a SHA-256 digest in place of the key, so the test can prove which key arrived
  // without the key being written down.
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer sha256:" + base::sha256Hex(key_));
  EXPECT_EQ(seen[1].status, 202);
  // The key itself never reaches the log.
  EXPECT_EQ(readFile(bundle_.standinState() / std::string(standins::kMCPRequestLogFileName)).find(key_),
            std::string::npos);
}

TEST_F(LocalMCPVerification, ACoreThatDoesNotGuardItsEndpointFailsNamingTheStatus) {
  startCore();
  // Answers 202, the status the keyed probe hopes for, so a client that followed the redirect
  // would turn the failure into a false success.
  testing::RawHTTPCaptureServer elsewhere("HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n");
  // `statuses` is what the Core should have logged for the case. A single entry means the run
  // ended at the keyless probe and the key was not sent.
  struct Case {
    const char* name;
    base::Json knobs;
    std::string key;
    std::string message;
    std::vector<int> statuses;
  };
  // A keyless 200 ends the run at once, giving {200}. A wrong key passes the first step with the
  // expected 401 and fails on the second, giving {401, 401}. A 307 is judged like any other
  // unexpected status, and the message names it.
  const Case cases[] = {
      {"unauthenticated 200", {{"mcp", {{"unauthenticated_status", 200}}}}, key_,
       withStatus(kLocalMCPAcceptedUnauthenticated, 200), {200}},
      {"wrong key", base::Json::object(), key_ + "-wrong", withStatus(kLocalMCPAccessKeyRejected, 401), {401, 401}},
      {"307 to the unauthenticated probe", {{"mcp", {{"redirect", elsewhere.url()}}}}, key_,
       withStatus(kLocalMCPAcceptedUnauthenticated, 307), {307}},
      {"307 to the keyed probe", {{"mcp", {{"authorized_redirect", elsewhere.url()}}}}, key_,
       withStatus(kLocalMCPAccessKeyRejected, 307), {401, 307}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One Core process serves all the cases; the knobs are replaced between them, so a setting
    // from one case must not reach the next.
    bundle_.setKnobs(c.knobs);
    std::size_t before = requests().size();

    // The runner sends c.key while the Core keeps the key it was configured with, which is how the
    // "wrong key" case gets its second 401.
    EXPECT_EQ(validationMessage([&] { runner_.verifyLocalMCP(configuration(), c.key); }), c.message);

    EXPECT_EQ(statusesSince(before), c.statuses);
  }
  EXPECT_EQ(elsewhere.connections(), 0);
}

// No Core is started. The faked ownership check passes, the first probe finds nobody, and the
// single recorded call shows that the second check is not reached.
TEST_F(LocalMCPVerification, NothingListeningCannotBeReached) {
  EXPECT_EQ(validationMessage([&] { runner_.verifyLocalMCP(configuration(), key_); }), kLocalMCPUnreachable);
  EXPECT_EQ(service_->calls(), std::vector<std::string>{"validateCoreListenerOwnership"});
}

TEST_F(LocalMCPVerification, ACoreAnsweringAfterFiveSecondsCannotBeReached) {
  startCore();
  // Longer than the five seconds a probe may take, so the answer comes too late to count.
  bundle_.setKnobs({{"mcp", {{"delay_ms", 6500}}}});
  auto started = std::chrono::steady_clock::now();

  EXPECT_EQ(validationMessage([&] { runner_.verifyLocalMCP(configuration(), key_); }), kLocalMCPUnreachable);

  auto waited = std::chrono::steady_clock::now() - started;
  // The lower bound allows 100 ms of slack under the five seconds. The upper bound lies below the
  // Core's delay, so the wait must have ended by timeout and not by the late answer.
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6500ms);
}

TEST_F(LocalMCPVerification, AStoppedVerificationEndsAsACancellation) {
  startCore();
  // Below the five-second probe limit, so a timeout cannot be what ends the call early.
  bundle_.setKnobs({{"mcp", {{"delay_ms", 4000}}}});
  std::stop_source stop;
  // The 300 ms give the first probe time to be under way. The thread is declared after `stop` and
  // therefore joins before `stop` is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();

  EXPECT_THROW(runner_.verifyLocalMCP(configuration(), key_, stop.get_token()), base::CancellationError);

  // Two seconds is half the Core's delay: the stop has to interrupt the wait, not merely be
  // noticed after the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(LocalMCPVerification, OnlyTheLoopbackAddressItselfIsProbed) {
  startCore();
  for (const char* host : {"0.0.0.0", "localhost", "::1", "[::1]", "", " 127.0.0.1", "127.000.0.1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(validationMessage([&] { runner_.verifyLocalMCP(configuration(host), key_); }),
              kLocalMCPAddressUnavailable);
  }
  // The address is refused before the ownership check, so neither the service nor the Core sees
  // anything.
  EXPECT_TRUE(service_->calls().empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(LocalMCPVerification, AForeignOwnerStopsTheVerificationBeforeAnyProbe) {
  startCore();
  service_->failOn("validateCoreListenerOwnership",
                   std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false)));
  try {
    runner_.verifyLocalMCP(configuration(), key_);
    FAIL() << "a foreign owner passed";
  } catch (const config::ManagedRuntimeError& error) {
    // Compares the whole error, since this type must come through as it is and not be turned into
    // a ValidationError.
    EXPECT_EQ(error, config::ManagedRuntimeError::localConnectionInUse(false));
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(LocalMCPVerification, OwnershipFailuresPassUnchangedAndTheKeyIsSentOnlyAfterTheSecondCheck) {
  startCore();
  // The last argument picks the call that fails: 1 is the check before the keyless probe, 2 the
  // check before the keyed one.
  service_->failOn("validateCoreListenerOwnership",
                   std::make_exception_ptr(config::ValidationError(kOwnershipUnknown)), 1);
  EXPECT_EQ(validationMessage([&] { runner_.verifyLocalMCP(configuration(), key_); }), kOwnershipUnknown);
  EXPECT_TRUE(requests().empty());

  // The listener changes hands after the unauthenticated probe: the key is never sent.
  auto changing = std::make_shared<testing::FakeInstallerService>(bundle_.paths());
  changing->failOn("validateCoreListenerOwnership",
                   std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false)), 2);
  // A new runner on its own fake starts counting calls afresh, so the failure lands on this run's
  // second check.
  EXPECT_THROW(InstallerRunner(changing).verifyLocalMCP(configuration(), key_), config::ManagedRuntimeError);
  auto seen = requests();
  // Exactly one request, counted from an empty log: the keyless probe went out after the first
  // check passed, and the failed second check held back the other.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
}

TEST_F(LocalMCPVerification, TheStoredConfigurationMustBeManagedPresentAndKeyed) {
  startCore();
  config::AppPaths plainPaths = bundle_.paths();
  // Changing just the logs folder name is enough for the paths not to count as managed, although a
  // keyed configuration is still stored at this point.
  plainPaths.productIdentity.logsDirectoryName += " Other";
  auto plainService = std::make_shared<testing::FakeInstallerService>(plainPaths);
  EXPECT_EQ(validationMessage([&] { InstallerRunner(plainService).verifyInstalledTesselLocalMCP(); }),
            kLocalMCPConfigurationUnreadable);
  EXPECT_TRUE(plainService->calls().empty());

  // An empty key and a missing file give the same message as unmanaged paths, so callers cannot
  // tell the three apart by text.
  writeConfiguration("");
  EXPECT_EQ(validationMessage([&] { runner_.verifyInstalledTesselLocalMCP(); }), kLocalMCPConfigurationUnreadable);

  std::filesystem::remove(bundle_.paths().configurationFile());
  EXPECT_EQ(validationMessage([&] { runner_.verifyInstalledTesselLocalMCP(); }), kLocalMCPConfigurationUnreadable);

  EXPECT_TRUE(service_->calls().empty());
  EXPECT_TRUE(requests().empty());
}

TEST_F(LocalMCPVerification, TheStatusIsFilledInAfterTheTranslationIsLookedUp) {
  startCore();
  tessel::testing::TemporaryFolder appFolder;
  auto app = config::testing::FixtureBundle::create(appFolder.path(), config::testing::FixtureIdentity::test);
  std::filesystem::create_directories(app.resourcesPath() / "zh-Hans.lproj");
  // The entry's key is the template with "%@" still in it. If the number were put in first, the
  // lookup would search for "(HTTP 401)" and miss. The temporary stream closes at the end of the
  // statement, so the file is complete before the context is created.
  std::ofstream(app.resourcesPath() / "zh-Hans.lproj" / "Localizable.strings")
      << "\"Local MCP Access Key verification failed (HTTP %@).\" = \"本地 MCP 访问密钥验证失败（HTTP %@）。\";\n";
  // Must stay alive through the verification below, which looks up its message under this bundle
  // and language.
  config::testing::TestRuntimeContext context({.bundle = app.mainBundle(), .preferredLanguages = {"zh-Hans"}});

  EXPECT_EQ(validationMessage([&] { runner_.verifyLocalMCP(configuration(), "wrong"); }),
            "本地 MCP 访问密钥验证失败（HTTP 401）。");
}

}  // namespace
}  // namespace tessel::install
