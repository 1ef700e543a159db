/*
 * Drives the app actions over a fake system and checks the calls they make and the values the
 * model publishes. A test scripts the service snapshots, builds the actions with a chosen
 * preparation result and list of delays, runs an action and compares what was recorded. The sleep
 * double returns at once, so polling needs no clock; one test keeps the default sleep and moves
 * the executor's time by hand. The length of the delay list bounds the number of sleeps.
 */
#include "app/actions/tessel_app_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "app/actions/tests/actions_test_support.h"
#include "app/messages.h"
#include "base/async/spawn.h"
#include "base/testing/case_name.h"

namespace tessel::app {
namespace {

using namespace std::chrono_literals;
using enum TesselServiceState;
using enum TesselRuntimePreparation;
using Calls = std::vector<std::string>;

// needsAttention serves as the state of a service that is on but not yet running, which keeps the
// polling going. Applying it also makes the model count the service as enabled.
const TesselServiceSnapshot kStarting = snapshotOf(needsAttention);
const TesselServiceSnapshot kRunning = snapshotOf(running);
const TesselServiceSnapshot kStopped = snapshotOf(stopped);

// Snapshots that show the service starting for `notRunning` reads, then running.
std::vector<TesselServiceSnapshot> runningAfter(int notRunning) {
  // The running snapshot comes last, so answerSnapshots repeats it for reads past the end:
  // runningAfter(3) gives three starting reads, then running from there on.
  std::vector<TesselServiceSnapshot> snapshots(notRunning, kStarting);
  snapshots.push_back(kRunning);
  return snapshots;
}

struct PollingCase {
  const char* name;
  // Reads showing the service not yet running, the start's own read included.
  int notRunningReads;
  // Number of the sleep that throws, counting from 1; 0 lets them all succeed.
  int sleepFailsAt;
  int sleeps;
  int refreshes;
};

void PrintTo(const PollingCase& given, std::ostream* out) { *out << given.name; }

class RecoveryPolling : public ActionsTest, public ::testing::WithParamInterface<PollingCase> {};

TEST_P(RecoveryPolling, SleepsAndRefreshesUntilTheServiceRuns) {
  const PollingCase& given = GetParam();
  // INT_MAX marks a service that never runs. It gets one starting snapshot, which repeats without
  // end, since runningAfter would try to build a vector of INT_MAX entries.
  answerSnapshots(given.notRunningReads == INT_MAX ? std::vector{kStarting}
                                                   : runningAfter(given.notRunningReads));
  makeActions(ready, TesselAppActions::appServiceRecoveryDelays(), given.sleepFailsAt);

  run(actions().setServiceEnabled(true));

  // With notRunningReads at 3, the start's read and two refreshes show starting and the third
  // refresh shows running: 3 sleeps, 3 refreshes. A second sleep that throws is already recorded,
  // but no read follows it: 2 sleeps, 1 refresh.
  EXPECT_EQ(fake.count("sleep"), given.sleeps);
  // The start reads the state once itself; every further read is a refresh of the polling.
  EXPECT_EQ(fake.count("loadServiceSnapshot") - 1, given.refreshes);
  // Also pins appServiceRecoveryDelays: the never running case uses up the list, so it must hold
  // 15 delays of one second.
  EXPECT_EQ(sleepDelays, std::vector<std::chrono::nanoseconds>(given.sleeps, 1s));
  // The flag is sampled inside the sleep, so it must be up through each wait and down once the run
  // is over, also when a sleep threw.
  EXPECT_EQ(recoveringWhileSleeping, std::vector<bool>(given.sleeps, true));
  EXPECT_FALSE(model().isRecoveringService());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RecoveryPolling,
    ::testing::Values(PollingCase{"running at once", 0, 0, 0, 0},
                      PollingCase{"running on the third refresh", 3, 0, 3, 3},
                      PollingCase{"never running", INT_MAX, 0, 15, 15},
                      PollingCase{"second sleep throws", INT_MAX, 2, 2, 1}),
    tessel::testing::NamedCase{});

// Builds its own actions because makeActions always passes the sleep double; here the sleep
// argument is left out and the wait goes by the executor's clock. The test reads no parameter, so
// TEST_F runs it once, beside the parameterised cases.
TEST_F(RecoveryPolling, DefaultSleepWaitsOnTheClockAndACancelEndsQuietly) {
  answerSnapshots({kStarting});
  TesselAppActions polling(model(), [] { return testing::ready(ready); }, secondDelays(15));

  base::SpawnHandle<void> start = base::spawn(executor, polling.setServiceEnabled(true));
  executor.runUntilIdle();
  EXPECT_EQ(fake.count("loadServiceSnapshot"), 1);
  executor.advance(999ms);
  EXPECT_EQ(fake.count("loadServiceSnapshot"), 1);
  executor.advance(1ms);
  EXPECT_EQ(fake.count("loadServiceSnapshot"), 2);
  EXPECT_TRUE(model().isRecoveringService());

  // The cancel lands in the second sleep. The action still has to finish with a normal result and
  // lower the recovery flag, and no read may follow.
  start.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(start.done());
  EXPECT_NO_THROW(start.result());
  EXPECT_FALSE(model().isRecoveringService());
  EXPECT_EQ(fake.count("loadServiceSnapshot"), 2);
}

struct LaunchCase {
  const char* name;
  TesselRuntimePreparation preparation;
  std::vector<TesselServiceSnapshot> snapshots;
  Calls calls;
  std::optional<std::string> errorMessage;
};

void PrintTo(const LaunchCase& given, std::ostream* out) { *out << given.name; }

class LaunchSequence : public ActionsTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchSequence, PreparesLoadsHandlesConflictThenPolls) {
  const LaunchCase& given = GetParam();
  answerSnapshots(given.snapshots);
  makeActions(given.preparation, secondDelays(2));
  // Recording starts before load, so the first published value is the flag going up.
  std::vector<bool>& recovering = recordRecovering();

  run(actions().load());

  EXPECT_EQ(callsOf({"prepareRuntimeProductSurface", "loadServiceSnapshot", "stopTunnel",
                     "stopServiceCore", "sleep", "configureLaunchAtLogin"}),
            given.calls);
  EXPECT_EQ(actions().runtimePrepared(), given.preparation == ready);
  EXPECT_EQ(model().errorMessage(), given.errorMessage);
  // front and back are undefined on an empty vector, so a failure must end the test here.
  ASSERT_FALSE(recovering.empty());
  EXPECT_EQ(recovering.front(), true);
  EXPECT_EQ(recovering.back(), false);
}

const std::string kUpgradeFailed(kStartupUpgradeFailed);
const TesselServiceSnapshot kConflict = snapshotOf(needsAttention, true);
const Calls kPrepareAndLoad = {"prepareRuntimeProductSurface", "configureLaunchAtLogin",
                               "loadServiceSnapshot"};
// The Tunnel is stopped before the Core, and the state is read once more afterwards. That read
// takes the next scripted snapshot, so the conflict cases answer kConflict first and kStopped
// second.
const Calls kConflictStop = {"stopTunnel", "stopServiceCore", "loadServiceSnapshot"};

// The polling row has two delays and a service that never runs, which gives two pairs of sleep and
// read. In the conflict rows no sleep follows the stop, and the busy-connection message is what
// remains, even where the preparation failed.
INSTANTIATE_TEST_SUITE_P(
    Preparations, LaunchSequence,
    ::testing::Values(
        LaunchCase{"ready and running", ready, {kRunning}, kPrepareAndLoad, std::nullopt},
        LaunchCase{"ready and not running polls",
                   ready,
                   {kStarting},
                   joined({kPrepareAndLoad,
                           {"sleep", "loadServiceSnapshot", "sleep", "loadServiceSnapshot"}}),
                   std::nullopt},
        LaunchCase{"failed shows the failure and never polls",
                   failed,
                   {kStarting},
                   kPrepareAndLoad,
                   kUpgradeFailed},
        LaunchCase{"ready with a conflict stops before polling",
                   ready,
                   {kConflict, kStopped},
                   joined({kPrepareAndLoad, kConflictStop}),
                   std::string(kLocalConnectionBusy)},
        LaunchCase{"failed with a conflict stops too",
                   failed,
                   {kConflict, kStopped},
                   joined({kPrepareAndLoad, kConflictStop}),
                   std::string(kLocalConnectionBusy)}),
    tessel::testing::NamedCase{});

struct TunnelRecoveryCase {
  const char* name;
  TesselRuntimePreparation preparation;
  bool allowed;
  int recoveries;
};

void PrintTo(const TunnelRecoveryCase& given, std::ostream* out) { *out << given.name; }

class RefreshTunnelRecovery : public ActionsTest,
                              public ::testing::WithParamInterface<TunnelRecoveryCase> {};

TEST_P(RefreshTunnelRecovery, RunsOnlyWhenAllowedAndPrepared) {
  const TunnelRecoveryCase& given = GetParam();
  fake.answers.loadPendingTunnelRecovery = [] { return true; };
  answerSnapshots({snapshotOf(needsAttention, false, true)});
  // Without delays the load makes its one read and does not poll. The row that is prepared but not
  // allowed ends with a count of 0 after the same load, so the recoveries counted come from the
  // refreshes.
  makeActions(given.preparation, {});
  run(actions().load());

  // The scripted snapshot never changes, so each refresh that may recover tries again: three
  // ticks, three recoveries.
  for (int tick = 0; tick < 3; ++tick) run(actions().refreshServiceState(given.allowed));

  EXPECT_EQ(fake.count("recoverMissingTunnel"), given.recoveries);
}

INSTANTIATE_TEST_SUITE_P(Refreshes, RefreshTunnelRecovery,
                         ::testing::Values(TunnelRecoveryCase{"prepared allowed", ready, true, 3},
                                           TunnelRecoveryCase{"prepared not allowed", ready,
                                                              false, 0},
                                           TunnelRecoveryCase{"failed preparation", failed, true,
                                                              0}),
                         tessel::testing::NamedCase{});

// A stopped service with a conflict is left alone. The second script shows needsAttention, which
// counts as enabled, so that refresh stops the Tunnel and then the Core.
TEST_F(ActionsTest, RefreshStopsAfterAConflictOnlyWhileTheServiceIsEnabled) {
  answerSnapshots({snapshotOf(stopped, true)});
  makeActions(ready, {});
  run(actions().refreshServiceState(true));
  EXPECT_EQ(fake.count("stopServiceCore"), 0);

  answerSnapshots({kConflict, kStopped});
  run(actions().refreshServiceState(true));
  EXPECT_EQ(callsOf({"stopTunnel", "stopServiceCore"}), (Calls{"stopTunnel", "stopServiceCore"}));
}

// How a switch case prepares the model before the switch.
enum class Before { idle, busy, serviceEnabled };

struct SwitchCase {
  const char* name;
  Before before;
  std::function<base::Task<void>(TesselAppActions&)> change;
  bool startFails;
  bool browserFails;
  bool browserAvailable;
  // The values isRecoveringService was published with, in order.
  std::vector<bool> recovering;
  int sleeps;
};

void PrintTo(const SwitchCase& given, std::ostream* out) { *out << given.name; }

class ServiceSwitches : public ActionsTest, public ::testing::WithParamInterface<SwitchCase> {};

// The co_return is never reached but makes this a coroutine, so the exception arises inside the
// Task; without it the call itself would throw.
base::Task<void> failingEntry() {
  throw std::runtime_error("entry failed");
  co_return;
}

TEST_P(ServiceSwitches, SetTheRecoveryFlagAndPollOnlyAfterAStart) {
  const SwitchCase& given = GetParam();
  answerSnapshots({kStarting});
  if (given.startFails) fake.answers.startServiceCore = failingEntry;
  if (given.browserFails) {
    fake.answers.setBrowserAutomationEnabled = [](bool) { return failingEntry(); };
  }
  fake.answers.browserAutomationAvailable = [&] { return given.browserAvailable; };
  makeActions(ready, secondDelays(2));
  // The mutation is taken and not given back, so the switch meets a busy model and must publish no
  // field at all.
  if (given.before == Before::busy) run(model().acquireServiceMutation());
  if (given.before == Before::serviceEnabled) model().apply(kStarting);
  // Both recorders start after the model is prepared; otherwise fields published by apply would be
  // counted as the switch's own.
  std::vector<TesselSystemField>& fields = recordFields();
  std::vector<bool>& recovering = recordRecovering();

  run(given.change(actions()));

  EXPECT_EQ(recovering, given.recovering);
  EXPECT_EQ(fake.count("sleep"), given.sleeps);
  if (given.before == Before::busy) {
    EXPECT_TRUE(fields.empty());
  }
}

// These wrappers give the four switches the one signature that SwitchCase::change takes, with the
// argument already fixed.
base::Task<void> startService(TesselAppActions& actions) {
  co_await actions.setServiceEnabled(true);
}
base::Task<void> stopService(TesselAppActions& actions) {
  co_await actions.setServiceEnabled(false);
}
base::Task<void> allowBackground(TesselAppActions& actions) {
  co_await actions.setBackgroundRunningAllowed(true);
}
base::Task<void> enableBrowser(TesselAppActions& actions) {
  co_await actions.setBrowserAutomationEnabled(true);
}

// The service never gets to running, so a switch that polls uses both delays: 2 sleeps. Stopping
// publishes false twice without a true, and the browser switch publishes a single false while the
// service is off. A browser change that throws or is refused still raises and lowers the flag but
// never sleeps.
INSTANTIATE_TEST_SUITE_P(
    Switches, ServiceSwitches,
    ::testing::Values(
        SwitchCase{"start while busy", Before::busy, startService, false, false, true, {}, 0},
        SwitchCase{"start fails", Before::idle, startService, true, false, true,
                   {true, false}, 0},
        SwitchCase{"start polls", Before::idle, startService, false, false, true, {true, false}, 2},
        SwitchCase{"stop never polls", Before::serviceEnabled, stopService, false, false, true,
                   {false, false}, 0},
        SwitchCase{"background running polls", Before::idle, allowBackground, false, false, true,
                   {true, false}, 2},
        SwitchCase{"browser with service off", Before::idle, enableBrowser, false, false, true, {false}, 0},
        SwitchCase{"browser with service on polls", Before::serviceEnabled, enableBrowser, false,
                   false, true, {true, false}, 2},
        SwitchCase{"browser error does not poll", Before::serviceEnabled, enableBrowser, false,
                   true, true, {true, false}, 0},
        SwitchCase{"browser refused does not poll", Before::serviceEnabled, enableBrowser, false,
                   false, false, {true, false}, 0}),
    tessel::testing::NamedCase{});

struct UpdateCase {
  const char* name;
  // What the focus action answers; none means no focus action is set.
  std::optional<bool> focusAnswer;
  int windowsCreated;
};

void PrintTo(const UpdateCase& given, std::ostream* out) { *out << given.name; }

class OpenUpdate : public ActionsTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(OpenUpdate, ShowsAboutInAWindowAndStartsTheUpdate) {
  const UpdateCase& given = GetParam();
  makeActions(ready, {});
  Calls order;
  int sectionChanges = 0;
  Subscription subscription = actions().subscribe([&] { ++sectionChanges; });
  actions().setCreateWindow([&] { order.push_back("createWindow"); });
  if (given.focusAnswer) {
    actions().setFocusWindow([&] {
      order.push_back("focusWindow");
      return *given.focusAnswer;
    });
  }
  fake.answers.performUpdate = [&](TesselUpdateProgressHandler, std::stop_token) {
    order.push_back("performUpdate");
    return testing::ready(false);
  };

  actions().openUpdate();
  executor.runUntilIdle();

  EXPECT_EQ(actions().selectedSection(), TesselSection::about);
  EXPECT_EQ(sectionChanges, 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "createWindow"), given.windowsCreated);
  // Window actions, where they run, come before the update. A focus answer of false, like a
  // missing focus action, leads to one new window.
  EXPECT_EQ(order.back(), "performUpdate");
}

INSTANTIATE_TEST_SUITE_P(Windows, OpenUpdate,
                         ::testing::Values(UpdateCase{"no window action yet", std::nullopt, 1},
                                           UpdateCase{"window closed", false, 1},
                                           UpdateCase{"window open", true, 0}),
                         tessel::testing::NamedCase{});

}  // namespace
}  // namespace tessel::app
