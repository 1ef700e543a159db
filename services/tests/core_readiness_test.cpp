// The Core readiness ladder on FakeLaunchdWorld, in virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/managed_runtime_error.h"
#include "config/validation_error.h"
#include "services/tests/flow_fixture.h"

namespace tessel::services {
namespace {

using testing::CoreBehaviour;
using testing::FakeAgentCall;
using testing::FlowWorld;
using testing::seconds;

// Thrown as the final error when all the rungs ran but no check found the Core ready.
constexpr const char* kHealthCheckFailed =
    "Kestrel background service is enabled, but the health check did not pass.";
// Logged when the job has no process to kill, so the kickstart goes without -k.
constexpr const char* kNoProcessLine =
    "Kestrel Core is registered but has no running process; kickstarting it once.";
// Logged when the second rung replaces a process with kickstart -k; a wrong version and a failing
// health check share this line.
constexpr const char* kStaleLine =
    "Kestrel Core is running but unhealthy or stale; kickstarting it once.";
// Logged before the last rung, which unregisters and registers the agent and then kickstarts it
// again.
constexpr const char* kReregisterLine =
    "Kestrel Core did not recover after kickstart; re-registering it once.";

class CoreReadinessTest : public ::testing::Test {
 protected:
  // Runs the ladder and returns the text of the error it threw; empty when it returned.
  std::string ensureReady(bool forceRestart) {
    // Turning the outcome into text lets a test compare success and the exact message in one line.
    // Tests that care about the error's type call the controller directly.
    try {
      w.controller->ensureCoreReadyWithinLifecycle(forceRestart);
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // Joins each kickstart's arguments with single spaces, in run order, so a whole command compares
  // as one string, as in "kickstart -k" followed by the target.
  std::vector<std::string> kickstarts() {
    std::vector<std::string> targets;
    for (const auto& run : w.runner->launchctlRuns("kickstart")) {
      std::string text;
      for (const auto& argument : run.arguments) text += (text.empty() ? "" : " ") + argument;
      targets.push_back(text);
    }
    return targets;
  }

  // Builds the expected text in the form kickstarts() returns; both must keep the same argument
  // order and spacing.
  std::string kickstart(bool kill) {
    return std::string("kickstart ") + (kill ? "-k " : "") + w.target(w.world.coreLabel());
  }

  FlowWorld w;
};

// One health request is enough when the first answer is good, and no virtual time passes because
// the ladder does not wait before asking.
TEST_F(CoreReadinessTest, AHealthyCoreIsCheckedOnceAndLeftAlone) {
  w.enableHealthyCore();

  EXPECT_EQ(ensureReady(false), "");

  EXPECT_EQ(w.world.requests().size(), 1u);
  EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
  EXPECT_TRUE(kickstarts().empty());
  EXPECT_TRUE(w.world.log().lines().empty());
  EXPECT_EQ(w.elapsed(), seconds(0));
}

TEST_F(CoreReadinessTest, AnEnabledAgentWithoutAProcessIsKickstartedWithoutKilling) {
  w.world.setAgentStatus(w.world.corePlist(), 1);
  // The job stays known to launchd but has no pid. This differs from unloadJob, after which a
  // kickstart cannot find the job at all.
  w.world.stopJob(w.world.coreLabel());

  EXPECT_EQ(ensureReady(false), "");

  EXPECT_EQ(kickstarts(), std::vector<std::string>{kickstart(false)});
  EXPECT_EQ(w.world.log().lines(), std::vector<std::string>{kNoProcessLine});
  EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
}

TEST_F(CoreReadinessTest, AStaleCoreIsKilledAndStartedAgain) {
  w.world.setAgentStatus(w.world.corePlist(), 1);
  pid_t stale = w.world.newPid();
  // The behaviour is tied to this pid alone, so the process that replaces it answers with the
  // version the app expects. The ladder can then succeed after one kickstart.
  w.runner->setBehaviourOf(stale, CoreBehaviour{true, true, "1.3.0"});
  w.world.runJob(w.world.coreLabel(), stale);

  EXPECT_EQ(ensureReady(false), "");

  EXPECT_EQ(kickstarts(), std::vector<std::string>{kickstart(true)});
  EXPECT_EQ(w.world.log().lines(), std::vector<std::string>{kStaleLine});
  EXPECT_NE(w.world.job(w.world.coreLabel())->pid, stale);
  // A Core that answers with another version is not waited for.
  EXPECT_EQ(w.elapsed(), seconds(0));
}

TEST_F(CoreReadinessTest, AnAgentAwaitingApprovalWithoutAProcessIsKickstartedWithKilling) {
  // Enabled at the first rung; while its Core does not answer, the approval is withdrawn and
  // the process ends.
  w.world.setAgentStatus(w.world.corePlist(), 1);
  pid_t silent = w.world.newPid();
  w.runner->setBehaviourOf(silent, CoreBehaviour{false, false, "1.4.0"});
  w.world.runJob(w.world.coreLabel(), silent);
  // The first check waits 1.5 seconds, so an event at 1.0 falls inside that wait. By the second
  // rung the agent awaits approval and has no process, yet the kickstart still uses -k and the log
  // has the stale line: leaving out -k is for an enabled agent.
  w.world.clock().at(seconds(1.0), [&] {
    w.world.setAgentStatus(w.world.corePlist(), 2);
    w.world.stopJob(w.world.coreLabel());
  });

  EXPECT_EQ(ensureReady(false), "");

  // Only the first kickstart and log line are fixed here. The size assertions stop the test before
  // an index could run past the end.
  ASSERT_GE(kickstarts().size(), 1u);
  EXPECT_EQ(kickstarts()[0], kickstart(true));
  ASSERT_GE(w.world.log().lines().size(), 1u);
  EXPECT_EQ(w.world.log().lines()[0], kStaleLine);
}

// Forcing skips the question of whether the Core is healthy and starts with a re-registration.
// That process is new, so the kickstart does not use -k, and success within the first 3.0 second
// window leaves the log empty.
TEST_F(CoreReadinessTest, AForcedRunReregistersAndKickstartsAHealthyCore) {
  w.enableHealthyCore();

  EXPECT_EQ(ensureReady(true), "");

  EXPECT_EQ(w.changingAgentCalls(),
            (std::vector<FakeAgentCall>{{"unregister", w.world.corePlist()},
                                        {"register", w.world.corePlist()}}));
  EXPECT_EQ(kickstarts(), std::vector<std::string>{kickstart(false)});
  EXPECT_TRUE(w.world.log().lines().empty());
  EXPECT_LT(w.elapsed(), seconds(3.0));
}

// A Core that never becomes ready for this app: every rung is climbed, then one message.
TEST_F(CoreReadinessTest, ACoreThatNeverBecomesReadyClimbsThreeRungs) {
  struct Case {
    const char* name;
    bool forced;
    CoreBehaviour core;
    // The virtual times of the kickstarts, and of the end.
    std::vector<double> kickstartTimes;
    double end;
  };
  // Unforced, the first rung only checks, so there are two kickstarts: the check fails at 1.5, the
  // second rung kickstarts and waits 3.0 until 4.5, and the third re-registers, kickstarts and
  // waits 6.0 until 10.5. Forced, the first rung kickstarts as well, giving 0.0, 3.0 and 6.0 and
  // an end at 12.0.
  const std::vector<Case> cases = {
      // Answers ok but with another version: each check ends at its first answer.
      {"wrong version", false, {true, true, "1.3.0"}, {0.0, 0.0}, 0.0},
      {"wrong version, forced", true, {true, true, "1.3.0"}, {0.0, 0.0, 0.0}, 0.0},
      // Never answers ok: each check waits out its window, 1.5 + 3.0 + 6.0 or 3.0 + 3.0 + 6.0.
      {"never healthy", false, {true, false, "1.4.0"}, {1.5, 4.5}, 10.5},
      {"never healthy, forced", true, {true, false, "1.4.0"}, {0.0, 3.0, 6.0}, 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case keeps the clock, log and recorded calls at zero, which the
    // absolute times below rely on.
    FlowWorld world;
    // Applies to newly started processes too, so neither a kickstart nor a re-registration cures
    // the Core.
    world.runner->setFreshBehaviour(c.core);
    world.world.setAgentStatus(world.world.corePlist(), 1);
    world.world.runJob(world.world.coreLabel(), world.world.newPid());

    try {
      world.controller->ensureCoreReadyWithinLifecycle(c.forced);
      ADD_FAILURE() << "no error";
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, kHealthCheckFailed);
    }

    std::vector<double> times;
    for (const auto& run : world.runner->launchctlRuns("kickstart")) {
      times.push_back(std::chrono::duration<double>(run.at).count());
    }
    // Exact comparison of doubles works because the times are virtual and values such as 1.5 and
    // 4.5 have exact binary forms.
    EXPECT_EQ(times, c.kickstartTimes);
    EXPECT_EQ(world.elapsed(), seconds(c.end));
    EXPECT_EQ(world.world.log().lines(), (std::vector<std::string>{kStaleLine, kReregisterLine}));
    // Forced: the first rung and the third re-register; otherwise only the third.
    EXPECT_EQ(world.agentCallCount("register", world.world.corePlist()), c.forced ? 2 : 1);
    EXPECT_EQ(world.agentCallCount("unregister", world.world.corePlist()), c.forced ? 2 : 1);
    // Nothing is undone: the agent stays registered.
    EXPECT_EQ(world.world.agentStatus(world.world.corePlist()), 1);
  }
}

// The port guard comes before the first rung. With the agent unregistered the listener must be
// foreign, and the ladder ends with status still 0 and nothing to roll back.
TEST_F(CoreReadinessTest, AForeignListenerFailsBeforeAnyRegistrationChange) {
  w.world.listenOnLoopback(w.world.newPid(), FlowWorld::kPort);

  EXPECT_THROW(
      {
        try {
          w.controller->ensureCoreReadyWithinLifecycle(false);
        } catch (const config::ManagedRuntimeError& error) {
          EXPECT_EQ(error, config::ManagedRuntimeError::localConnectionInUse(false));
          throw;
        }
      },
      config::ManagedRuntimeError);

  EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
  EXPECT_TRUE(kickstarts().empty());
  EXPECT_EQ(w.world.agentStatus(w.world.corePlist()), 0);
}

TEST_F(CoreReadinessTest, NoConfigurationFailsBeforeAnythingElse) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas below capture nothing.
    void (*prepare)(FlowWorld&);
  };
  const std::vector<Case> cases = {
      {"missing", [](FlowWorld& world) {
         std::filesystem::remove(world.world.paths().configurationFile());
       }},
      {"a folder", [](FlowWorld& world) {
         std::filesystem::remove(world.world.paths().configurationFile());
         // The path exists but is not a file, so a mere existence check would not be enough.
         std::filesystem::create_directory(world.world.paths().configurationFile());
       }},
      {"no valid port", [](FlowWorld& world) { world.world.writeConfiguration("KESTREL_PORT=x\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld world;
    c.prepare(world);
    // The Core is healthy and the run is forced, so the failure can come only from the
    // configuration. It must be read before the port guard, as the missing lsof run shows.
    world.enableHealthyCore();
    try {
      world.controller->ensureCoreReadyWithinLifecycle(true);
      ADD_FAILURE() << "no error";
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, "Configuration unavailable");
    }
    EXPECT_EQ(world.changingAgentCalls(), std::vector<FakeAgentCall>{});
    EXPECT_TRUE(world.runner->launchctlRuns().empty());
    EXPECT_TRUE(world.world.runsOf(testing::FakeLaunchdWorld::kLsofPath).empty());
  }
}

// The first kickstart fails and its output is logged, then the ladder goes straight to the third
// rung. Registering loads the job again, so the second kickstart finds it and the Core becomes
// ready.
TEST_F(CoreReadinessTest, AnEnabledAgentThatLaunchdDoesNotHaveIsRecoveredByReregistration) {
  // Enabled, but booted out of launchd: the kickstart cannot find it.
  w.world.setAgentStatus(w.world.corePlist(), 1);
  w.world.unloadJob(w.world.coreLabel());

  EXPECT_EQ(ensureReady(false), "");

  const std::string label = w.world.coreLabel();
  EXPECT_EQ(w.world.log().lines(),
            (std::vector<std::string>{
                kNoProcessLine,
                "Kestrel Core kickstart failed: Could not find service \"" + label +
                    "\" in domain for user gui: 501",
                kReregisterLine}));
  EXPECT_EQ(kickstarts(), (std::vector<std::string>{kickstart(false), kickstart(false)}));
  EXPECT_EQ(w.changingAgentCalls(),
            (std::vector<FakeAgentCall>{{"unregister", w.world.corePlist()},
                                        {"register", w.world.corePlist()}}));
  EXPECT_TRUE(w.world.job(label)->pid.has_value());
  // The failed kickstart is not followed by a readiness wait.
  EXPECT_EQ(w.elapsed(), seconds(0));
}

TEST_F(CoreReadinessTest, AFailingThirdRungThrowsItsOwnError) {
  w.world.setAgentStatus(w.world.corePlist(), 1);
  w.world.unloadJob(w.world.coreLabel());
  testing::FakeAgentBehaviour behaviour;
  // Registration fails inside the last rung. Its own error reaches the caller in place of the
  // general health check message, and nothing more is logged after the re-register line.
  behaviour.registerError = "Operation not permitted";
  w.world.setAgentBehaviour(w.world.corePlist(), behaviour);

  EXPECT_EQ(ensureReady(false), "Operation not permitted");
  EXPECT_EQ(w.world.log().lines().back(), kReregisterLine);
}

}  // namespace
}  // namespace tessel::services
