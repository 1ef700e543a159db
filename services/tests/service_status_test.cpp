// The Core's snapshot, the Tunnel's snapshot and the agents' pids on a faked machine: what each
// reports, and which probes it ran to find out.
#include "services/service_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <system_error>

#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

using testing::FakeJob;
using testing::FakeLaunchdWorld;

// The port is repeated in kConfiguration and as a literal in addresses and URLs below, so all of
// them have to change together.
constexpr int kPort = 42372;
const std::string kConfiguration = "KESTREL_PORT=42372\n";

// The probes a snapshot ran, counted by kind.
struct Probes {
  std::size_t launchctl = 0;
  std::size_t lsof = 0;
  std::size_t coreCommands = 0;
  std::size_t healthRequests = 0;
  bool operator==(const Probes&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Probes; without it a mismatch would print as raw bytes.
void PrintTo(const Probes& probes, std::ostream* out) {
  *out << "{launchctl " << probes.launchctl << ", lsof " << probes.lsof << ", core commands "
       << probes.coreCommands << ", health requests " << probes.healthRequests << "}";
}

// Runs are told apart by executable path alone, and health requests come from the separate HTTP
// record. The counts are totals for the world, so they describe one snapshot only if just one was
// taken.
Probes probesOf(const FakeLaunchdWorld& world) {
  return Probes{world.runsOf(FakeLaunchdWorld::kLaunchctlPath).size(),
                world.runsOf(FakeLaunchdWorld::kLsofPath).size(),
                world.runsOf(world.paths().coreExecutable().string()).size(),
                world.requests().size()};
}

// What a case expects of the snapshot, without the configuration (checked on its own).
struct Expected {
  // The defaults describe an installed runtime with a valid configuration and everything else off,
  // so a case names only what differs. An empty initializer, as for status 7, expects exactly
  // these values.
  bool installed = true;
  bool coreRunning = false;
  bool healthy = false;
  bool localConnectionInUse = false;
  std::optional<std::string> version{};
  bool configuration = true;
  bool coreRegistered = false;
  bool requiresApproval = false;
  OrrinConnectionState orrinState = OrrinConnectionState::unpaired;
};

// Probes are compared for equality, so a case fails on a needless probe as well as on a missing
// one.
struct SnapshotCase {
  const char* name;
  std::function<void(FakeLaunchdWorld&)> setUp;
  Expected expected;
  Probes probes;
};

void installedWithEnabledCore(FakeLaunchdWorld& world) {
  world.installRuntime(kConfiguration);
  // Status 1 is the enabled state. In the cases below 2 means registered but awaiting approval,
  // and 0, 3 and 7 count as not registered.
  world.setAgentStatus(world.corePlist(), 1);
}

void healthyCore(FakeLaunchdWorld& world) {
  installedWithEnabledCore(world);
  // The flag is the ok value of the health answer and the string its version; the Core also gets a
  // running job and a listener on the port.
  world.startCore(kPort, true, "1.4.0");
}

// With connected true the scripted output is {"orrin_connected":true,"uptime":3}; the extra uptime
// field must not disturb the reading. Scripting an answer does not mean it is asked for, which the
// coreCommands count settles.
void answerRelay(FakeLaunchdWorld& world, bool connected) {
  world.answerCoreCommand({"service", "status"},
                          {0, std::string(R"({"orrin_connected":)") +
                                  (connected ? "true" : "false") + R"(,"uptime":3})"});
}

TEST(ServiceStatusTest, SnapshotCases) {
  // The counts show where a snapshot stops. Missing files end it with no probe, an invalid
  // configuration leaves one launchctl run, and an enabled Core gets launchctl before and after
  // lsof. Only the cases with both a paired device and a healthy Core reach the relay command.
  const std::vector<SnapshotCase> cases = {
      {"nothing installed",
       [](FakeLaunchdWorld&) {},
       {.installed = false, .configuration = false},
       {}},
      {"Core executable missing",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // The agent stays enabled and its job keeps running, yet both are expected as false:
         // without the executable the snapshot ends before asking.
         std::filesystem::remove(world.paths().coreExecutable());
       },
       {.installed = false, .configuration = false},
       {}},
      {"Core executable not executable",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // The file still exists with only its read bit, so a check for mere existence would
         // wrongly report an installation.
         std::filesystem::permissions(world.paths().coreExecutable(),
                                      std::filesystem::perms::owner_read);
       },
       {.installed = false, .configuration = false},
       {}},
      {"Skills manifest missing",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // The Core itself is intact here; the manifest alone decides that the runtime does not
         // count as installed.
         std::filesystem::remove(world.paths().coreSkillsDirectory() / "manifest.json");
       },
       {.installed = false, .configuration = false},
       {}},
      {"kestrel.env missing",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // Paired on purpose: the expected state is still unpaired, because an incomplete
         // installation is reported without the device's state.
         world.pairDevice();
         std::filesystem::remove(world.paths().configurationFile());
       },
       {.installed = false, .configuration = false},
       {}},
      {"invalid kestrel.env",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // The file is present, so the runtime counts as installed and launchd is still asked, but
         // with no port there is nothing for lsof or a health request to look at.
         world.writeConfiguration("KESTREL_PORT=abc\n");
       },
       {.coreRunning = true, .configuration = false, .coreRegistered = true},
       {.launchctl = 1}},
      {"healthy Core",
       healthyCore,
       {.coreRunning = true, .healthy = true, .version = "1.4.0", .coreRegistered = true},
       {.launchctl = 2, .lsof = 1, .healthRequests = 1}},
      {"healthy Core answering ok false",
       [](FakeLaunchdWorld& world) {
         installedWithEnabledCore(world);
         // An answer with ok false still supplies the version, while healthy stays false.
         world.startCore(kPort, false, "1.4.0");
       },
       {.coreRunning = true, .version = "1.4.0", .coreRegistered = true},
       {.launchctl = 2, .lsof = 1, .healthRequests = 1}},
      {"Core owning its port but not answering",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // Job and listener remain, so the request is sent and fails, which leaves both health and
         // version unset.
         world.stopAnswering("http://127.0.0.1:42372/healthz");
       },
       {.coreRunning = true, .coreRegistered = true},
       {.launchctl = 2, .lsof = 1, .healthRequests = 1}},
      {"Core agent awaiting approval",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // Awaiting approval counts as registered but not enabled, so launchctl is not asked and
         // the Core is reported as not running although its job runs in this world.
         world.setAgentStatus(world.corePlist(), 2);
       },
       {.coreRegistered = true, .requiresApproval = true},
       {.lsof = 1}},
      {"unrecognised registration status 7",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // An unknown status is treated like an unregistered agent, and no launchctl run follows.
         world.setAgentStatus(world.corePlist(), 7);
       },
       {},
       {.lsof = 1}},
      {"another process on the port of an enabled Core",
       [](FakeLaunchdWorld& world) {
         installedWithEnabledCore(world);
         world.pairDevice();
         // The relay would answer true, so the expected pairedNotConnected and the zero command
         // count show that it is not asked while another process holds the port.
         answerRelay(world, true);
         // The job and the listener take separate pids, and that difference is what makes the
         // listener foreign.
         world.runJob(world.coreLabel(), world.newPid());
         world.listenOnLoopback(world.newPid(), kPort);
       },
       {.coreRunning = true,
        .localConnectionInUse = true,
        .coreRegistered = true,
        .orrinState = OrrinConnectionState::pairedNotConnected},
       {.launchctl = 2, .lsof = 1}},
      {"another process on the port of an unregistered Core",
       [](FakeLaunchdWorld& world) {
         world.installRuntime(kConfiguration);
         // The same foreign listener is no conflict here, because the agent was not enabled; lsof
         // runs, but its finding is not held against the port.
         world.listenOnLoopback(world.newPid(), kPort);
       },
       {},
       {.lsof = 1}},
      {"paired device, Core not running",
       [](FakeLaunchdWorld& world) {
         installedWithEnabledCore(world);
         world.pairDevice();
         answerRelay(world, true);
         // With no process and no listener there is neither a conflict nor a health request, and
         // the scripted relay answer goes unused.
         world.stopJob(world.coreLabel());
       },
       {.coreRegistered = true, .orrinState = OrrinConnectionState::pairedNotConnected},
       {.launchctl = 2, .lsof = 1}},
      {"paired device, Core connected",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         world.pairDevice();
         answerRelay(world, true);
       },
       {.coreRunning = true,
        .healthy = true,
        .version = "1.4.0",
        .coreRegistered = true,
        .orrinState = OrrinConnectionState::connected},
       {.launchctl = 2, .lsof = 1, .coreCommands = 1, .healthRequests = 1}},
      {"paired device, Core not connected",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         world.pairDevice();
         // The question is asked once and answered false, which gives the same state as when it
         // cannot be asked at all.
         answerRelay(world, false);
       },
       {.coreRunning = true,
        .healthy = true,
        .version = "1.4.0",
        .coreRegistered = true,
        .orrinState = OrrinConnectionState::pairedNotConnected},
       {.launchctl = 2, .lsof = 1, .coreCommands = 1, .healthRequests = 1}},
      {"invalid device file",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // Well-formed JSON holding only an endpoint is not a usable device file. That has a state
         // of its own, and the relay is not asked.
         world.writeDeviceFile(R"({"endpoint":"https://relay.example"})");
         answerRelay(world, true);
       },
       {.coreRunning = true,
        .healthy = true,
        .version = "1.4.0",
        .coreRegistered = true,
        .orrinState = OrrinConnectionState::deviceFileError},
       {.launchctl = 2, .lsof = 1, .healthRequests = 1}},
      {"Core listening only on ::1",
       [](FakeLaunchdWorld& world) {
         installedWithEnabledCore(world);
         pid_t core = world.startCore(kPort);
         // Swaps the Core's IPv4 listener for one on ::1 under the same pid. The port then reads
         // as not listening, so there is no conflict and no health request.
         world.removeListenersOf(core);
         world.addListener({kPort, core, "IPv6", "[::1]:42372"});
       },
       {.coreRunning = true, .coreRegistered = true},
       {.launchctl = 2, .lsof = 1}},
      {"lsof unusable",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // A name line without a process line before it gives no pid to compare. Such a listing
         // proves neither ownership nor conflict, so the health request is skipped.
         world.scriptLsof(platform::ProcessExecution{0, "n127.0.0.1:42372\n"});
       },
       {.coreRunning = true, .coreRegistered = true},
       {.launchctl = 2, .lsof = 1}},
      {"launchctl cannot start",
       [](FakeLaunchdWorld& world) {
         healthyCore(world);
         // The exception must not escape status(). Both launchctl attempts still count, and the
         // Core's own listener is not called a conflict when its owner cannot be established.
         world.failLaunchctl(std::make_exception_ptr(
             std::system_error(ENOENT, std::generic_category(), "launchctl")));
       },
       {.coreRegistered = true},
       {.launchctl = 2, .lsof = 1}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recorded runs and agent states accumulate in a world, so each case needs a new one.
    FakeLaunchdWorld world;
    c.setUp(world);
    auto controller = makeServiceController(world.paths(), world.platform());
    ServiceStatus snapshot = controller->status();
    EXPECT_EQ(snapshot.installed, c.expected.installed);
    EXPECT_EQ(snapshot.coreRunning, c.expected.coreRunning);
    EXPECT_EQ(snapshot.healthy, c.expected.healthy);
    EXPECT_EQ(snapshot.localConnectionInUse, c.expected.localConnectionInUse);
    EXPECT_EQ(snapshot.version, c.expected.version);
    EXPECT_EQ(snapshot.configuration.has_value(), c.expected.configuration);
    EXPECT_EQ(snapshot.coreRegistered, c.expected.coreRegistered);
    EXPECT_EQ(snapshot.requiresApproval, c.expected.requiresApproval);
    EXPECT_EQ(snapshot.orrinState, c.expected.orrinState);
    EXPECT_EQ(probesOf(world), c.probes);
    if (!c.expected.installed) {
      // Registration reads are not part of Probes, so this separately shows that an absent runtime
      // asks about no agent.
      EXPECT_TRUE(world.agentCalls().empty());
    }
  }
}

TEST(ServiceStatusTest, SnapshotKeepsTheLoadedConfigurationAndAsksTheCoreExactly) {
  FakeLaunchdWorld world;
  world.installRuntime("KESTREL_HOST=0.0.0.0\nKESTREL_PORT=42372\nKESTREL_LOG_LEVEL=Warning\n");
  world.setAgentStatus(world.corePlist(), 1);
  world.startCore(kPort, true, "v1.4.0");
  world.pairDevice();
  answerRelay(world, true);
  auto controller = makeServiceController(world.paths(), world.platform());
  ServiceStatus snapshot = controller->status();

  EXPECT_EQ(snapshot.configuration,
            config::ServiceConfiguration::load(world.paths().configurationFile()));
  ASSERT_TRUE(snapshot.configuration);
  EXPECT_EQ(snapshot.configuration->logLevel, "warn");
  EXPECT_EQ(snapshot.version, "v1.4.0");

  // In order: launchctl print, lsof, launchctl print, the relay question; then the health request
  // to the health host.
  auto runs = world.runs();
  // Stops the test on a different count, since the indexing below would otherwise run past the
  // end.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].arguments,
            (std::vector<std::string>{"print", "gui/501/app.tessel.test.core-v2"}));
  EXPECT_EQ(runs[1].executable, FakeLaunchdWorld::kLsofPath);
  EXPECT_EQ(runs[2].arguments, runs[0].arguments);
  EXPECT_EQ(runs[3].executable, world.paths().coreExecutable().string());
  // The scripted answer names only the first two words of the command, so the full argument list
  // is pinned here.
  EXPECT_EQ(runs[3].arguments,
            (std::vector<std::string>{"service", "status", "--runtime-root",
                                      world.paths().applicationSupportDirectory().string()}));
  ASSERT_EQ(world.requests().size(), 1u);
  EXPECT_EQ(world.requests()[0].request.url, "http://127.0.0.1:42372/healthz");
}

TEST(ServiceStatusTest, RelayCommandFailuresCountAsNotConnected) {
  // Each output carries the flag and must still be refused: a non-zero exit outweighs a valid
  // object, a string is not a boolean, and text ahead of the object spoils it.
  const std::vector<std::pair<const char*, platform::ProcessExecution>> answers = {
      {"exit 1 with a valid object", {1, R"({"orrin_connected":true})"}},
      {"a string for the flag", {0, R"({"orrin_connected":"true"})"}},
      {"stderr noise", {0, "warning: slow disk\n{\"orrin_connected\":true}"}},
  };
  for (const auto& [name, answer] : answers) {
    FakeLaunchdWorld world;
    // A healthy Core and a paired device are needed for the command to run at all; otherwise the
    // expected state would appear without the answer being read.
    healthyCore(world);
    world.pairDevice();
    world.answerCoreCommand({"service", "status"}, answer);
    auto controller = makeServiceController(world.paths(), world.platform());
    EXPECT_EQ(controller->status().orrinState, OrrinConnectionState::pairedNotConnected) << name;
  }
}

TEST(ServiceStatusTest, TunnelStatusReadsLaunchdOnlyForAnEnabledAgent) {
  struct Case {
    int status;
    std::optional<FakeJob> job;
    TunnelServiceStatus expected;
    std::size_t launchctlRuns;
  };
  // The first four jobs have a pid, yet launchctl is not run and the tunnel is reported as not
  // running, so the status alone decides. Status 2 still counts as registered, hence {true,
  // false}.
  const std::vector<Case> cases = {
      {0, FakeJob{4242, ""}, {false, false}, 0},
      {2, FakeJob{4242, ""}, {true, false}, 0},
      {3, FakeJob{4242, ""}, {false, false}, 0},
      {7, FakeJob{4242, ""}, {false, false}, 0},
      {1, FakeJob{4242, ""}, {true, true}, 1},
      {1, FakeJob{std::nullopt, "not running"}, {true, false}, 1},
      {1, std::nullopt, {true, false}, 1},
  };
  for (const auto& c : cases) {
    FakeLaunchdWorld world;
    world.setAgentStatus(world.tunnelPlist(), c.status);
    // Without a job launchd does not know the tunnel at all, which differs from a loaded job with
    // no pid; both must read as not running.
    if (c.job) world.setJob(world.tunnelLabel(), *c.job);
    auto controller = makeServiceController(world.paths(), world.platform());
    EXPECT_EQ(controller->tunnelStatus(), c.expected) << "status " << c.status;
    auto runs = world.runsOf(FakeLaunchdWorld::kLaunchctlPath);
    ASSERT_EQ(runs.size(), c.launchctlRuns) << "status " << c.status;
    if (!runs.empty()) {
      EXPECT_EQ(runs[0].arguments,
                (std::vector<std::string>{"print", "gui/501/app.tessel.test.tunnel"}));
    }
  }
}

TEST(ServiceStatusTest, ProcessIDsFollowLaunchctlWhateverTheRegistration) {
  FakeLaunchdWorld world;
  // No agent status is set in this test, so the pids can come only from launchctl.
  world.runJob(world.coreLabel(), 4242);
  world.stopJob(world.tunnelLabel());
  auto controller = makeServiceController(world.paths(), world.platform());
  EXPECT_EQ(controller->updateServiceProcessIDs(), (ServiceProcessIDs{4242, std::nullopt}));

  world.runJob(world.tunnelLabel(), 4343);
  // Now the Core is unknown to launchd and the tunnel has the pid, so swapping the two agents by
  // mistake would be noticed.
  world.unloadJob(world.coreLabel());
  EXPECT_EQ(controller->updateServiceProcessIDs(), (ServiceProcessIDs{std::nullopt, 4343}));
  EXPECT_TRUE(world.agentCalls().empty());

  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  EXPECT_EQ(controller->updateServiceProcessIDs(), ServiceProcessIDs{});
  // Three updates with two jobs each make six runs, so a timeout on the first job does not keep
  // the second from being asked.
  EXPECT_EQ(world.runsOf(FakeLaunchdWorld::kLaunchctlPath).size(), 6u);
}

// A launchd that stops answering costs one snapshot its budget at most: each probe gets what
// remains, and those left once it is spent are skipped.
TEST(ServiceStatusTest, AFrozenLaunchdCostsTheSnapshotItsBudgetAtMost) {
  using std::chrono::seconds;
  struct FreezeCase {
    const char* name;
    // How long each registration read takes, and whether it is answered at all.
    seconds registrationDelay;
    bool registrationAnswered;
    // The launchctl runs, with the bound each was given, in seconds.
    std::vector<double> launchctlBounds;
    bool coreRegistered;
  };
  // The launchctl bound is what the registration read leaves of five seconds: 5 - 5 leaves nothing
  // and no run, 5 - 0 gives 5.0, and 5 - 2 gives 3.0. An unanswered registration also makes an
  // enabled agent read as unregistered.
  const std::vector<FreezeCase> cases = {
      {"daemon frozen", seconds(5), false, {}, false},
      {"launchctl hangs", seconds(0), true, {5.0}, true},
      {"slow registration, launchctl hangs", seconds(2), true, {3.0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLaunchdWorld world;
    // Everything would be healthy without the freeze, so the false values below are due to it
    // alone.
    healthyCore(world);
    world.pairDevice();
    world.hangLaunchctl(true);
    world.delayServiceManagement(c.registrationDelay, c.registrationAnswered);
    auto controller = makeServiceController(world.paths(), world.platform());

    const auto before = world.clock().elapsed();
    ServiceStatus snapshot = controller->status();
    // Measured on the world's own clock, which the delays are charged to, so the limit needs no
    // slack.
    EXPECT_LE(world.clock().elapsed() - before, kStatusReadBudget);
    EXPECT_TRUE(snapshot.installed);
    EXPECT_FALSE(snapshot.coreRunning);
    EXPECT_FALSE(snapshot.healthy);
    EXPECT_FALSE(snapshot.localConnectionInUse);
    EXPECT_EQ(snapshot.coreRegistered, c.coreRegistered);
    // Pairing is still recognised, but without a Core known to be healthy the connection cannot be
    // confirmed.
    EXPECT_EQ(snapshot.orrinState, OrrinConnectionState::pairedNotConnected);
    std::vector<double> bounds;
    for (const auto& run : world.runsOf(FakeLaunchdWorld::kLaunchctlPath)) {
      // A run without a bound is recorded as -1, which matches no case and so fails the
      // comparison.
      bounds.push_back(run.timeoutSeconds.value_or(-1));
    }
    EXPECT_EQ(bounds, c.launchctlBounds);
    // The registration is read once, and nothing runs once the budget is spent.
    EXPECT_EQ(world.agentCalls().size(), 1u);
    // By now the registration read or the hanging launchctl has used up the budget, so neither
    // lsof nor the health request gets a turn.
    EXPECT_TRUE(world.runsOf(FakeLaunchdWorld::kLsofPath).empty());
    EXPECT_TRUE(world.requests().empty());
  }
}

}  // namespace
}  // namespace tessel::services
