// The health answer, the health URL and the health waits, on a faked machine in virtual time.
#include "services/core_health_probe.h"

#include <gtest/gtest.h>

#include <limits>
#include <stop_token>

#include "base/cancellation.h"
#include "config/managed_runtime_error.h"
#include "platform/main_bundle.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeLaunchdWorld;

// Takes the host exactly as given, empty or malformed ones included, and leaves the other settings
// at their defaults.
config::ServiceConfiguration configurationFor(std::string host, int port) {
  config::ServiceConfiguration configuration;
  configuration.host = std::move(host);
  configuration.port = port;
  return configuration;
}

TEST(HealthURLTest, FollowsTheHealthHost) {
  struct Case {
    std::string host;
    // Empty when no health URL may be formed from the host.
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "http://127.0.0.1:8765/healthz"},
      {"0.0.0.0", "http://127.0.0.1:8765/healthz"},
      {"", "http://127.0.0.1:8765/healthz"},
      {"::", "http://[::1]:8765/healthz"},
      {"[::]", "http://[::1]:8765/healthz"},
      {"::1", "http://[::1]:8765/healthz"},
      {"[::1]", "http://[::1]:8765/healthz"},
      {"localhost", "http://localhost:8765/healthz"},
      {"192.168.1.20", "http://192.168.1.20:8765/healthz"},
      // Hosts that form no URL, or that would turn into another host, user, path or query.
      {"exa mple", std::nullopt},
      {"host/path", std::nullopt},
      {"user@host", std::nullopt},
      {"host?x=1", std::nullopt},
      {"host#part", std::nullopt},
      {"[::1", std::nullopt},
      {"fe80::1%en0", std::nullopt},
      {"h\xC3\xA9te", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(healthURL(configurationFor(c.host, 8765)), c.url) << "host \"" << c.host << "\"";
  }
  // The table uses one port throughout; a second one shows that the port is taken from the
  // configuration.
  EXPECT_EQ(healthURL(configurationFor("127.0.0.1", 42372)), "http://127.0.0.1:42372/healthz");
}

TEST(HealthPayloadTest, DecodesOnlyBothKeysOfTheirExactTypes) {
  struct Case {
    std::string body;
    std::optional<HealthPayload> payload;
  };
  // Decoding judges only the shape of the body: ok false with an empty version is still a payload.
  // Whether it counts as healthy is for the waits to decide.
  const std::vector<Case> cases = {
      {R"({"ok":true,"version":"1.4.0"})", HealthPayload{true, "1.4.0"}},
      {R"({"ok":false,"version":""})", HealthPayload{false, ""}},
      {R"({"uptime":12,"ok":true,"version":"v2","extra":{"a":[1]}})", HealthPayload{true, "v2"}},
      {R"({"ok":true,"version":null})", std::nullopt},
      {R"({"ok":true})", std::nullopt},
      {R"({"version":"1.4.0"})", std::nullopt},
      {R"({"ok":"true","version":"1.4.0"})", std::nullopt},
      {R"({"ok":1,"version":"1.4.0"})", std::nullopt},
      {R"({"ok":true,"version":140})", std::nullopt},
      {R"([{"ok":true,"version":"1.4.0"}])", std::nullopt},
      {R"({"ok":true,"version":"1.4.0"} trailing)", std::nullopt},
      {"", std::nullopt},
      {"<html>ok</html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(HealthPayload::decode(c.body), c.payload) << c.body;
}

// A world with an installed runtime whose Core agent is enabled and whose kestrel.env names
// kPort; the Core itself is started by each test as it needs.
class HealthProbeTest : public ::testing::Test {
 protected:
  // Several tests below spell this port out in URLs, kestrel.env texts and lsof endpoints, so
  // those literals must change along with it.
  static constexpr int kPort = 42372;

  // Status 1 is "enabled". Nothing here runs a process or sends a request, so the tests can count
  // both from zero.
  HealthProbeTest() {
    world_.installRuntime("KESTREL_PORT=" + std::to_string(kPort) + "\n");
    world_.setAgentStatus(world_.corePlist(), 1);
  }

  // Makes a new controller on each call. What carries over from one call to the next is therefore
  // the state of the world behind the shared platform.
  std::shared_ptr<ServiceController> controller() {
    return makeServiceController(world_.paths(), platform_);
  }

  // Has to match the URL the controller builds character for character, because the fake client
  // answers exact URLs only.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(kPort) + "/healthz"; }

  // Counts from the start of the test, not since the last check, so later expectations include
  // earlier runs.
  std::size_t launchctlRuns() const {
    return world_.runsOf(FakeLaunchdWorld::kLaunchctlPath).size();
  }
  std::size_t lsofRuns() const { return world_.runsOf(FakeLaunchdWorld::kLsofPath).size(); }

  FakeLaunchdWorld world_;
  // Initialised from world_, so it must stay declared after it.
  ServicePlatform platform_ = world_.platform();
  config::ServiceConfiguration configuration_ = configurationFor("127.0.0.1", kPort);
};

TEST_F(HealthProbeTest, FetchHealthSendsOneBoundedGetAndAcceptsOnlyA200ForThatURL) {
  // The Core reports ok false here and the payload is still returned: fetchHealth passes on what
  // was said without judging it.
  world_.answerHTTP(url(), MCPHTTPResponse{200, "", {}, R"({"ok":false,"version":"1.4.0"})"});
  EXPECT_EQ(controller()->fetchHealth(url()), (HealthPayload{false, "1.4.0"}));
  ASSERT_EQ(world_.requests().size(), 1u);
  const MCPHTTPRequest request = world_.requests()[0].request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, url());
  EXPECT_EQ(request.timeout, 2500ms);
  EXPECT_TRUE(request.headers.empty());
  EXPECT_TRUE(request.body.empty());

  struct Case {
    const char* name;
    MCPHTTPResponse response;
  };
  const std::string good = R"({"ok":true,"version":"1.4.0"})";
  // The first four cases carry a good body, so only the status or the URL can cause the refusal;
  // the stray URL differs by no more than a trailing slash. The last case turns this round, with a
  // good status and an incomplete body.
  const std::vector<Case> refused = {
      {"redirect", {307, "", {{"Location", "/elsewhere"}}, good}},
      {"server error", {500, "", {}, good}},
      {"no content", {204, "", {}, good}},
      {"another response URL", {200, "http://127.0.0.1:42372/healthz/", {}, good}},
      {"a body without version", {200, "", {}, R"({"ok":true})"}},
  };
  for (const auto& c : refused) {
    world_.answerHTTP(url(), c.response);
    EXPECT_EQ(controller()->fetchHealth(url()), std::nullopt) << c.name;
  }
  world_.stopAnswering(url());
  EXPECT_EQ(controller()->fetchHealth(url()), std::nullopt) << "connection refused";
}

TEST_F(HealthProbeTest, FetchHealthTurnsOnlyACancellationIntoAnError) {
  // A cancellation has to reach the caller, who could not otherwise tell a stopped probe from a
  // Core that gave no answer.
  world_.answerHTTP(
      url(), [](const MCPHTTPRequest&) -> MCPHTTPResponse { throw base::CancellationError(); });
  EXPECT_THROW(controller()->fetchHealth(url()), base::CancellationError);
  // Not an HTTP error type, yet it must end as "no answer" like a refused connection.
  world_.answerHTTP(url(), [](const MCPHTTPRequest&) -> MCPHTTPResponse {
    throw std::runtime_error("odd failure");
  });
  EXPECT_EQ(controller()->fetchHealth(url()), std::nullopt);
}

TEST_F(HealthProbeTest, WaitReturnsTheFirstHealthyAnswerOfItsOwnCore) {
  // The Core agent is loaded at once; its process listens and answers from t+2 s.
  world_.stopJob(world_.coreLabel());
  // The clock runs this event while the fourth sleep moves it from 1.5 s to 2 s, so the Core is
  // already listening when the fifth pass begins.
  world_.clock().at(2s, [this] { world_.startCore(kPort, true, "1.4.0"); });
  auto payload = controller()->waitForOwnedHealth(configuration_, 5.0);
  EXPECT_EQ(payload, (HealthPayload{true, "1.4.0"}));
  EXPECT_EQ(world_.clock().elapsed(), 2s);
  // Passes at 0, 0.5, 1, 1.5 found nobody listening and asked nothing; the pass at 2 s asked once.
  EXPECT_EQ(lsofRuns(), 5u);
  ASSERT_EQ(world_.requests().size(), 1u);
  EXPECT_EQ(world_.requests()[0].at, 2s);
  // Four sleeps lie between five passes; the healthy answer returns at once, without a further
  // sleep.
  EXPECT_EQ(world_.clock().sleeps(), std::vector<std::chrono::nanoseconds>(4, 500ms));
}

TEST_F(HealthProbeTest, AnswersThatAreNotHealthyPollUntilTheDeadline) {
  struct Case {
    const char* name;
    MCPHTTPResponse response;
  };
  const std::vector<Case> cases = {
      {"ok false", {200, "", {}, R"({"ok":false,"version":"1.4.0"})"}},
      {"redirect", {302, "", {{"Location", "http://127.0.0.1:42372/login"}}, ""}},
      {"missing version", {200, "", {}, R"({"ok":true})"}},
      {"server error", {500, "", {}, R"({"ok":true,"version":"1.4.0"})"}},
  };
  for (const auto& c : cases) {
    // A new world for each case starts the clock and the request list at zero, which the exact
    // figures below rely on.
    FakeLaunchdWorld world;
    world.installRuntime("KESTREL_PORT=42372\n");
    world.setAgentStatus(world.corePlist(), 1);
    world.startCore(kPort);
    // Must come after startCore, which sets up a healthy answer for this same URL that the case's
    // response has to replace.
    world.answerHTTP(url(), c.response);
    auto controller = makeServiceController(world.paths(), world.platform());
    EXPECT_EQ(controller->waitForOwnedHealth(configuration_, 2.0), std::nullopt) << c.name;
    EXPECT_EQ(world.clock().elapsed(), 2s) << c.name;
    // Passes at 0, 0.5, 1 and 1.5 s send one request each. At 2 s the deadline has been reached,
    // so there is no fifth.
    EXPECT_EQ(world.requests().size(), 4u) << c.name;
    EXPECT_FALSE(controller->waitForHealth(configuration_, 1.0)) << c.name;
  }
}

TEST_F(HealthProbeTest, PortsNotYetVerifiableArePolledWithoutARequest) {
  pid_t core = world_.startCore(kPort);
  // This kind of exception also moves the virtual clock by the run's time-out, as a real hanging
  // lsof would use up time.
  world_.failLsof(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  // The lsof bound (2 s) passes inside the first pass; the deadline is only tested between passes.
  EXPECT_EQ(controller()->waitForOwnedHealth(configuration_, 1.0), std::nullopt);
  // The 2 s spent in lsof plus one 500 ms sleep. Only then is the 1 s deadline found to have
  // passed, which is why lsof ran just once.
  EXPECT_EQ(world_.clock().elapsed(), 2500ms);
  EXPECT_EQ(lsofRuns(), 1u);
  EXPECT_TRUE(world_.requests().empty());

  // Only an IPv6 listener: nothing counted listens.
  world_.failLsof(nullptr);
  world_.removeListenersOf(core);
  // The pid is still the Core's and its health answer is still in place, so the address family is
  // all that keeps the probe from sending a request.
  world_.addListener({kPort, core, "IPv6", "[::1]:42372"});
  EXPECT_EQ(controller()->waitForOwnedHealth(configuration_, 1.0), std::nullopt);
  EXPECT_TRUE(world_.requests().empty());
}

TEST_F(HealthProbeTest, AForeignListenerFailsTheFirstPass) {
  world_.startCore(kPort);
  // The Core keeps its own listener, so two processes now share the port. Finding the right one
  // among them must not be enough.
  world_.listenOnLoopback(world_.newPid(), kPort);
  // Caught by hand because the error's value is compared, not just its type; the ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    controller()->waitForOwnedHealth(configuration_, 30.0);
    ADD_FAILURE() << "no error";
  } catch (const config::ManagedRuntimeError& error) {
    EXPECT_EQ(error, config::ManagedRuntimeError::localConnectionInUse(false));
  }
  // The error comes at once, without using any of the 30 s: a foreign listener is not something to
  // wait out.
  EXPECT_EQ(world_.clock().elapsed(), 0s);
  EXPECT_EQ(lsofRuns(), 1u);
  EXPECT_TRUE(world_.requests().empty());
  // The two yes-or-no questions report the same situation as false instead of throwing.
  EXPECT_FALSE(controller()->waitForHealth(configuration_, 30.0));
  EXPECT_FALSE(controller()->coreReadyForCurrentApp(configuration_, 30.0));
}

TEST_F(HealthProbeTest, ATimeOutOfZeroOrLessRunsNoPass) {
  world_.startCore(kPort);
  // NaN needs its own case: each ordered comparison with it is false, so a test such as "timeout
  // <= 0" alone would let it through.
  for (double timeout : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(controller()->waitForOwnedHealth(configuration_, timeout), std::nullopt);
  }
  EXPECT_TRUE(world_.runs().empty());
  EXPECT_TRUE(world_.requests().empty());

  // Readiness still checks registration and launchd first.
  EXPECT_FALSE(controller()->coreReadyForCurrentApp(configuration_, 0.0));
  // The single launchctl run comes from the readiness check; the waits above added none.
  EXPECT_EQ(launchctlRuns(), 1u);
  EXPECT_EQ(lsofRuns(), 0u);
  EXPECT_TRUE(world_.requests().empty());
}

TEST_F(HealthProbeTest, AStopDuringASleepCancels) {
  // With ok false the wait never succeeds, so it is still polling when the stop arrives.
  world_.startCore(kPort, false, "1.4.0");
  std::stop_source stop;
  // Passes run at 0, 0.5 and 1 s, giving the three requests below. The stop then falls inside the
  // sleep from 1 s to 1.5 s and ends it at 1.25 s.
  world_.clock().at(1250ms, [&stop] { stop.request_stop(); });
  EXPECT_THROW(controller()->waitForOwnedHealth(configuration_, 10.0, stop.get_token()),
               base::CancellationError);
  EXPECT_EQ(world_.clock().elapsed(), 1250ms);
  EXPECT_EQ(world_.requests().size(), 3u);

  // Stopped before it starts: no pass at all, and the answers that never throw say false.
  const std::size_t runs = world_.runs().size();
  EXPECT_THROW(controller()->waitForOwnedHealth(configuration_, 10.0, stop.get_token()),
               base::CancellationError);
  // Compared with the count taken beforehand, because the runs of the first wait are still in the
  // list.
  EXPECT_EQ(world_.runs().size(), runs);
  EXPECT_FALSE(controller()->waitForHealth(configuration_, 10.0, stop.get_token()));
  EXPECT_FALSE(controller()->coreReadyForCurrentApp(configuration_, 10.0, stop.get_token()));
}

TEST_F(HealthProbeTest, ReadyWhenTheDisplayVersionsMatch) {
  struct Case {
    std::string coreVersion;
    base::Json info;
    bool ready;
  };
  const base::Json testApp = {{"CFBundleIdentifier", "app.tessel.test"},
                              {"CFBundleShortVersionString", "1.4.0"}};
  base::Json releaseVersion = testApp;
  // Takes precedence over the short version string: with both present, a Core at 1.5.0 is ready
  // and one at 1.4.0 is not.
  releaseVersion["KestrelReleaseVersion"] = "1.5.0";
  base::Json otherApp = {{"CFBundleIdentifier", "com.example.host"},
                         {"CFBundleShortVersionString", "1.4.0"},
                         {"KestrelRuntimeVersion", "2.0.0"}};
  // Has the same runtime version key as otherApp, so only the bundle identifier explains their
  // opposite results.
  base::Json tesselRuntime = testApp;
  tesselRuntime["KestrelRuntimeVersion"] = "2.0.0";
  // A lower-case leading v and surrounding white space are ignored in the Core's version, but a
  // capital V is not, and an empty version never matches.
  const std::vector<Case> cases = {
      {"1.4.0", testApp, true},
      {"v1.4.0", testApp, true},
      {" 1.4.0\n", testApp, true},
      {"1.4.1", testApp, false},
      {"V1.4.0", testApp, false},
      {"", testApp, false},
      {"1.5.0", releaseVersion, true},
      {"1.4.0", releaseVersion, false},
      // A host app that is not Tessel expects the runtime version; Tessel itself never does.
      {"2.0.0", otherApp, true},
      {"1.4.0", otherApp, false},
      {"1.4.0", tesselRuntime, true},
      {"2.0.0", tesselRuntime, false},
  };
  for (const auto& c : cases) {
    FakeLaunchdWorld world;
    world.installRuntime("KESTREL_PORT=42372\n");
    world.setAgentStatus(world.corePlist(), 1);
    world.startCore(kPort, true, c.coreVersion);
    ServicePlatform platform = world.platform();
    // Replaces only the bundle information; processes, HTTP and the clock still come from this
    // case's world.
    platform.mainBundle =
        std::make_shared<platform::FixedMainBundle>(world.paths().appBundle, c.info);
    auto controller = makeServiceController(world.paths(), platform);
    EXPECT_EQ(controller->coreReadyForCurrentApp(configuration_, 3.0), c.ready)
        << "Core \"" << c.coreVersion << "\" with " << c.info.dump();
  }
}

TEST_F(HealthProbeTest, ReadinessAsksNothingOfACoreThatIsNotEnabledAndRunning) {
  // The Core runs and answers healthily throughout the loop, so its registration status is the
  // sole reason for each refusal.
  world_.startCore(kPort);
  for (int status : {0, 2, 3, 7}) {
    world_.setAgentStatus(world_.corePlist(), status);
    EXPECT_FALSE(controller()->coreReadyForCurrentApp(configuration_, 3.0)) << status;
  }
  // The status is checked before launchd or the port, so a Core that is not enabled costs no
  // process run at all.
  EXPECT_TRUE(world_.runs().empty());
  EXPECT_TRUE(world_.requests().empty());

  // Enabled, but launchd has no process: one launchctl run and nothing else.
  world_.setAgentStatus(world_.corePlist(), 1);
  world_.stopJob(world_.coreLabel());
  EXPECT_FALSE(controller()->coreReadyForCurrentApp(configuration_, 3.0));
  ASSERT_EQ(world_.runs().size(), 1u);
  EXPECT_EQ(world_.runs()[0].arguments,
            (std::vector<std::string>{"print", "gui/501/app.tessel.test.core-v2"}));
  EXPECT_TRUE(world_.requests().empty());
}

TEST_F(HealthProbeTest, ReadinessReadsKestrelEnvWhenGivenNoConfiguration) {
  world_.startCore(kPort);
  EXPECT_TRUE(controller()->coreReadyForCurrentApp(std::nullopt, 3.0));
  ASSERT_EQ(world_.requests().size(), 1u);
  // No configuration was passed in, so the port in this URL can only have come from kestrel.env.
  EXPECT_EQ(world_.requests()[0].request.url, url());

  // An invalid or missing file: false, with no port inspected.
  for (std::optional<std::string> text :
       {std::optional<std::string>("KESTREL_PORT=abc\n"), std::optional<std::string>()}) {
    if (text) {
      world_.writeConfiguration(*text);
    } else {
      // Removes the invalid file that the previous round wrote, leaving none to read.
      std::filesystem::remove(world_.paths().configurationFile());
    }
    EXPECT_FALSE(controller()->coreReadyForCurrentApp(std::nullopt, 3.0));
  }
  // This one run belongs to the successful check at the top; neither bad file led to another.
  EXPECT_EQ(lsofRuns(), 1u);
  // A host that forms no health URL: false before any listing.
  EXPECT_FALSE(controller()->coreReadyForCurrentApp(configurationFor("bad host", kPort), 3.0));
  EXPECT_EQ(lsofRuns(), 1u);
}

}  // namespace
}  // namespace tessel::services
