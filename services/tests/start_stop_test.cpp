// Start, restart, stop and the reconciliation at launch on FakeLaunchdWorld, in virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/managed_runtime_error.h"
#include "config/validation_error.h"
#include "services/tests/flow_fixture.h"

namespace tessel::services {
namespace {

using testing::FakeAgentBehaviour;
using testing::FakeAgentCall;
using testing::FlowWorld;
using testing::seconds;

// Shorthand so that an expected result below names only the reason for the degradation.
BackgroundServiceTunnelState degraded(BackgroundServiceTunnelDegradation reason) {
  return BackgroundServiceTunnelState::degraded(reason);
}

// Only unregisterError is set, the other fields keep their defaults. The text comes back at the
// end of a log line or an error message, so a test that fails both agents gives each its own words
// to tell them apart.
FakeAgentBehaviour failingUnregister(const std::string& text) {
  FakeAgentBehaviour behaviour;
  behaviour.unregisterError = text;
  return behaviour;
}

TEST(StartTest, AHealthyCoreKeepsItsTunnelAndTheTunnelIsReconciled) {
  FlowWorld w;
  w.enableHealthyCore();
  // An enabled Tunnel with a running process needs no repair, so ready() must be reached without a
  // single registration change.
  w.enableRunningTunnel();
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=quick\n");
  w.setComponentReady(true);

  EXPECT_EQ(w.controller->start(),
            (BackgroundServiceLifecycleResult{true, BackgroundServiceTunnelState::ready()}));

  // Status queries are not in this list. A needless re-registration of either agent would show up
  // here even though the final result would look the same.
  EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
  EXPECT_TRUE(w.runner->launchctlRuns("kickstart").empty());
  // One health request for the 0.75 s look, one for the ladder's first check.
  EXPECT_EQ(w.world.requests().size(), 2u);
  EXPECT_TRUE(w.world.log().lines().empty());
}

TEST(StartTest, ACoreThatIsNotReadyQuietsTheTunnelFirst) {
  FlowWorld w;
  w.world.setAgentStatus(w.world.corePlist(), 1);
  // Status 1 with a stopped job is an agent that is registered but has no process. That is what
  // makes the Core not ready here and sends start() into its recovery.
  w.world.stopJob(w.world.coreLabel());
  w.enableRunningTunnel();
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=named\n");
  w.setComponentReady(true);

  EXPECT_EQ(w.controller->start(),
            (BackgroundServiceLifecycleResult{true, BackgroundServiceTunnelState::ready()}));

  // Unregistered before the Core's kickstart, registered again by the reconciliation.
  EXPECT_EQ(w.changingAgentCalls(),
            (std::vector<FakeAgentCall>{{"unregister", w.world.tunnelPlist()},
                                        {"register", w.world.tunnelPlist()}}));
  // The Tunnel must end as it began. If the quieting were not undone by the later reconciliation,
  // a start would silently cost the user a configured Tunnel.
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 1);
}

TEST(StartTest, AFailedQuietingIsLoggedAndTheStartGoesOn) {
  FlowWorld w;
  w.world.setAgentStatus(w.world.corePlist(), 1);
  w.world.stopJob(w.world.coreLabel());
  w.enableRunningTunnel();
  // The behaviour stays in force for the whole test, so it hits twice: once when the Tunnel is
  // quieted and once when it is reconciled. No mode file is written, and a missing file means
  // local mode, which is why the second attempt is an unregistration too.
  w.world.setAgentBehaviour(w.world.tunnelPlist(), failingUnregister("busy"));

  // Local mode: the reconciliation's own unregistration fails the same way.
  EXPECT_EQ(w.controller->start(),
            (BackgroundServiceLifecycleResult{
                true, degraded(BackgroundServiceTunnelDegradation::registrationUnavailable)}));
  auto lines = w.world.log().lines();
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter log.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Kestrel could not quiesce Tunnel before Core recovery: busy");
  // This line sits between the two failures, which shows the order: quiet the Tunnel, recover the
  // Core, then reconcile. The first failure does not keep the Core from being kickstarted, and the
  // result still reports the Core as started.
  EXPECT_EQ(lines[1], "Kestrel Core is registered but has no running process; kickstarting it once.");
  EXPECT_EQ(lines[2], "Kestrel could not disable Tunnel for local mode: busy");
}

TEST(StartTest, RestartLeavesATunnelAwaitingApprovalAlone) {
  FlowWorld w;
  w.enableHealthyCore();
  // Status 2 is an agent waiting for the user's approval in System Settings.
  w.world.setAgentStatus(w.world.tunnelPlist(), 2);
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=quick\n");

  EXPECT_EQ(w.controller->restart(),
            (BackgroundServiceLifecycleResult{
                true, degraded(BackgroundServiceTunnelDegradation::registrationUnavailable)}));

  // restart() replaces the Core's registration although the Core is healthy, where start() in the
  // same state changes nothing. The Tunnel must be missing from this list: the result only reports
  // it as degraded.
  EXPECT_EQ(w.changingAgentCalls(),
            (std::vector<FakeAgentCall>{{"unregister", w.world.corePlist()},
                                        {"register", w.world.corePlist()}}));
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 2);
}

TEST(StartTest, AMalformedTunnelModeFileFailsBeforeAnyAgentIsTouched) {
  FlowWorld w;
  w.world.setAgentStatus(w.world.corePlist(), 1);
  // The bytes 0xFF and 0xFE cannot occur in UTF-8. They follow a valid mode line, so the error
  // shows that the whole text is checked and not just the line that is needed.
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=quick\n\xff\xfe\n");

  // One world serves both rounds because neither may change it. The two checks after the loop
  // therefore cover start() and restart() together.
  for (bool forced : {false, true}) {
    try {
      forced ? w.controller->restart() : w.controller->start();
      ADD_FAILURE() << "no error";
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, "Kestrel configuration is not valid UTF-8 text.");
    }
  }
  // agentCalls() also records status queries, so an empty list means that the mode is read before
  // an agent is even looked at. Reading it later could leave the agents half changed when the file
  // turns out to be malformed.
  EXPECT_TRUE(w.world.agentCalls().empty());
  EXPECT_TRUE(w.world.runs().empty());
}

TEST(StartTest, TheCoreLadderErrorEndsTheStart) {
  FlowWorld w;
  // The port is held by a fresh process that belongs to no agent. The start must end with an
  // exception, not with a degraded result, and the Core must be left unregistered.
  w.world.listenOnLoopback(w.world.newPid(), FlowWorld::kPort);
  EXPECT_THROW(w.controller->start(), config::ManagedRuntimeError);
  EXPECT_EQ(w.world.agentStatus(w.world.corePlist()), 0);
}

TEST(StopTest, BothAgentsAlreadyGoneIsASuccessWithoutWaiting) {
  FlowWorld w;
  EXPECT_NO_THROW(w.controller->stop());
  EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
  // The clock is virtual and moves only with the waits of the code under test, so zero proves that
  // nothing was polled for.
  EXPECT_EQ(w.elapsed(), seconds(0));
}

TEST(StopTest, BothAgentsAreUnregisteredAndLeaveLaunchd) {
  FlowWorld w;
  w.enableHealthyCore();
  w.enableRunningTunnel();
  EXPECT_NO_THROW(w.controller->stop());
  // The Tunnel goes first because it depends on the Core: the reverse order would leave it running
  // for a while with nothing behind it.
  EXPECT_EQ(w.changingAgentCalls(),
            (std::vector<FakeAgentCall>{{"unregister", w.world.tunnelPlist()},
                                        {"unregister", w.world.corePlist()}}));
  // Checked apart from the registration calls, since stop() must also see the jobs disappear from
  // launchd before it returns.
  EXPECT_FALSE(w.world.job(w.world.coreLabel()));
  EXPECT_FALSE(w.world.job(w.world.tunnelLabel()));
}

// stop() tries both agents, collects what failed and throws once at the end. With both failing the
// message is "Kestrel Tunnel: tunnel busy", a newline, then "Kestrel Core: core busy"; with one
// failing there is no trailing newline.
TEST(StopTest, EveryFailureIsNamedOnItsOwnLineTunnelFirst) {
  struct Case {
    const char* name;
    bool tunnelFails;
    bool coreFails;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tunnel only", true, false, "Kestrel Tunnel: tunnel busy"},
      {"core only", false, true, "Kestrel Core: core busy"},
      {"both", true, true, "Kestrel Tunnel: tunnel busy\nKestrel Core: core busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps a failing behaviour from leaking into the next one and lets
    // the call count below be exactly 1.
    FlowWorld w;
    w.enableHealthyCore();
    w.enableRunningTunnel();
    if (c.tunnelFails) w.world.setAgentBehaviour(w.world.tunnelPlist(), failingUnregister("tunnel busy"));
    if (c.coreFails) w.world.setAgentBehaviour(w.world.corePlist(), failingUnregister("core busy"));
    try {
      w.controller->stop();
      ADD_FAILURE() << "no error";
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, c.message);
    }
    // The Core is unregistered whatever became of the Tunnel.
    EXPECT_EQ(w.agentCallCount("unregister", w.world.corePlist()), 1);
    // A refused unregistration leaves the agent enabled, hence 1 when the Core fails and 0
    // otherwise.
    EXPECT_EQ(w.world.agentStatus(w.world.corePlist()), c.coreFails ? 1 : 0);
  }
}

// For a Core that is not enabled, the launch takes the Tunnel down and does not start anything.
// Mode "none" then gives disabled(), the other modes coreUnavailable. Status 7 is the exception:
// it is none of the known values, so the Tunnel is left as it was and keeps status 1.
TEST(LaunchReconciliationTest, EachCoreStatusLeadsToItsOwnResult) {
  struct Case {
    const char* name;
    int coreStatus;
    const char* mode;
    BackgroundServiceLifecycleResult result;
    // The Tunnel agent's status afterwards (it starts enabled and running).
    int tunnelStatus;
  };
  const auto coreUnavailable = degraded(BackgroundServiceTunnelDegradation::coreUnavailable);
  const std::vector<Case> cases = {
      {"awaiting approval, local", 2, "none", {false, BackgroundServiceTunnelState::disabled()}, 0},
      {"awaiting approval, quick", 2, "quick", {false, coreUnavailable}, 0},
      {"not registered, named", 0, "named", {false, coreUnavailable}, 0},
      {"not found, local", 3, "none", {false, BackgroundServiceTunnelState::disabled()}, 0},
      {"unknown status", 7, "quick", {false, coreUnavailable}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.world.setAgentStatus(w.world.corePlist(), c.coreStatus);
    w.enableRunningTunnel();
    w.writeTunnelEnvironment(std::string("KESTREL_TUNNEL_MODE=") + c.mode + "\n");
    // With the component ready and the Tunnel running, a degraded state in these rows can come
    // only from the Core.
    w.setComponentReady(true);

    EXPECT_EQ(w.controller->reconcileBackgroundServicesOnLaunch(), c.result);

    EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), c.tunnelStatus);
    // The Core is never started here.
    EXPECT_EQ(w.agentCallCount("register", w.world.corePlist()), 0);
    EXPECT_TRUE(w.runner->launchctlRuns("kickstart").empty());
    EXPECT_EQ(w.world.agentStatus(w.world.corePlist()), c.coreStatus);
    EXPECT_TRUE(w.world.log().lines().empty());
  }
}

TEST(LaunchReconciliationTest, AnEnabledCoreIsStarted) {
  FlowWorld w;
  // Status 1 is the one value that leads the launch into a real start. The job has no process, so
  // exactly one kickstart is expected, and without a mode file the Tunnel ends as disabled.
  w.world.setAgentStatus(w.world.corePlist(), 1);
  w.world.stopJob(w.world.coreLabel());
  EXPECT_EQ(w.controller->reconcileBackgroundServicesOnLaunch(),
            (BackgroundServiceLifecycleResult{true, BackgroundServiceTunnelState::disabled()}));
  EXPECT_EQ(w.runner->launchctlRuns("kickstart").size(), 1u);
}

TEST(LaunchReconciliationTest, FailuresAreLoggedAndReportedNeverThrown) {
  struct Case {
    const char* name;
    int coreStatus;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"mode unreadable", 0,
       "Kestrel startup background-service reconciliation failed: Kestrel configuration is not "
       "valid UTF-8 text."},
      {"start fails", 1,
       "Kestrel startup background-service reconciliation failed: Configuration unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.world.setAgentStatus(w.world.corePlist(), c.coreStatus);
    if (c.coreStatus == 0) {
      // 0xC3 opens a two-byte UTF-8 sequence, but a newline follows instead of the second byte, so
      // reading the mode fails.
      w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=\xc3\n");
    } else {
      // The Core is enabled in this row, so the launch gets as far as the start, which then fails
      // for want of its configuration.
      std::filesystem::remove(w.world.paths().configurationFile());
    }
    // Declared outside the macro so that the value assigned inside EXPECT_NO_THROW can still be
    // compared afterwards.
    BackgroundServiceLifecycleResult result;
    EXPECT_NO_THROW(result = w.controller->reconcileBackgroundServicesOnLaunch());
    EXPECT_EQ(result, (BackgroundServiceLifecycleResult{
                          false, degraded(BackgroundServiceTunnelDegradation::coreUnavailable)}));
    ASSERT_FALSE(w.world.log().lines().empty());
    // Only the last line is compared, because the start may have logged steps of its own before it
    // failed.
    EXPECT_EQ(w.world.log().lines().back(), c.line);
  }
}

TEST(LifecycleFormsTest, EachPublicFormIsOneOperationBehindTheOnesBeforeIt) {
  FlowWorld w;
  w.enableHealthyCore();
  std::promise<void> release;
  // A shared_future can be copied into the operation's closure; a plain future could only be
  // moved.
  std::shared_future<void> released = release.get_future().share();
  // An operation submitted first holds the coordinator; the public forms queue behind it.
  auto holder = w.controller->withLifecycleTransaction([released](auto&) {
    released.wait();
    return 1;
  });
  // stop() blocks its caller until its turn comes, so it needs a thread of its own; otherwise the
  // test could never reach the release below.
  auto stopped = std::async(std::launch::async, [&] { w.controller->stop(); });
  // This is 100 ms of real time, not virtual time. A timeout means that stop() is still waiting,
  // and the next check that it has not yet touched the Core.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must stay an EXPECT. An early return would destroy stopped first, whose destructor waits for
  // stop(), which waits for the holder, which waits for a release that would never come.
  EXPECT_EQ(w.world.agentStatus(w.world.corePlist()), 1);
  release.set_value();
  EXPECT_EQ(holder.get(), 1);
  stopped.get();
  EXPECT_EQ(w.world.agentStatus(w.world.corePlist()), 0);
  // Inside an operation only the WithinLifecycle forms may be used.
  auto nested = w.controller->withLifecycleTransaction(
      [](ServiceController::LifecycleTransaction& transaction) { transaction.service->stop(); });
  // A public form called from inside an operation would queue behind the very operation that waits
  // for it. It is refused with logic_error instead, and the future carries that exception out to
  // the caller.
  EXPECT_THROW(nested.get(), std::logic_error);
}

}  // namespace
}  // namespace tessel::services
