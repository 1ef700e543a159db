// Restoring the agents' registrations after an update and recovering the ones that are
// registered but not healthy, on a faked machine in virtual time.
#include "services/update_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/validation_error.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAgentBehaviour;
using testing::FakeAgentCall;
using testing::FakeLaunchdWorld;

// Must equal the KESTREL_PORT that the fixture installs. A Core started on another port would not
// answer the health check and would count as unhealthy.
constexpr int kPort = 8765;
constexpr int kNotRegistered = 0;
constexpr int kEnabled = 1;
// The tests below also write this value as a plain 2 in statusAfterRegister.
constexpr int kRequiresApproval = 2;

// Every test gets its own faked machine and a controller built on it. The tests set agent statuses
// and jobs separately, since an agent can be enabled without a process, and that gap is what the
// recovery has to find.
class UpdateRecovery : public ::testing::Test {
 protected:
  // The body runs after the members are initialized, so the controller already exists when the
  // runtime is installed.
  UpdateRecovery() { world.installRuntime("KESTREL_PORT=8765\n"); }

  // The calls that change a registration of `plistName`.
  std::vector<std::string> changesOf(const std::string& plistName) const {
    std::vector<std::string> operations;
    for (const FakeAgentCall& call : world.agentCalls()) {
      // The world records status queries among the agent calls as well; without this filter,
      // merely looking at an agent would count as a change.
      if (call.plistName == plistName && call.operation != "status") {
        operations.push_back(call.operation);
      }
    }
    return operations;
  }

  // Declared before the controller, which is built from its paths and platform. This order also
  // destroys the controller first, while the world it works on still exists.
  FakeLaunchdWorld world;
  std::shared_ptr<ServiceController> controller =
      makeServiceController(world.paths(), world.platform());
};

// ---- Restore ----

TEST_F(UpdateRecovery, AnUnwantedCoreIsUnregisteredAndBothReportDisabled) {
  world.setAgentStatus(world.corePlist(), kEnabled);
  world.runJob(world.coreLabel(), world.newPid());

  // The two flags say whether the Core and the Tunnel are wanted, in that order; the result lists
  // them the same way.
  EXPECT_EQ(controller->restoreBackgroundServiceRegistrationsForUpdate(false, false),
            (DesktopUpdateRegistrationState{"disabled", "disabled"}));

  EXPECT_EQ(world.agentStatus(world.corePlist()), kNotRegistered);
  EXPECT_EQ(world.job(world.coreLabel()), std::nullopt);
  EXPECT_EQ(changesOf(world.corePlist()), (std::vector<std::string>{"unregister"}));
  // A gone Tunnel is neither unregistered nor waited for.
  EXPECT_TRUE(changesOf(world.tunnelPlist()).empty());
  EXPECT_TRUE(world.log().lines().empty());
}

TEST_F(UpdateRecovery, WantedAgentsAreReRegisteredUnderTheNewBundle) {
  world.setAgentStatus(world.corePlist(), kEnabled);
  world.runJob(world.coreLabel(), world.newPid());
  world.setAgentStatus(world.tunnelPlist(), kEnabled);

  EXPECT_EQ(controller->restoreBackgroundServiceRegistrationsForUpdate(true, true),
            (DesktopUpdateRegistrationState{"enabled", "enabled"}));

  // Both agents were already enabled, yet each is unregistered and registered anew. Skipping an
  // agent because it looks enabled would leave the registration from before the update in place.
  EXPECT_EQ(changesOf(world.corePlist()), (std::vector<std::string>{"unregister", "register"}));
  EXPECT_EQ(changesOf(world.tunnelPlist()), (std::vector<std::string>{"unregister", "register"}));
  // A wanted agent that was gone is simply registered.
  FakeLaunchdWorld fresh;
  // In this world neither agent was ever registered, so the wanted Core needs no unregistration to
  // end as enabled.
  fresh.installRuntime();
  auto other = makeServiceController(fresh.paths(), fresh.platform());
  EXPECT_EQ(other->restoreBackgroundServiceRegistrationsForUpdate(true, false),
            (DesktopUpdateRegistrationState{"enabled", "disabled"}));
}

TEST_F(UpdateRecovery, ACoreAwaitingApprovalStaysAwaitingApprovalWithoutAnError) {
  world.setAgentStatus(world.corePlist(), kRequiresApproval);
  // The new registration lands in the waiting state again. Here that is an expected outcome with a
  // value of its own, "requires_approval", and not an exception as with the direct Tunnel
  // switches.
  world.setAgentBehaviour(world.corePlist(), FakeAgentBehaviour{.statusAfterRegister = 2});

  EXPECT_EQ(controller->restoreBackgroundServiceRegistrationsForUpdate(true, false),
            (DesktopUpdateRegistrationState{"requires_approval", "disabled"}));
  EXPECT_EQ(changesOf(world.corePlist()), (std::vector<std::string>{"unregister", "register"}));
  EXPECT_EQ(world.agentStatus(world.corePlist()), kRequiresApproval);
}

TEST_F(UpdateRecovery, AMissingCoreDefinitionThrowsAndLeavesTheTunnelUntouched) {
  fs::remove(world.paths().agentDefinitionsDirectory() / world.corePlist());
  // The Tunnel is enabled but not wanted, so it would be unregistered if the restore got that far.
  // This makes the early end visible.
  world.setAgentStatus(world.tunnelPlist(), kEnabled);

  try {
    controller->restoreBackgroundServiceRegistrationsForUpdate(true, false);
    ADD_FAILURE() << "no error";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message,
              "Kestrel.app is missing the background service definition for Kestrel Core. "
              "Reinstall the application.");
  }
  // This goes through the unfiltered calls, so even a status query for the Tunnel counts as a
  // failure. The Core is dealt with first, and its exception ends the restore.
  for (const FakeAgentCall& call : world.agentCalls()) {
    EXPECT_NE(call.plistName, world.tunnelPlist()) << call.operation;
  }
  EXPECT_EQ(world.agentStatus(world.tunnelPlist()), kEnabled);
}

TEST_F(UpdateRecovery, ATunnelThatCannotBeRestoredIsUnavailableAndLogged) {
  world.setAgentBehaviour(world.tunnelPlist(), FakeAgentBehaviour{.registerError = "refused"});

  // A Tunnel that fails must not spoil the Core's result or throw. It becomes "unavailable", and
  // the reason is found only in the log.
  EXPECT_EQ(controller->restoreBackgroundServiceRegistrationsForUpdate(true, true),
            (DesktopUpdateRegistrationState{"enabled", "unavailable"}));
  EXPECT_EQ(world.log().lines(),
            (std::vector<std::string>{
                "Kestrel Tunnel registration could not be restored during update handoff: "
                "refused"}));
}

TEST_F(UpdateRecovery, ATunnelThatNoLongerRunsAfterRegisteringIsUnavailable) {
  // Registering reports no error, but the status stays at 0. The restore has to query the status
  // afterwards; relying on the call alone would report "enabled".
  world.setAgentBehaviour(world.tunnelPlist(), FakeAgentBehaviour{.statusAfterRegister = 0});

  EXPECT_EQ(controller->restoreBackgroundServiceRegistrationsForUpdate(false, true),
            (DesktopUpdateRegistrationState{"disabled", "unavailable"}));
  ASSERT_EQ(world.log().lines().size(), 1u);
  EXPECT_EQ(world.log().lines()[0],
            "Kestrel Tunnel registration could not be restored during update handoff: Kestrel "
            "Tunnel registration completed, but the system did not mark it as runnable.");
}

// ---- Recovery ----

TEST_F(UpdateRecovery, AHealthyCoreNeedsNothingEvenAfterTheTunnelWasReRegistered) {
  world.setAgentStatus(world.corePlist(), kEnabled);
  world.startCore(kPort);
  // The Tunnel is enabled but launchd has no process for it.
  world.setAgentStatus(world.tunnelPlist(), kEnabled);

  // The returned list holds problems to report. An unsteady Tunnel that was repaired is not one of
  // them, so the list is empty although work was done.
  EXPECT_EQ(controller->recoverBackgroundServicesAfterUpdate(true, true),
            std::vector<std::string>{});

  // The line says that the Tunnel is shown as enabled but its process is not steady, and that
  // automatic re-registration begins.
  EXPECT_EQ(world.log().lines(),
            (std::vector<std::string>{
                "Kestrel Tunnel 注册显示 enabled 但进程未稳定，开始自动重新注册。"}));
  EXPECT_EQ(changesOf(world.tunnelPlist()), (std::vector<std::string>{"unregister", "register"}));
  EXPECT_TRUE(changesOf(world.corePlist()).empty());
  // Ten seconds for the unsteady Tunnel, then four steady looks at the new one.
  EXPECT_GE(world.clock().elapsed(), 10s);
  // The upper limit matters too: a second full wait of ten seconds for the new process would push
  // the total past it.
  EXPECT_LT(world.clock().elapsed(), 12s);
}

TEST_F(UpdateRecovery, TunnelFailuresOnlyReachTheLog) {
  world.setAgentStatus(world.tunnelPlist(), kEnabled);
  world.setAgentBehaviour(world.tunnelPlist(), FakeAgentBehaviour{.registerError = "refused"});

  EXPECT_EQ(controller->recoverBackgroundServicesAfterUpdate(false, true),
            std::vector<std::string>{});

  const std::vector<std::string> lines = world.log().lines();
  // The refused registration does not end the attempt. The process is still watched afterwards,
  // which gives the third line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Kestrel Tunnel 注册显示 enabled 但进程未稳定，开始自动重新注册。");
  EXPECT_EQ(lines[1], "Kestrel Tunnel 自动重新注册失败：refused");
  EXPECT_EQ(lines[2], "Kestrel Tunnel 重新注册后进程仍未稳定。");
  // Ten seconds of watching before the re-registration and ten more after it, both in virtual
  // time.
  EXPECT_GE(world.clock().elapsed(), 20s);
}

TEST_F(UpdateRecovery, ASteadyTunnelAndACoreNotEnabledNeedNothing) {
  world.setAgentStatus(world.tunnelPlist(), kEnabled);
  world.runJob(world.tunnelLabel(), world.newPid());
  // The Core is wanted but still waits for approval. Only an enabled Core is checked and
  // recovered, so this is neither repaired nor reported as a problem.
  world.setAgentStatus(world.corePlist(), kRequiresApproval);

  EXPECT_EQ(controller->recoverBackgroundServicesAfterUpdate(true, true),
            std::vector<std::string>{});
  EXPECT_TRUE(world.log().lines().empty());
  EXPECT_TRUE(changesOf(world.tunnelPlist()).empty());
  EXPECT_TRUE(changesOf(world.corePlist()).empty());
}

TEST_F(UpdateRecovery, AnUnhealthyCoreGoesThroughTheForcedLadderWithTheTunnelUnregistered) {
  world.setAgentStatus(world.corePlist(), kEnabled);
  // The job has a process, but nothing answers on the port. A running process alone must not pass
  // for a healthy Core.
  world.runJob(world.coreLabel(), world.newPid());
  world.setAgentStatus(world.tunnelPlist(), kEnabled);

  const std::vector<std::string> problems = controller->recoverBackgroundServicesAfterUpdate(true, false);

  // The ladder never finds a healthy Core: one problem, the ladder's own.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_FALSE(problems[0].empty());
  // Only the first line is fixed here; the ladder adds lines of its own after it.
  EXPECT_EQ(world.log().lines().front(),
            "Kestrel Core 注册显示 enabled 但健康检查未通过，开始自动重新注册。");
  EXPECT_EQ(world.agentStatus(world.tunnelPlist()), kNotRegistered);
  // A single unregister and no register: the Tunnel is taken down for the Core's recovery and,
  // being unwanted, is not brought back.
  EXPECT_EQ(changesOf(world.tunnelPlist()), (std::vector<std::string>{"unregister"}));
  EXPECT_FALSE(changesOf(world.corePlist()).empty());
}

TEST_F(UpdateRecovery, AnUnhealthyCoreRecoversAndTheWantedTunnelIsReconciled) {
  world.setAgentStatus(world.corePlist(), kEnabled);
  world.runJob(world.coreLabel(), world.newPid());
  world.writeConfiguration("KESTREL_PORT=8765\n");
  // The Core comes up healthy once the forced ladder has re-registered it.
  world.clock().at(10500ms, [this] { world.startCore(kPort); });

  // The Core becomes healthy at 10.5 s on the virtual clock, a moment reached only through the
  // recovery's own waits. An empty list shows that a Core which recovers late is not reported as a
  // problem.
  EXPECT_EQ(controller->recoverBackgroundServicesAfterUpdate(true, true),
            std::vector<std::string>{});
  EXPECT_EQ(world.log().lines().front(),
            "Kestrel Core 注册显示 enabled 但健康检查未通过，开始自动重新注册。");
  // Asked of the controller directly, because an empty problem list alone would not prove that the
  // Core is up.
  EXPECT_TRUE(controller->coreReadyForCurrentApp(std::nullopt, 1.0));
}

TEST_F(UpdateRecovery, AFailedTunnelUnregistrationIsTheOneProblemAndStopsTheRecovery) {
  world.setAgentStatus(world.corePlist(), kEnabled);
  world.setAgentStatus(world.tunnelPlist(), kEnabled);
  world.runJob(world.tunnelLabel(), world.newPid());
  // The Tunnel has to be out of the way before the Core is recovered, so this refusal blocks the
  // rest. That is why it is returned as a problem, while a failed re-registration of the Tunnel
  // only reaches the log.
  world.setAgentBehaviour(world.tunnelPlist(), FakeAgentBehaviour{.unregisterError = "refused"});

  // The text is handed on as it came, with no agent name in front.
  EXPECT_EQ(controller->recoverBackgroundServicesAfterUpdate(true, false),
            std::vector<std::string>{"refused"});
  // The Core is enabled and has no process, so it would need the recovery. No change to it shows
  // that the recovery stopped before the ladder.
  EXPECT_TRUE(changesOf(world.corePlist()).empty());
}

}  // namespace
}  // namespace tessel::services
