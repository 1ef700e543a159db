// The fixture the probe and flow tables stand on: virtual time, and a launchd whose agents,
// jobs and launchctl verbs behave as the controller's flows expect.
#include "services/testing/fake_launchd_world.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "services/launchd_process_inspection.h"

namespace tessel::services::testing {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClockTest, SleepsRunDueEventsInOrderAndStopAtTheEventThatAsks) {
  VirtualClock clock;
  std::vector<std::string> seen;
  clock.at(2s, [&] { seen.push_back("b"); });
  clock.at(1s, [&] {
    seen.push_back("a");
    // An event may schedule another, even one already due.
    clock.at(1s, [&] { seen.push_back("a2"); });
  });
  clock.at(2s, [&] { seen.push_back("c"); });
  EXPECT_TRUE(clock.sleepFor(1500ms, {}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a2"}));
  EXPECT_EQ(clock.elapsed(), 1500ms);
  clock.advance(500ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a2", "b", "c"}));

  std::stop_source stop;
  clock.at(2500ms, [&] { stop.request_stop(); });
  // The clock stands at 2.0 and the event at 2.5 asks for a stop, so the ten second sleep ends
  // there and returns false.
  EXPECT_FALSE(clock.sleepFor(10s, stop.get_token()));
  EXPECT_EQ(clock.elapsed(), 2500ms);
  // With the stop already requested, a sleep returns false at once and moves no time.
  EXPECT_FALSE(clock.sleepFor(1s, stop.get_token()));
  EXPECT_EQ(clock.elapsed(), 2500ms);
  // The record holds the lengths asked for, not the time that passed, and leaves out advance().
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::nanoseconds>{1500ms, 10s, 1s}));
}

class FakeLaunchdWorldTest : public ::testing::Test {
 protected:
  // Goes through the fake runner and the production parser, so the fake's text has to be in the
  // form the parser reads.
  LaunchdProcessInspection print(const std::string& label) {
    auto run = platform_.processRunner->run(FakeLaunchdWorld::kLaunchctlPath,
                                            {"print", "gui/501/" + label}, {}, 10.0);
    return LaunchdProcessInspection::parse(run.status, run.output);
  }

  int launchctl(std::vector<std::string> arguments) {
    return platform_.processRunner->run(FakeLaunchdWorld::kLaunchctlPath, arguments, {}, 10.0)
        .status;
  }

  FakeLaunchdWorld world_;
  // Built from world_, which must therefore stay declared above it.
  ServicePlatform platform_ = world_.platform();
};

TEST_F(FakeLaunchdWorldTest, RegistrationStartsTheJobAndUnregistrationUnloadsItAfterItsDelay) {
  auto core = platform_.serviceManagement->agent(world_.corePlist());
  EXPECT_EQ(core->status(), platform::AgentServiceStatus::notRegistered);
  // Unregistering an agent that was never registered is an error, not a no-op.
  EXPECT_THROW(core->unregister(), platform::ServiceManagementError);
  EXPECT_EQ(print(world_.coreLabel()), LaunchdProcessInspection::unavailable());

  world_.setAgentBehaviour(world_.corePlist(), {.unloadDelay = 2s});
  core->registerService();
  EXPECT_EQ(core->status(), platform::AgentServiceStatus::enabled);
  LaunchdProcessInspection running = print(world_.coreLabel());
  ASSERT_TRUE(running.isRunning());

  core->unregister();
  EXPECT_EQ(core->status(), platform::AgentServiceStatus::notRegistered);
  // For two seconds the agent already counts as not registered while launchd still shows the same
  // running process. Code that re-registers has to cope with this gap.
  EXPECT_EQ(print(world_.coreLabel()), running);
  world_.clock().advance(2s);
  EXPECT_EQ(print(world_.coreLabel()), LaunchdProcessInspection::unavailable());

  // An agent that awaits approval after registering gets no job.
  auto tunnel = platform_.serviceManagement->agent(world_.tunnelPlist());
  world_.setAgentBehaviour(world_.tunnelPlist(), {.statusAfterRegister = 2});
  tunnel->registerService();
  EXPECT_EQ(tunnel->status(), platform::AgentServiceStatus::requiresApproval);
  EXPECT_FALSE(world_.job(world_.tunnelLabel()));
  // Status queries are recorded along with the changes, so the very first call is one.
  EXPECT_EQ(world_.agentCalls().front(), (FakeAgentCall{"status", world_.corePlist()}));
}

TEST_F(FakeLaunchdWorldTest, LaunchctlVerbsActOnTheJobs) {
  const std::string label = world_.coreLabel();
  // Status 113 is the fake's answer to a kickstart of a job it does not have; a bootout of one
  // gives 3.
  EXPECT_EQ(launchctl({"kickstart", "gui/501/" + label}), 113);
  EXPECT_EQ(launchctl({"bootstrap", "gui/501", "/Applications/X.app/" + label + ".plist"}), 0);
  LaunchdProcessInspection first = print(label);
  ASSERT_TRUE(first.isRunning());
  // Without -k a running process is left as it is, so the inspection is unchanged. With -k it is
  // replaced and the pid differs.
  EXPECT_EQ(launchctl({"kickstart", "gui/501/" + label}), 0);
  EXPECT_EQ(print(label), first);
  EXPECT_EQ(launchctl({"kickstart", "-k", "gui/501/" + label}), 0);
  LaunchdProcessInspection second = print(label);
  ASSERT_TRUE(second.isRunning());
  EXPECT_NE(second, first);
  EXPECT_EQ(launchctl({"bootout", "gui/501/" + label}), 0);
  EXPECT_EQ(print(label), LaunchdProcessInspection::unavailable());
  EXPECT_EQ(launchctl({"bootout", "gui/501/" + label}), 3);
  // Only the gui/501 domain exists here; another user's is refused with 64.
  EXPECT_EQ(launchctl({"print", "gui/502/" + label}), 64);

  // The job was booted out above, yet stopJob leaves it loaded without a process, so print reports
  // not running instead of unavailable.
  world_.stopJob(label);
  EXPECT_EQ(print(label), LaunchdProcessInspection::notRunning());
  // Scripted output takes the place of the job's state. A pid of 0 makes it unavailable, even
  // though the state line says not running.
  world_.scriptPrint(label, {0, "\tpid = 0\n\tstate = not running\n"});
  EXPECT_EQ(print(label), LaunchdProcessInspection::unavailable());
  EXPECT_EQ(world_.runsOf(FakeLaunchdWorld::kLaunchctlPath).size(), 13u);
}

TEST_F(FakeLaunchdWorldTest, LsofListsEachProcessOnceWithItsListeners) {
  world_.addListener({8765, 812, "IPv4", "127.0.0.1:8765"});
  world_.addListener({8765, 77, "IPv4", "*:8765"});
  world_.addListener({8765, 812, "IPv6", "[::1]:8765"});
  world_.addListener({9000, 99, "IPv4", "127.0.0.1:9000"});
  auto run = platform_.processRunner->run(
      FakeLaunchdWorld::kLsofPath, {"-nP", "-a", "-iTCP:8765", "-sTCP:LISTEN", "-Fpnt", "-w"}, {},
      2.0);
  // Processes appear in the order of their first listener, and descriptors start at 3 for each.
  // The IPv6 listener of 812 was added last but joins its process ahead of 77, and port 9000 is
  // filtered out.
  EXPECT_EQ(run,
            (platform::ProcessExecution{0,
                                        "p812\nf3\ntIPv4\nn127.0.0.1:8765\nf4\ntIPv6\nn[::1]:8765\n"
                                        "p77\nf3\ntIPv4\nn*:8765\n"}));
  auto none = platform_.processRunner->run(FakeLaunchdWorld::kLsofPath,
                                           {"-nP", "-a", "-iTCP:1", "-sTCP:LISTEN", "-Fpnt", "-w"},
                                           {}, 2.0);
  // Status 1 with no text is what TCPListenerInspector::parse reads as an empty listing.
  EXPECT_EQ(none, (platform::ProcessExecution{1, ""}));
}

}  // namespace
}  // namespace tessel::services::testing
