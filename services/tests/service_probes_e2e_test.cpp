// The probes against real processes: an own tessel-launchd in a temporary HOME, the real lsof,
// the stand-in Core of an assembled bundle on a free port, and libcurl on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/clock.h"
#include "base/testing/temporary_folder.h"
#include "config/managed_runtime_error.h"
#include "platform/file_descriptor.h"
#include "platform/main_bundle.h"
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
using standins::testing::StandinProcess;
using standins::testing::listenOn;

// A test bundle assembled in its own HOME served by its own tessel-launchd, kestrel.env naming a
// free loopback port, and a controller on the live platform of that bundle.
class ServiceProbesE2ETest : public ::testing::Test, protected standins::testing::LiveServiceWorld {
 protected:
  // The LiveServiceWorld base is constructed before this initializer runs, so paths_ and
  // livePlatform() can be used here. On teardown the fixture's hold on the controller goes first,
  // before the world it works on.
  std::shared_ptr<ServiceController> controller_ =
      makeServiceController(paths_, livePlatform());
};

TEST_F(ServiceProbesE2ETest, CoreAgentRegisteredThroughTheSeamOwnsItsPortAndIsReady) {
  controller_->coreAgentService()->registerService();
  // Registering the agent does not yet show that the Core answers, so the pid, listener and status
  // checks below wait for health first.
  ASSERT_TRUE(controller_->waitForHealth(configuration_, 20.0));

  LaunchdProcessInspection inspection =
      controller_->launchdProcessInspection(controller_->coreLabel());
  ASSERT_TRUE(inspection.isRunning());
  const pid_t core = static_cast<pid_t>(inspection.pid);
  environment_.notePid(core);
  // The environment reads the job's pid by its own route, so a mistake in the controller's reading
  // of launchctl shows up as a difference.
  EXPECT_EQ(environment_.printedPid(controller_->coreLabel()), core);
  // The job's process is the stand-in Core itself, as it records its own pid.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(core) + "/exe"),
            fs::canonical(paths_.coreExecutable()));
  // The last service call is taken instead of a fixed count, so earlier recorded calls would not
  // disturb the check.
  auto launches = kestrelCalls("service");
  ASSERT_FALSE(launches.empty());
  EXPECT_EQ(launches.back()["argv"], base::Json({"service", "launch-core"}));
  EXPECT_EQ(launches.back()["pid"], core);

  // Checks the raw listing before the verdict built on it: the Core owns the port when the
  // listening pid is the pid of its launchd job.
  TCPListenerInspection listing = controller_->listenerInspector().inspect(port_);
  ASSERT_EQ(listing.kind, TCPListenerInspection::Kind::listeners);
  // Searches for the IPv4 entry because the list may hold further sockets; the loop after it then
  // requires each entry to belong to the Core.
  EXPECT_NE(
      std::find(listing.listeners.begin(), listing.listeners.end(),
                TCPListener{core, TCPAddressFamily::ipv4, "127.0.0.1:" + std::to_string(port_)}),
      listing.listeners.end());
  for (const TCPListener& listener : listing.listeners) EXPECT_EQ(listener.pid, core);
  EXPECT_EQ(controller_->inspectCoreListenerOwnership(port_), CoreListenerOwnership::owned);
  EXPECT_NO_THROW(controller_->rejectExternalListener(port_));
  EXPECT_NO_THROW(controller_->validateCoreListenerOwnership(configuration_));

  ServiceStatus status = controller_->status();
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.coreRegistered);
  EXPECT_FALSE(status.requiresApproval);
  EXPECT_TRUE(status.coreRunning);
  EXPECT_TRUE(status.healthy);
  EXPECT_FALSE(status.localConnectionInUse);
  EXPECT_EQ(status.version, "v1.4.2");
  EXPECT_EQ(status.configuration, configuration_);
  EXPECT_EQ(status.orrinState, OrrinConnectionState::unpaired);
  EXPECT_EQ(controller_->updateServiceProcessIDs(), (ServiceProcessIDs{core, std::nullopt}));

  EXPECT_TRUE(controller_->coreReadyForCurrentApp(std::nullopt, 10.0));
  // A rejected listener leaves a line in this log, as the next test shows, so an empty log means
  // no conflict was reported along the way.
  EXPECT_TRUE(log_->lines().empty());
}

TEST_F(ServiceProbesE2ETest, ACoreStartedOutsideLaunchdIsAForeignListener) {
  // The same Core program, but started by hand rather than by the Core agent.
  StandinProcess stray(paths_.coreExecutable(), {"service", "launch-core"},
                       {{"HOME", environment_.home().string()}, {"PATH", "/usr/bin:/bin"}},
                       environment_.home() / "stray-core.log");
  environment_.notePid(stray.pid());
  // Starting the process does not mean it has bound the port yet, so the listing is polled for up
  // to ten seconds; on failure the stray's log is printed.
  ASSERT_TRUE(standins::testing::eventually(
      [&] {
        auto listing = controller_->listenerInspector().inspect(port_);
        // An entry is required as well as the right kind, so that a listing with no entries does
        // not end the wait early.
        return listing.kind == TCPListenerInspection::Kind::listeners && !listing.listeners.empty();
      },
      10s))
      << stray.log();

  EXPECT_EQ(controller_->inspectCoreListenerOwnership(port_), CoreListenerOwnership::foreign);
  try {
    controller_->rejectExternalListener(port_);
    // Reached only when nothing was thrown. The try block stands in for EXPECT_THROW because the
    // error's value is compared, not just its type.
    ADD_FAILURE() << "no error";
  } catch (const config::ManagedRuntimeError& error) {
    EXPECT_EQ(error, config::ManagedRuntimeError::localConnectionInUse(false));
  }
  ASSERT_EQ(log_->lines().size(), 1u);
  // The whole line is compared, so a change to its wording or field order has to be made here too.
  EXPECT_EQ(log_->lines()[0], "Tessel Test 本地 listener 冲突：environment=app.tessel.test port=" +
                                  std::to_string(port_) + " pids=" + std::to_string(stray.pid()));
  // The stray is the same program on the right port, so what refuses it is the owner of the port,
  // not the answer it might give.
  EXPECT_THROW(controller_->waitForOwnedHealth(configuration_, 5.0), config::ManagedRuntimeError);

  // Without an enabled Core agent the snapshot does not call it a conflict.
  ServiceStatus status = controller_->status();
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.coreRegistered);
  EXPECT_FALSE(status.localConnectionInUse);
  EXPECT_FALSE(status.healthy);

  stray.stop();
  EXPECT_FALSE(stray.running());
}

TEST_F(ServiceProbesE2ETest, AProcessOn127001IsForeignAndOneOnlyOnIPv6LoopbackIsNotListening) {
  {
    // The inner block closes this socket before the IPv6 half begins; left open, it would add a
    // second entry to the listing and keep the port foreign.
    platform::FileDescriptor socket = listenOn("127.0.0.1", port_);
    EXPECT_EQ(controller_->inspectCoreListenerOwnership(port_), CoreListenerOwnership::foreign);
    EXPECT_THROW(controller_->rejectExternalListener(port_), config::ManagedRuntimeError);
    ASSERT_FALSE(log_->lines().empty());
    // The suffix includes the text before the pid, so the list must consist of this test process
    // alone.
    EXPECT_TRUE(log_->lines().back().ends_with(" pids=" + std::to_string(::getpid())))
        << log_->lines().back();
  }
  platform::FileDescriptor socket = listenOn("::1", port_);
  TCPListenerInspection listing = controller_->listenerInspector().inspect(port_);
  ASSERT_EQ(listing.kind, TCPListenerInspection::Kind::listeners);
  ASSERT_EQ(listing.listeners.size(), 1u);
  EXPECT_EQ(listing.listeners[0],
            (TCPListener{::getpid(), TCPAddressFamily::ipv6, "[::1]:" + std::to_string(port_)}));
  // The listing does show the ::1 socket, but ownership disregards it: only the IPv4 loopback
  // address, where the Core listens, can be in conflict.
  EXPECT_EQ(controller_->inspectCoreListenerOwnership(port_), CoreListenerOwnership::notListening);
  EXPECT_NO_THROW(controller_->rejectExternalListener(port_));
}

TEST_F(ServiceProbesE2ETest, TheStandinCoreRecordsBothCoreCommandsWithTheRuntimeVariables) {
  standins::writeKnobs(environment_.standinStateFolder(),
                       {{"kestrel", {{"orrin_connected", true}}}});
  EXPECT_TRUE(controller_->fetchOrrinConnected());
  CloudflaredComponentStatus component = controller_->cloudflaredComponentStatus();
  // Only the broken status is ruled out; which of the others comes back is left open.
  EXPECT_NE(component, CloudflaredComponentStatus::broken());

  const std::string runtimeRoot = paths_.applicationSupportDirectory().string();
  auto service = kestrelCalls("service");
  auto components = kestrelCalls("component");
  // This test does not start the Core, so the service calls hold just the status question and no
  // launch-core entry.
  ASSERT_EQ(service.size(), 1u);
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(service[0]["argv"], base::Json({"service", "status", "--runtime-root", runtimeRoot}));
  EXPECT_EQ(components[0]["argv"], base::Json({"component", "status", "cloudflared",
                                               "--runtime-root", runtimeRoot, "--json"}));
  auto environment = paths_.runtimeDirectoryEnvironment();
  for (const auto& call : {service[0], components[0]}) {
    EXPECT_EQ(call.value("KESTREL_HOME", ""), environment.at("KESTREL_HOME"));
    EXPECT_EQ(call.value("KESTREL_DEFAULT_DIR", ""), environment.at("KESTREL_DEFAULT_DIR"));
    EXPECT_EQ(call.value("bundle", ""), bundle_.string());
  }
  // The loop shows only that the commands and the map agree with each other; this ties the map to
  // the real state directory.
  EXPECT_EQ(environment.at("KESTREL_HOME"), paths_.stateDirectory().string());
}

TEST_F(ServiceProbesE2ETest, AStoppedLaunchdCostsTheSnapshotItsBudget) {
  controller_->coreAgentService()->registerService();
  ASSERT_TRUE(controller_->waitForHealth(configuration_, 20.0));
  // A Core seen running beforehand is what gives the false value during the freeze its meaning.
  ASSERT_TRUE(controller_->status().coreRunning);
  const std::optional<pid_t> daemon = environment_.daemonPid();
  ASSERT_TRUE(daemon);

  // A stopped daemon still accepts connections on its socket but never answers them.
  ASSERT_EQ(::kill(*daemon, SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  const ServiceStatus snapshot = controller_->status();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // The daemon is resumed before any result is checked, so a failed expectation cannot leave it
  // frozen for the teardown.
  ASSERT_EQ(::kill(*daemon, SIGCONT), 0);

  // Real processes and scheduling get 1.5 seconds of slack here; the faked version of this test
  // holds the budget exactly.
  EXPECT_LT(elapsed, kStatusReadBudget + 1500ms);
  // Installation is judged from files on disk and survives the freeze, while a Core that launchd
  // cannot vouch for is reported as not running.
  EXPECT_TRUE(snapshot.installed);
  EXPECT_FALSE(snapshot.coreRunning);
  EXPECT_FALSE(snapshot.healthy);
  // Once it runs again, the next snapshot sees the Core as before.
  EXPECT_TRUE(controller_->status().coreRunning);
}

TEST(ServiceProbesLaunchctlBoundTest, ASleepingLaunchctlIsUnavailableAfterTheBound) {
  ::tessel::testing::TemporaryFolder folder;
  fs::path sleeper = folder.path() / "launchctl";
  // The temporary stream closes at the end of this statement, which matters because Linux refuses
  // to execute a file still open for writing. With exec, the sleep takes over the shell's pid, so
  // ending that process leaves no sleep behind.
  std::ofstream(sleeper) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(sleeper, fs::perms::owner_all);

  ServicePlatform platform;
  // Pids are read through launchctl without asking for the registration, so this seam can stay
  // null.
  platform.serviceManagement = nullptr;
  platform.processRunner = std::make_shared<platform::LiveProcessRunner>();
  platform.clock = std::make_shared<base::SteadyClock>();
  platform.log = std::make_shared<platform::CapturingSystemLog>();
  platform.toolPaths = platform::buildToolPaths();
  platform.toolPaths.launchctl = sleeper.string();
  platform.uid = ::getuid();
  // Far shorter than the script's 60 seconds, so the bound must be what ends the run, and the test
  // stays quick.
  platform.launchctlTimeout = 300ms;
  config::AppPaths paths{folder.path(), folder.path() / "Tessel Test.app",
                         config::DesktopProductIdentity::test()};
  auto controller = makeServiceController(paths, platform);

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(controller->launchdProcessInspection(controller->coreLabel()),
            LaunchdProcessInspection::unavailable());
  auto elapsed = std::chrono::steady_clock::now() - started;
  // The lower limit shows that the runner really waited and did not just fail to start the script;
  // the upper one shows that it did not sit out the sleep.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 5s);
  // A timeout yields no pids instead of an error reaching the caller.
  EXPECT_EQ(controller->updateServiceProcessIDs(), ServiceProcessIDs{});
  // The runner ended and reaped each sleeping launchctl at its bound.
  EXPECT_TRUE(standins::testing::childProcesses(::getpid()).empty());
}

}  // namespace
}  // namespace tessel::services
