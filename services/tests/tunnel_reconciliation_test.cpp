// The tunnel mode, the Tunnel reconciliation and the direct Tunnel switches on FakeLaunchdWorld,
// in virtual time.
#include "config/service/tunnel_mode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "config/validation_error.h"
#include "services/tests/flow_fixture.h"

namespace tessel::services {
namespace {

using config::TunnelMode;
using testing::FakeAgentBehaviour;
using testing::FakeAgentCall;
using testing::FlowWorld;
using testing::seconds;

// Each test file keeps its own copy in its unnamed namespace, so the equal names do not clash at
// link time.
BackgroundServiceTunnelState degraded(BackgroundServiceTunnelDegradation reason) {
  return BackgroundServiceTunnelState::degraded(reason);
}

TEST(TunnelModeTest, TheFileIsReadAsItLies) {
  FlowWorld w;
  const std::filesystem::path file = w.world.paths().tunnelEnvironmentFile();
  // No file has been written yet: a missing file is a valid state and means local mode.
  EXPECT_EQ(w.controller->configuredTunnelMode(), TunnelMode::local);

  // Spaces around the value and upper case are accepted, so " NAMED " reads as named.
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE= NAMED \n");
  std::filesystem::permissions(file, std::filesystem::perms::all);  // not verified
  EXPECT_EQ(w.controller->configuredTunnelMode(), TunnelMode::named);

  // 0xE9 followed by "t" is not valid UTF-8. It stands in a comment line after a valid mode, and
  // still the read fails, because the text is checked as a whole before it is used.
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=quick\n# \xe9t\xe9\n");
  try {
    w.controller->configuredTunnelMode();
    ADD_FAILURE() << "no error";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, "Kestrel configuration is not valid UTF-8 text.");
  }

  std::filesystem::remove(file);
  // A directory at the path exists but cannot be read as a file. It must raise a system_error and
  // not pass for a missing file, which would quietly switch the mode to local.
  std::filesystem::create_directory(file);
  EXPECT_THROW(w.controller->configuredTunnelMode(), std::system_error);
}

// A named pipe must not hold the coordinator's operation, and a link must not be followed: both
// throw at once, as an unreadable file does.
TEST(TunnelModeTest, APipeOrALinkIsUnreadableAtOnce) {
  FlowWorld w;
  const std::filesystem::path file = w.world.paths().tunnelEnvironmentFile();
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=named\n");
  // The target of the link holds a valid mode. If the link were followed, the call would return
  // named instead of throwing.
  const std::filesystem::path real = file.string() + ".real";
  std::filesystem::rename(file, real);

  std::filesystem::create_symlink(real, file);
  EXPECT_THROW(w.controller->configuredTunnelMode(), std::system_error);
  // The link has to go first, since mkfifo fails when the path already exists.
  std::filesystem::remove(file);

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears. The read runs on another
  // thread so that a hang can be noticed instead of freezing the test.
  auto reading = std::async(std::launch::async, [&] { return w.controller->configuredTunnelMode(); });
  // Five seconds of real time; the virtual clock has no power over a blocked system call.
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free the blocked reader so that the test ends, then report the hang.
    int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening and closing the writing end gives the blocked reader its end of file. This must
    // happen before FAIL returns, because the destructor of the future waits for the reading
    // thread.
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a named pipe blocked";
  }
  EXPECT_THROW(reading.get(), std::system_error);
}

// One row per step of the reconciliation that decides it.
TEST(TunnelReconciliationTest, TheFirstMatchingStepDecides) {
  // The number in a row's name is the step that should decide. Each row makes that step apply
  // while the earlier ones do not, so reordering the steps in the code under test breaks the rows
  // around the change.
  struct Case {
    const char* name;
    TunnelMode mode;
    bool coreReady;
    // Prepares the world beyond its defaults: the Core agent enabled, the component ready, the
    // Tunnel agent enabled and running.
    std::function<void(FlowWorld&)> prepare;
    BackgroundServiceTunnelState state;
    std::vector<std::string> log;
    // The Tunnel agent's status afterwards.
    int tunnelStatus;
    // Virtual seconds spent. Rows that leave it out expect 0, meaning that the step decides
    // without waiting.
    double elapsed = 0;
  };
  const auto registrationUnavailable =
      degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
  const auto nothing = [](FlowWorld&) {};
  const auto failingUnregister = [](FlowWorld& w) {
    // An unregistration that fails turns the outcome into registrationUnavailable, whatever the
    // reason for taking the Tunnel down was, and leaves its status at 1.
    FakeAgentBehaviour behaviour;
    behaviour.unregisterError = "busy";
    w.world.setAgentBehaviour(w.world.tunnelPlist(), behaviour);
  };
  const auto failingRegister = [](FlowWorld& w) {
    FakeAgentBehaviour behaviour;
    behaviour.registerError = "denied";
    w.world.setAgentBehaviour(w.world.tunnelPlist(), behaviour);
  };
  const auto kickstartStartsNothing = [](FlowWorld& w) {
    w.world.stopJob(w.world.tunnelLabel());
    // The scripted kickstart reports exit code 0 but starts nothing. This gets a row past the
    // kickstart without an error and without a process, which is the only way to reach the
    // re-registration.
    w.world.scriptLaunchctl({"kickstart", w.target(w.world.tunnelLabel())}, {0, ""});
  };
  // What kickstart answers for a job that launchd does not know. In row 8 the recovery ends on
  // this error: the re-registering line is not logged and the Tunnel keeps status 1.
  const std::string notFound = "Could not find service \"app.tessel.test.tunnel\" in domain for "
                               "user gui: 501";
  const std::string reregistering =
      "Kestrel Tunnel did not recover after kickstart; re-registering it once.";
  // Row 1 would also satisfy steps 2 and 3, yet the pending approval wins. In row 5 the caller
  // says the Core is ready while its agent is not enabled; unlike step 2, this leaves the Tunnel
  // registered. The last rows add up the waits: 1.5 s without a process after the first kickstart,
  // then 3 s more after the re-registration, 4.5 s in all.
  const std::vector<Case> cases = {
      {"1 awaiting approval", TunnelMode::local, false,
       [](FlowWorld& w) { w.world.setAgentStatus(w.world.tunnelPlist(), 2); },
       registrationUnavailable, {}, 2},
      {"2 core not ready, local", TunnelMode::local, false, nothing,
       BackgroundServiceTunnelState::disabled(), {}, 0},
      {"2 core not ready, named", TunnelMode::named, false, nothing,
       degraded(BackgroundServiceTunnelDegradation::coreUnavailable), {}, 0},
      {"2 core not ready, unregistration fails", TunnelMode::quick, false, failingUnregister,
       registrationUnavailable,
       {"Kestrel could not disable Tunnel while Core is unavailable: busy"}, 1},
      {"3 local", TunnelMode::local, true, nothing, BackgroundServiceTunnelState::disabled(), {},
       0},
      {"3 local, unregistration fails", TunnelMode::local, true, failingUnregister,
       registrationUnavailable, {"Kestrel could not disable Tunnel for local mode: busy"}, 1},
      {"4 component not ready", TunnelMode::quick, true,
       [](FlowWorld& w) { w.setComponentReady(false); },
       degraded(BackgroundServiceTunnelDegradation::componentUnavailable), {}, 0},
      {"4 component not ready, unregistration fails", TunnelMode::named, true,
       [&](FlowWorld& w) {
         // Overrides the ready component that the loop sets up, which works because prepare runs
         // after the defaults.
         w.setComponentReady(false);
         failingUnregister(w);
       },
       registrationUnavailable,
       {"Kestrel could not disable Tunnel while its optional component is unavailable: busy"}, 1},
      {"5 core agent not enabled", TunnelMode::named, true,
       [](FlowWorld& w) { w.world.setAgentStatus(w.world.corePlist(), 0); },
       degraded(BackgroundServiceTunnelDegradation::coreUnavailable), {}, 1},
      {"6 registration fails", TunnelMode::quick, true,
       [&](FlowWorld& w) {
         // Both the registration and the job are removed, so this is a first registration. Its
         // failure is logged as "registration failed", whereas row 10 fails inside the recovery
         // and is logged as such.
         w.world.setAgentStatus(w.world.tunnelPlist(), 0);
         w.world.unloadJob(w.world.tunnelLabel());
         failingRegister(w);
       },
       registrationUnavailable, {"Kestrel Tunnel registration failed: denied"}, 0},
      {"7 running", TunnelMode::quick, true, nothing, BackgroundServiceTunnelState::ready(), {},
       1},
      {"8 kickstart fails", TunnelMode::quick, true,
       [](FlowWorld& w) { w.world.unloadJob(w.world.tunnelLabel()); }, registrationUnavailable,
       {"Kestrel Tunnel automatic recovery failed: " + notFound}, 1},
      {"9 process after the kickstart", TunnelMode::quick, true,
       [](FlowWorld& w) { w.world.stopJob(w.world.tunnelLabel()); },
       BackgroundServiceTunnelState::ready(), {}, 1},
      {"10 re-registration fails", TunnelMode::named, true,
       [&](FlowWorld& w) {
         // The unregistration succeeds and only the registration after it is denied, so the Tunnel
         // ends at status 0 and not at its earlier 1.
         kickstartStartsNothing(w);
         failingRegister(w);
       },
       registrationUnavailable,
       {reregistering, "Kestrel Tunnel automatic recovery failed: denied"}, 0, 1.5},
      {"11 process after the re-registration", TunnelMode::quick, true, kickstartStartsNothing,
       BackgroundServiceTunnelState::ready(), {reregistering}, 1, 1.5},
      {"11 no process at all", TunnelMode::quick, true,
       [&](FlowWorld& w) {
         kickstartStartsNothing(w);
         FakeAgentBehaviour behaviour;
         // The registration succeeds and the status becomes 1, but no process follows. This
         // separates processUnavailable from registrationUnavailable.
         behaviour.startsJobOnRegister = false;
         w.world.setAgentBehaviour(w.world.tunnelPlist(), behaviour);
       },
       degraded(BackgroundServiceTunnelDegradation::processUnavailable), {reregistering}, 1, 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowWorld w;
    w.enableHealthyCore();
    w.setComponentReady(true);
    w.enableRunningTunnel();
    // Has to come after the three defaults above, or they would undo what the row prepared.
    c.prepare(w);

    // Mode and readiness are passed in, so a row needs no mode file and can combine a readiness
    // with an agent status that contradicts it.
    EXPECT_EQ(w.controller->reconcileTunnelWithinLifecycle(c.mode, c.coreReady), c.state);

    // The whole log is compared, so rows with an empty list also prove that their outcome is
    // reached silently.
    EXPECT_EQ(w.world.log().lines(), c.log);
    EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), c.tunnelStatus);
    EXPECT_EQ(w.elapsed(), seconds(c.elapsed));
    // The Core agent is never changed here.
    EXPECT_EQ(w.agentCallCount("register", w.world.corePlist()), 0);
    EXPECT_EQ(w.agentCallCount("unregister", w.world.corePlist()), 0);
  }
}

// Approval lies with the user, and re-registering could disturb a pending request. All six
// combinations of mode and readiness must therefore give the same answer and change nothing.
TEST(TunnelReconciliationTest, ATunnelAwaitingApprovalIsNeverTouched) {
  for (TunnelMode mode : {TunnelMode::local, TunnelMode::quick, TunnelMode::named}) {
    for (bool coreReady : {false, true}) {
      FlowWorld w;
      w.enableHealthyCore();
      w.world.setAgentStatus(w.world.tunnelPlist(), 2);
      EXPECT_EQ(w.controller->reconcileTunnelWithinLifecycle(mode, coreReady),
                degraded(BackgroundServiceTunnelDegradation::registrationUnavailable));
      EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
      // Without an argument this covers every launchctl command, not just kickstart.
      EXPECT_TRUE(w.runner->launchctlRuns().empty());
    }
  }
}

// The Tunnel is unregistered from the outset here. Unlike the local rows of the table, there is
// nothing to take down, so no unregister call may be made for form's sake.
TEST(TunnelReconciliationTest, LocalModeWithAnUnregisteredTunnelOnlyReadsStatuses) {
  FlowWorld w;
  EXPECT_EQ(w.controller->reconcileTunnelWithinLifecycle(TunnelMode::local, true),
            BackgroundServiceTunnelState::disabled());
  EXPECT_EQ(w.changingAgentCalls(), std::vector<FakeAgentCall>{});
  EXPECT_TRUE(w.world.runs().empty());
}

TEST(TunnelReconciliationTest, ARecoveryCostsOneKickstartAndOneReregistration) {
  FlowWorld w;
  w.enableHealthyCore();
  w.setComponentReady(true);
  w.world.setAgentStatus(w.world.tunnelPlist(), 1);
  w.world.stopJob(w.world.tunnelLabel());
  // Together with startsJobOnRegister = false below, this keeps the Tunnel without a process
  // through every attempt, so the reconciliation runs its full length.
  w.world.scriptLaunchctl({"kickstart", w.target(w.world.tunnelLabel())}, {0, ""});
  FakeAgentBehaviour behaviour;
  behaviour.startsJobOnRegister = false;
  w.world.setAgentBehaviour(w.world.tunnelPlist(), behaviour);

  w.controller->reconcileTunnelWithinLifecycle(TunnelMode::named, true);

  // Two kickstarts in total, against one unregistration and one registration. These counts are the
  // upper limit for a single reconciliation: a Tunnel that never comes up must not be retried
  // without end.
  EXPECT_EQ(w.runner->launchctlRuns("kickstart").size(), 2u);
  EXPECT_EQ(w.agentCallCount("unregister", w.world.tunnelPlist()), 1);
  EXPECT_EQ(w.agentCallCount("register", w.world.tunnelPlist()), 1);
}

TEST(TunnelReconciliationTest, TheConfiguredReconciliationReadsTheModeAndTheCore) {
  FlowWorld w;
  w.enableHealthyCore();
  w.setComponentReady(true);
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=quick\n");
  // This form takes no arguments: it reads the mode from the file and checks the Core itself. The
  // Tunnel starts out unregistered, so the first pass has to register it.
  w.controller->reconcileTunnelRegistrationFromConfiguration();
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 1);
  // Status 1 only says that the agent is registered; the pid shows that it runs.
  EXPECT_TRUE(w.world.job(w.world.tunnelLabel())->pid.has_value());

  // A Core that is not ready takes the Tunnel down again.
  w.world.unloadJob(w.world.coreLabel());
  // The Core's agent is still enabled, only its job is gone. That is enough for it to count as not
  // ready, and the quick mode does not save the Tunnel.
  w.controller->reconcileTunnelRegistrationFromConfiguration();
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 0);

  // An unreadable mode changes nothing and is only logged.
  w.world.setAgentStatus(w.world.tunnelPlist(), 1);
  w.writeTunnelEnvironment("KESTREL_TUNNEL_MODE=\xff\n");
  EXPECT_NO_THROW(w.controller->reconcileTunnelRegistrationFromConfiguration());
  // The status was set back to 1 by hand. Had the unreadable mode been taken for local, or the
  // missing Core been acted on, it would be 0 by now.
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 1);
  // The list holds this one line only, so the two passes before it logged nothing.
  EXPECT_EQ(w.world.log().lines(),
            std::vector<std::string>{"Kestrel configured Tunnel reconciliation failed: Kestrel "
                                     "configuration is not valid UTF-8 text."});
}

TEST(TunnelSwitchTest, SwitchingAndRestartingPassTheRegistrationErrorsOn) {
  FlowWorld w;
  w.controller->setTunnelEnabled(true);
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 1);
  // Switching on is a plain registration, with no kickstart and no recovery behind it.
  EXPECT_TRUE(w.runner->launchctlRuns("kickstart").empty());

  w.controller->restartTunnel();
  // The list covers the world's whole life: the first register belongs to setTunnelEnabled(true),
  // the other two to the restart.
  EXPECT_EQ(w.changingAgentCalls(),
            (std::vector<FakeAgentCall>{{"register", w.world.tunnelPlist()},
                                        {"unregister", w.world.tunnelPlist()},
                                        {"register", w.world.tunnelPlist()}}));
  EXPECT_TRUE(w.runner->launchctlRuns("kickstart").empty());

  w.controller->setTunnelEnabled(false);
  EXPECT_EQ(w.world.agentStatus(w.world.tunnelPlist()), 0);

  // First registrations name the Tunnel by the product; re-registrations "Kestrel Tunnel".
  FakeAgentBehaviour awaiting;
  // The registration itself goes through, but the agent ends up waiting for approval. The direct
  // switches turn this into a ValidationError for the caller, where the reconciliation would
  // return a degraded state.
  awaiting.statusAfterRegister = 2;
  w.world.setAgentBehaviour(w.world.tunnelPlist(), awaiting);
  try {
    // The Tunnel was switched off just before, so this counts as a first registration and the
    // message uses the product's name.
    w.controller->setTunnelEnabled(true);
    ADD_FAILURE() << "no error";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message,
              "Tessel Test Tunnel requires permission to run in the background in System Settings "
              "→ General → Login Items & Extensions.");
  }
  try {
    // The same obstacle met through a re-registration: only the name at the start of the message
    // differs.
    w.controller->restartTunnel();
    ADD_FAILURE() << "no error";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message,
              "Kestrel Tunnel requires permission to run in the background in System Settings → "
              "General → Login Items & Extensions.");
  }
}

}  // namespace
}  // namespace tessel::services
