// Start, stop, the readiness ladder and the Tunnel reconciliation against real processes: an own
// tessel-launchd in a temporary HOME, the stand-in Core of an assembled bundle on a free port,
// the real lsof and the real clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "config/managed_runtime_error.h"
#include "config/validation_error.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "services/service_controller.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/testing/live_service_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The live runner, remembering the arguments of every launchctl run.
class RecordingRunner : public platform::ProcessRunner {
 public:
  // The path is compared as an exact string with the executable of each run, so it has to be
  // spelled just as the controller's platform passes it; a run under another spelling is still
  // executed but not recorded.
  explicit RecordingRunner(std::string launchctl) : launchctl_(std::move(launchctl)) {}

  platform::ProcessExecution run(const std::string& executable,
                                 const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 std::optional<double> timeoutSeconds) override {
    if (executable == launchctl_) {
      // The lock covers only the append and is released before the live run, so a slow launchctl
      // neither holds up other threads nor blocks launchctlRuns().
      std::lock_guard lock(mutex_);
      // Recorded before the execution, so a launchctl run that fails or throws is counted as well.
      launchctlRuns_.push_back(arguments);
    }
    return live_.run(executable, arguments, environment, timeoutSeconds);
  }

  // The launchctl runs whose first argument is `verb`.
  std::vector<std::vector<std::string>> launchctlRuns(const std::string& verb) const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> runs;
    for (const auto& run : launchctlRuns_) {
      // A run without arguments has no verb; the empty check has to come before run[0].
      if (!run.empty() && run[0] == verb) runs.push_back(run);
    }
    // The matches are copies, so the caller can go on reading them after the lock is gone while
    // further runs are recorded.
    return runs;
  }

 private:
  platform::LiveProcessRunner live_;
  const std::string launchctl_;
  // Mutable so that the const launchctlRuns() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> launchctlRuns_;
};

// A test bundle assembled in its own HOME served by its own tessel-launchd, kestrel.env naming a
// free loopback port, and a controller on the live platform of that bundle.
class ServiceFlowsE2ETest : public ::testing::Test, protected standins::testing::LiveServiceWorld {
 protected:
  // Whatever the agents still run is stopped by pid in the environment's teardown.
  ~ServiceFlowsE2ETest() override { noteAgentProcesses(); }

  // Replaces the whole file, so nothing of an earlier mode remains. The temporary stream is closed
  // at the end of its statement, before the permissions are narrowed to reading and writing by the
  // owner.
  void writeTunnelEnvironment(const std::string& text) {
    std::ofstream(paths_.tunnelEnvironmentFile(), std::ios::trunc) << text;
    fs::permissions(paths_.tunnelEnvironmentFile(),
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  // This is the registration, not whether launchd has the job loaded: after a bootout it is still
  // enabled while launchdLoaded() is false.
  platform::AgentServiceStatus coreStatus() { return controller_->coreAgentService()->status(); }
  platform::AgentServiceStatus tunnelStatus() {
    return controller_->tunnelAgentService()->status();
  }

  // Remembers the agents' current processes for the teardown.
  void noteAgentProcesses() {
    // A label without a printed pid is skipped. The tests call this while the agents run, because
    // after stop() the jobs are unloaded and the call in the destructor would miss a process that
    // outlived them.
    for (const std::string& label : {controller_->coreLabel(), controller_->tunnelLabel()}) {
      if (auto pid = environment_.printedPid(label)) environment_.notePid(*pid);
    }
  }

  // An inspection that yields no listener list counts as not free, so a wait for the free port
  // goes on instead of ending on an inconclusive answer.
  bool portIsFree() {
    TCPListenerInspection listing = controller_->listenerInspector().inspect(port_);
    return listing.kind == TCPListenerInspection::Kind::listeners && listing.listeners.empty();
  }

  // Has to be declared before controller_, whose initializer hands this runner to the live
  // platform; members are initialized in the order of their declaration.
  std::shared_ptr<RecordingRunner> runner_ =
      std::make_shared<RecordingRunner>(platform::buildToolPaths().launchctl);
  std::shared_ptr<ServiceController> controller_ =
      makeServiceController(paths_, livePlatform(runner_));
};

TEST_F(ServiceFlowsE2ETest, StartFromNothingThenStopLeavesNothing) {
  EXPECT_EQ(controller_->start(),
            (BackgroundServiceLifecycleResult{true, BackgroundServiceTunnelState::disabled()}));
  noteAgentProcesses();

  EXPECT_EQ(coreStatus(), platform::AgentServiceStatus::enabled);
  ServiceStatus status = controller_->status();
  EXPECT_TRUE(status.coreRunning);
  EXPECT_TRUE(status.healthy);
  EXPECT_FALSE(status.localConnectionInUse);
  EXPECT_EQ(status.version, "v1.4.2");
  EXPECT_EQ(controller_->inspectCoreListenerOwnership(port_), CoreListenerOwnership::owned);
  // Read before stop(), since an unloaded job has no pid left to ask for.
  auto core = environment_.printedPid(controller_->coreLabel());
  ASSERT_TRUE(core);

  controller_->stop();

  EXPECT_EQ(coreStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_EQ(tunnelStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_FALSE(controller_->launchdLoaded(controller_->coreLabel()));
  EXPECT_FALSE(controller_->launchdLoaded(controller_->tunnelLabel()));
  // The process and its port get up to ten seconds to disappear after stop() has returned, whereas
  // the registrations and the loaded jobs are checked at once.
  EXPECT_TRUE(environment_.waitUntil([&] { return environment_.isGone(*core); }, 10s));
  EXPECT_TRUE(environment_.waitUntil([&] { return portIsFree(); }, 10s));
}

TEST_F(ServiceFlowsE2ETest, AForeignListenerStopsTheStartBeforeAnyRegistration) {
  // The same Core executable, but launched directly rather than by launchd, so it occupies the
  // port without belonging to the controller's agent.
  standins::testing::StandinProcess stray(
      paths_.coreExecutable(), {"service", "launch-core"},
      {{"HOME", environment_.home().string()}, {"PATH", "/usr/bin:/bin"}},
      environment_.home() / "stray-core.log");
  // Noted before the assertion below, which can leave the test early with the process still
  // running.
  environment_.notePid(stray.pid());
  // The start may only be tried once the port is taken; earlier it could find the port free and
  // register the agent.
  ASSERT_TRUE(environment_.waitUntil([&] { return !portIsFree(); }, 10s)) << stray.log();

  try {
    controller_->start();
    ADD_FAILURE() << "no error";
  } catch (const config::ManagedRuntimeError& error) {
    EXPECT_EQ(error, config::ManagedRuntimeError::localConnectionInUse(false));
  }

  EXPECT_EQ(coreStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_EQ(tunnelStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_FALSE(controller_->launchdLoaded(controller_->coreLabel()));
  // The refused start must also leave the foreign process alone: it still lives and still holds
  // the port.
  EXPECT_TRUE(standins::testing::processAlive(stray.pid()));
  EXPECT_FALSE(portIsFree());
  stray.stop();
  EXPECT_FALSE(stray.running());
}

TEST_F(ServiceFlowsE2ETest, ACoreThatNeverAnswersHealthClimbsTheLadderOnce) {
  // The Core runs but answers its health check with 503. This is written before the start, so no
  // earlier check can pass.
  standins::writeKnobs(environment_.standinStateFolder(),
                       {{"kestrel", {{"health", {{"status", 503}}}}}});

  try {
    controller_->start();
    ADD_FAILURE() << "no error";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message,
              "Kestrel background service is enabled, but the health check did not pass.");
  }
  // The failed start leaves the agent registered, so its process has to be noted here too, and the
  // test ends with a stop().
  noteAgentProcesses();

  // One kickstart of its own, then one re-registration with the kickstart that follows it.
  const std::string target = environment_.target(controller_->coreLabel());
  auto kickstarts = runner_->launchctlRuns("kickstart");
  // An assertion, because the second entry is indexed next. That entry is compared whole, verb and
  // target without any option; the first is only counted.
  ASSERT_EQ(kickstarts.size(), 2u);
  EXPECT_EQ(kickstarts[1], (std::vector<std::string>{"kickstart", target}));
  auto lines = log_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Kestrel Core did not recover after kickstart; re-registering it once."),
            1);
  // With the re-registration line counted once above, exactly one other line may have been logged.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(coreStatus(), platform::AgentServiceStatus::enabled);

  controller_->stop();
}

TEST_F(ServiceFlowsE2ETest, TheTunnelFollowsTheModeAndTheComponent) {
  EXPECT_EQ(controller_->start().tunnel, BackgroundServiceTunnelState::disabled());
  EXPECT_EQ(tunnelStatus(), platform::AgentServiceStatus::notRegistered);

  // Quick mode is now configured but cloudflared is not installed: the start still succeeds,
  // reports the tunnel as degraded and leaves its agent unregistered.
  writeTunnelEnvironment("KESTREL_TUNNEL_MODE=quick\nKESTREL_TUNNEL_TARGET=http://127.0.0.1:" +
                         std::to_string(port_) + "\n");
  EXPECT_EQ(controller_->start().tunnel,
            BackgroundServiceTunnelState::degraded(
                BackgroundServiceTunnelDegradation::componentUnavailable));
  EXPECT_EQ(tunnelStatus(), platform::AgentServiceStatus::notRegistered);

  platform::LiveProcessRunner live;
  // The bundle's own Core installs the component below the application support directory, within
  // 30 seconds. The environment file stays as it is, so the installation alone turns degraded into
  // ready.
  platform::ProcessExecution install =
      live.run(paths_.coreExecutable().string(),
               {"component", "install", "cloudflared", "--runtime-root",
                paths_.applicationSupportDirectory().string(), "--json"},
               {}, 30.0);
  ASSERT_EQ(install.status, 0) << install.output;

  EXPECT_EQ(controller_->start().tunnel, BackgroundServiceTunnelState::ready());
  noteAgentProcesses();
  EXPECT_EQ(tunnelStatus(), platform::AgentServiceStatus::enabled);
  EXPECT_TRUE(environment_.printedPid(controller_->tunnelLabel()));

  // Nothing enables the tunnel again explicitly; the next start() alone is expected to bring it to
  // ready in the named mode.
  controller_->setTunnelEnabled(false);
  writeTunnelEnvironment("KESTREL_TUNNEL_MODE=named\nTUNNEL_TOKEN=eyJhIjoiOWE4YiJ9-named\n");
  EXPECT_EQ(controller_->start().tunnel, BackgroundServiceTunnelState::ready());
  noteAgentProcesses();
  auto tunnel = environment_.printedPid(controller_->tunnelLabel());
  ASSERT_TRUE(tunnel);
  EXPECT_TRUE(standins::testing::processAlive(*tunnel));

  controller_->stop();
  EXPECT_EQ(tunnelStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_TRUE(environment_.waitUntil([&] { return environment_.isGone(*tunnel); }, 10s));
}

TEST_F(ServiceFlowsE2ETest, AnEnabledCoreThatWasBootedOutIsRecoveredByTheStart) {
  ASSERT_TRUE(controller_->start().coreReady);
  noteAgentProcesses();
  // Unloads the job without going through the controller, so the registration stays enabled while
  // launchd no longer knows the job.
  platform::ProcessExecution bootout =
      environment_.launchctl({"bootout", environment_.target(controller_->coreLabel())});
  ASSERT_EQ(bootout.status, 0) << bootout.output;
  // Without this wait the next start could still meet the old Core on the port.
  ASSERT_TRUE(environment_.waitUntil([&] { return portIsFree(); }, 10s));
  // These two assertions pin down the starting point, enabled but not loaded; otherwise the start
  // below would not exercise the recovery.
  ASSERT_EQ(coreStatus(), platform::AgentServiceStatus::enabled);
  ASSERT_FALSE(controller_->launchdLoaded(controller_->coreLabel()));

  EXPECT_EQ(controller_->start(),
            (BackgroundServiceLifecycleResult{true, BackgroundServiceTunnelState::disabled()}));
  noteAgentProcesses();

  EXPECT_TRUE(controller_->status().healthy);
  auto lines = log_->lines();
  // The kickstart of the job launchd no longer has fails; only the re-registration reloads it.
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           // Only the prefix is compared, as the rest of the line carries the
                           // details of the failure.
                           return line.starts_with("Kestrel Core kickstart failed: ");
                         }),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Kestrel Core did not recover after kickstart; re-registering it once."),
            lines.end());
  controller_->stop();
}

}  // namespace
}  // namespace tessel::services
