/*
 * Tests how the model loads its state, refreshes the service state, recovers a missing tunnel and
 * stops services after a local connection conflict. Fake answers supply the snapshots, and gates
 * hold a chosen answer back so that a second operation can begin while the first still waits. The
 * tests then compare the calls made, the fields announced and the final state. Answers that the
 * model reads while being built must be set before it is first used.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "app/model/tests/model_test_support.h"

namespace tessel::app {
namespace {

using enum TesselServiceState;
using Field = TesselSystemField;
using Preferences = coding_agents::TesselCodingAgentPreferences;

// The default profile comes in as a configuration value, so the result reads back the given name
// as its default.
Preferences preferencesWithDefault(std::string profile) {
  return Preferences({{"KESTREL_ACP_ENABLED", "true"}, {"KESTREL_ACP_DEFAULT_PROFILE", profile}},
                     "/helper", std::nullopt);
}

// The whole list is compared, so a step that is added, dropped or moved in load() fails here.
TEST_F(ModelTest, LoadReadsEverythingInOrder) {
  makeModel();
  fake.calls.clear();

  run(model().load());

  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{
                "configureLaunchAtLogin", "loadLaunchAtLoginEnabled",
                "loadBrowserAutomationEnabled", "browserAutomationAvailable", "loadServiceSnapshot",
                "permissionSnapshot", "backgroundAccessibility", "uncheckedStandardFolders",
                "loadCodingAgentPreferences", "loadCodingAgentStatuses", "loadUpdateOutcome"}));
  EXPECT_EQ(model().serviceState(), stopped);
  EXPECT_FALSE(model().isChangingService());
}

// The very first step throws, yet the values read by later steps must still reach the model, and
// the error must stay visible once load() has ended.
TEST_F(ModelTest, LoadGoesOnAfterTheLoginItemFailsAndShowsItsText) {
  fake.answers.configureLaunchAtLogin = [] { throw std::runtime_error("login items"); };
  fake.answers.loadLaunchAtLoginEnabled = [] { return false; };
  fake.answers.browserAutomationAvailable = [] { return true; };
  fake.answers.loadServiceSnapshot = always(snapshotOf(running));

  run(model().load());

  EXPECT_EQ(model().errorSection(), TesselSection::settings);
  EXPECT_EQ(model().errorMessage(), std::string(kLaunchAtLoginNotConfigured));
  EXPECT_FALSE(model().isLaunchAtLoginEnabled());
  EXPECT_TRUE(model().isBrowserAutomationAvailable());
  EXPECT_EQ(model().serviceState(), running);
}

TEST_F(ModelTest, AFailingPreferencesReadKeepsWhatWasShown) {
  fake.answers.loadCodingAgentPreferences = [] { return preferencesWithDefault("claude"); };
  run(model().load());
  // Replacing the answer between two loads makes the first succeed and the second fail on the same
  // model.
  fake.answers.loadCodingAgentPreferences = []() -> std::optional<Preferences> {
    throw std::runtime_error("not UTF-8");
  };

  run(model().load());

  // Stops the test here when nothing is shown, because the next line dereferences the optional.
  ASSERT_TRUE(model().codingAgentPreferences());
  EXPECT_EQ(model().codingAgentPreferences()->defaultProfile(), "claude");
}

// The four conditions of a recovery and whether it should run. The first is the argument of the
// refresh, pending is the stored mark, possible comes from the snapshot, and busy means another
// change already holds the service.
struct RecoveryCase {
  const char* name;
  bool allowed;
  bool pending;
  bool possible;
  bool busy;
  bool recovers;
};

void PrintTo(const RecoveryCase& given, std::ostream* out) { *out << given.name; }

class TunnelRecovery : public ModelTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(TunnelRecovery, RunsOnlyWhenAllowedPendingPossibleAndFree) {
  const RecoveryCase& given = GetParam();
  // Set before makeModel(), since the model takes the stored mark at construction.
  fake.answers.loadPendingTunnelRecovery = [pending = given.pending] { return pending; };
  fake.answers.loadServiceSnapshot = always(snapshotOf(needsAttention, false, given.possible));
  makeModel();
  std::vector<std::string> log;
  // Nothing ends this mutation, so the service stays busy through the refresh and the flag is
  // still set at the end. The start helper runs the executor until idle, so the acquisition is
  // over before its handle is dropped.
  if (given.busy) start(model().acquireServiceMutation());
  fake.calls.clear();

  run(model().refreshServiceState(given.allowed));

  // The snapshot answer stays the same after a recovery, so even the "AllHold" case ends in
  // needsAttention.
  EXPECT_EQ(fake.count("recoverMissingTunnel"), given.recovers ? 1 : 0);
  EXPECT_EQ(model().serviceState(), needsAttention);
  // The mark stays until a running snapshot or a switch-off clears it.
  EXPECT_EQ(model().pendingTunnelRecovery(), given.pending);
  EXPECT_EQ(model().isChangingService(), given.busy);
}

// The first row meets all the conditions; each later row breaks exactly one, so a failing row
// points at the condition that was ignored.
INSTANTIATE_TEST_SUITE_P(
    Conditions, TunnelRecovery,
    ::testing::Values(RecoveryCase{"AllHold", true, true, true, false, true},
                      RecoveryCase{"NotAllowed", false, true, true, false, false},
                      RecoveryCase{"NotPending", true, false, true, false, false},
                      RecoveryCase{"NotPossible", true, true, false, false, false},
                      RecoveryCase{"WhileBusy", true, true, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, ARecoveryAppliesOnlyItsSecondSnapshot) {
  fake.answers.loadPendingTunnelRecovery = [] { return true; };
  int reads = 0;
  // The counter is raised before it is compared: read 1 reports a recoverable tunnel, and later
  // reads report a running service.
  fake.answers.loadServiceSnapshot = [&reads] {
    return testing::ready(++reads == 1 ? snapshotOf(needsAttention, false, true)
                                       : snapshotOf(running));
  };
  makeModel();
  std::vector<Field>& fields = recordFields();

  run(model().refreshServiceState(true));

  // The two stored-mark reads are left out, which leaves the recovery between two snapshots and
  // then the write of the mark, which ends up false.
  EXPECT_EQ(fake.callsWithout({"loadAccessibilityRefreshPending", "loadPendingTunnelRecovery"}),
            (std::vector<std::string>{"loadServiceSnapshot", "recoverMissingTunnel",
                                      "loadServiceSnapshot", "savePendingTunnelRecovery"}));
  // Had the needsAttention snapshot been applied too, serviceState would be named once more on the
  // way to running.
  EXPECT_EQ(fields, (std::vector<Field>{Field::isChangingService, Field::serviceState,
                                        Field::isServiceEnabled, Field::isChangingService}));
  EXPECT_EQ(model().serviceState(), running);
  EXPECT_FALSE(model().pendingTunnelRecovery());
}

// The gate keeps the first read unfinished while two more refreshes begin. One snapshot call must
// then complete all three.
TEST_F(ModelTest, ARefreshJoinsTheReadAlreadyRunning) {
  auto gate = std::make_shared<base::Gate<TesselServiceSnapshot>>();
  fake.answers.loadServiceSnapshot = [gate] { return waitFor(gate); };
  base::SpawnHandle<void> first = start(model().refreshServiceState(false));
  base::SpawnHandle<void> second = start(model().refreshServiceState(false));
  base::SpawnHandle<void> third = start(model().refreshServiceState(false));

  // Opened only after all three have started; an earlier opening would let the first read finish
  // and leave nothing to join.
  gate->open(snapshotOf(running));
  executor.runUntilIdle();

  EXPECT_EQ(fake.count("loadServiceSnapshot"), 1);
  EXPECT_TRUE(first.done() && second.done() && third.done());
  EXPECT_EQ(model().serviceState(), running);
}

// The first read waits on a gate that is never opened, and the refresh that began it is dropped.
// The refresh sharing that read must begin one of its own instead of waiting forever.
TEST_F(ModelTest, ARefreshSharingAnAbandonedReadReadsAfresh) {
  auto never = std::make_shared<base::Gate<TesselServiceSnapshot>>();
  int reads = 0;
  fake.answers.loadServiceSnapshot = [&reads, never] {
    return ++reads == 1 ? waitFor(never) : testing::ready(snapshotOf(running));
  };
  // Held in an optional so that the handle can be destroyed in the middle of the test, which
  // abandons the operation.
  std::optional<base::SpawnHandle<void>> abandoned = start(model().refreshServiceState(false));
  base::SpawnHandle<void> sharing = start(model().refreshServiceState(false));

  abandoned.reset();
  executor.runUntilIdle();

  EXPECT_TRUE(sharing.done());
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(model().serviceState(), running);
  // A third read shows that the finished one isn't kept as a read that later refreshes could join.
  run(model().refreshServiceState(false));
  EXPECT_EQ(reads, 3);
}

// A snapshot can be older than the change that finished while it was being read. Here read 1 is
// held back, the service is switched on, and only then does the old answer arrive with a conflict.
TEST_F(ModelTest, ARefreshBegunBeforeASuccessfulStartIsNotAppliedAfterIt) {
  auto stale = std::make_shared<base::Gate<TesselServiceSnapshot>>();
  int reads = 0;
  // Only read 1 waits on the gate; later reads answer at once with a running service.
  fake.answers.loadServiceSnapshot = [&reads, stale] {
    return ++reads == 1 ? waitFor(stale) : testing::ready(snapshotOf(running));
  };
  base::SpawnHandle<void> refresh = start(model().refreshServiceState(true));
  ASSERT_TRUE(run(model().setServiceEnabled(true)));

  // The read begun before the start saw the port still held.
  stale->open(snapshotOf(needsAttention, true));
  executor.runUntilIdle();
  // If the old snapshot had been applied, its conflict would be recorded and this call would stop
  // the tunnel and the Core. Both counts must stay at zero.
  run(model().stopServicesAfterLocalConnectionConflict());

  EXPECT_TRUE(refresh.done());
  EXPECT_EQ(model().serviceState(), running);
  EXPECT_EQ(model().localConnectionFailure(), std::nullopt);
  EXPECT_EQ(fake.count("stopTunnel"), 0);
  EXPECT_EQ(fake.count("stopServiceCore"), 0);
}

// The recorded flag puts a conflict in the snapshot before the stop is asked for. The expected
// calls are the complete list, so an empty one means that nothing was stopped or read again.
struct ConflictStopCase {
  const char* name;
  bool recorded;
  bool serviceEnabled;
  bool tunnelStopFails;
  std::vector<std::string> calls;
  std::optional<LocalConnectionFailure> failure;
  std::optional<std::string> errorMessage;
};

void PrintTo(const ConflictStopCase& given, std::ostream* out) { *out << given.name; }

class ConflictStop : public ModelTest, public ::testing::WithParamInterface<ConflictStopCase> {};

TEST_P(ConflictStop, StopsWhatIsEnabledAndRecordsHowItWent) {
  const ConflictStopCase& given = GetParam();
  // The fields are the state, whether the service is enabled, whether there is a conflict, and
  // whether the tunnel can be recovered.
  TesselServiceSnapshot conflict{given.serviceEnabled ? needsAttention : stopped,
                                 given.serviceEnabled, given.recorded, false};
  // The port stays held after the stop.
  fake.answers.loadServiceSnapshot = always(conflict);
  if (given.tunnelStopFails) fake.answers.stopTunnel = failing(std::runtime_error("launchd"));
  // Applied directly, so the conflict is recorded without a read. Fields are recorded and calls
  // cleared only afterwards, which leaves just the effects of the stop.
  model().apply(conflict);
  std::vector<Field>& fields = recordFields();
  fake.calls.clear();

  run(model().stopServicesAfterLocalConnectionConflict());

  EXPECT_EQ(fake.calls, given.calls);
  EXPECT_EQ(model().localConnectionFailure(), given.failure);
  EXPECT_EQ(model().errorMessage(), given.errorMessage);
  EXPECT_FALSE(model().isChangingService());
  // Without a recorded conflict the stop must return before taking the busy flag, so subscribers
  // hear nothing.
  if (!given.recorded) {
    EXPECT_EQ(fields, std::vector<Field>{});
  }
}

// The Core is stopped after the tunnel even when stopping the tunnel throws, and the snapshot is
// read again last.
const std::vector<std::string> kStopped = {"stopTunnel", "stopServiceCore", "loadServiceSnapshot"};

// The value inside LocalConnectionFailure follows the tunnel stop: true when it failed, which also
// selects the other error text. With the service off, the recorded failure stays but there are no
// calls and no error text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictStop,
    ::testing::Values(
        ConflictStopCase{
            "NoFailureTakesNoFlag", false, true, false, {}, std::nullopt, std::nullopt},
        ConflictStopCase{"BothStopsWork", true, true, false, kStopped,
                         LocalConnectionFailure{false}, std::string(kLocalConnectionBusy)},
        ConflictStopCase{"TunnelStopFailsAndTheCoreIsStillStopped", true, true, true, kStopped,
                         LocalConnectionFailure{true},
                         std::string(kLocalConnectionBusyRecoveryFailed)},
        ConflictStopCase{"ServiceOffIsLeftAlone",
                         true,
                         false,
                         false,
                         {},
                         LocalConnectionFailure{false},
                         std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The conflict stop is asked for while a start still holds the service, so it has to wait. When
// its turn comes the service is running and the failure is gone, so it must stop nothing.
TEST_F(ModelTest, AConflictStopBehindASuccessfulStartStopsNothing) {
  auto startGate = std::make_shared<base::Gate<>>();
  fake.answers.startServiceCore = [startGate] { return waitForOpen(startGate); };
  base::SpawnHandle<bool> switchOn = start(model().setServiceEnabled(true));
  // While the Core starts, a refresh sees the port held, and the stop after it queues.
  fake.answers.loadServiceSnapshot = always(snapshotOf(needsAttention, true));
  run(model().refreshServiceState(true));
  ASSERT_TRUE(model().localConnectionFailure());
  base::SpawnHandle<void> conflictStop = start(model().stopServicesAfterLocalConnectionConflict());
  // Proves that the stop is really queued; a stop that had already finished would make the rest of
  // the test meaningless.
  ASSERT_FALSE(conflictStop.done());

  // Changed before the gate opens, so that a read after the start finds the service running and
  // without a conflict.
  fake.answers.loadServiceSnapshot = always(snapshotOf(running));
  startGate->open();
  executor.runUntilIdle();

  EXPECT_TRUE(switchOn.result());
  EXPECT_TRUE(conflictStop.done());
  EXPECT_EQ(fake.count("stopTunnel"), 0);
  EXPECT_EQ(model().localConnectionFailure(), std::nullopt);
  EXPECT_FALSE(model().isChangingService());
}

}  // namespace
}  // namespace tessel::app
