/*
 * Follows the user's service switches from the call on the model to the service calls, texts and
 * flags that result. A table of endings decides how each fake service entry finishes, and the
 * switch test then compares the exact call sequence, the recorded conflict and the error text. The
 * remaining tests cover the neighbouring switches for background running, browser automation and
 * launch at login. Answers that the model reads while it is being built must be set before
 * makeModel, and the call log is cleared afterwards so that it holds only the calls of the
 * operation under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "app/model/tests/model_test_support.h"
#include "config/managed_runtime_error.h"

namespace tessel::app {
namespace {

using enum TesselServiceState;
using Field = TesselSystemField;

// How one service entry ends in a case.
enum class Ends { ok, fails, onAPortConflict };

// One path through setServiceEnabled. The four endings are set for each row even if the path never
// reaches that entry; calls lists what must really run, in order.
struct SwitchCase {
  const char* name;
  bool enabled;
  Ends start, reconcile, stopTunnel, stopCore;
  std::vector<std::string> calls;
  bool succeeded;
  // Empty means no port conflict is on record. The bool inside tells whether undoing the start
  // after the conflict failed as well.
  std::optional<LocalConnectionFailure> failure;
  std::optional<std::string> errorMessage;
};

void PrintTo(const SwitchCase& given, std::ostream* out) { *out << given.name; }

// Turns an ending into the function that the fake runs for a service entry, so that rows can name
// outcomes instead of building coroutines.
std::function<base::Task<void>()> ending(Ends how) {
  switch (how) {
    case Ends::ok:
      return testing::done;
    case Ends::fails:
      return failing(std::runtime_error("launchd"));
    case Ends::onAPortConflict:
      return failing(config::ManagedRuntimeError::localConnectionInUse(false));
  }
  // An enum class can hold a value outside its enumerators, so the function still needs a return
  // after the switch.
  return testing::done;
}

class ServiceSwitch : public ModelTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ServiceSwitch, UndoesWhatMayHaveStartedAndShowsWhy) {
  const SwitchCase& given = GetParam();
  fake.answers.startServiceCore = ending(given.start);
  fake.answers.reconcileTunnel = ending(given.reconcile);
  fake.answers.stopTunnel = ending(given.stopTunnel);
  fake.answers.stopServiceCore = ending(given.stopCore);
  makeModel();
  // Building the model already logs its reads of the stored flags, which do not belong to the
  // switch.
  fake.calls.clear();

  bool succeeded = run(model().setServiceEnabled(given.enabled));

  EXPECT_EQ(succeeded, given.succeeded);
  EXPECT_EQ(fake.calls, given.calls);
  EXPECT_EQ(model().localConnectionFailure(), given.failure);
  EXPECT_EQ(model().errorMessage(), given.errorMessage);
  EXPECT_EQ(model().errorSection(), TesselSection::settings);
  // The flag must be released on failed paths too, or later changes would be refused.
  EXPECT_FALSE(model().isChangingService());
}

const std::string kNotStarted(kServiceNotStarted);

// A failed start skips reconcileTunnel and undoes in reverse order, the tunnel before the core.
// After an ordinary error, a failed tunnel stop leaves the core alone; after a port conflict the
// core is stopped regardless. For example, a conflict in startServiceCore with a failing
// stopTunnel still calls stopServiceCore, records LocalConnectionFailure{true} and shows the
// recovery-failed text, while two working stops give {false} and the plain busy text. Switching
// off also halts at a failed tunnel stop. Each path ends by loading the snapshot, so the model
// shows the state that was really reached.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServiceSwitch,
    ::testing::Values(
        SwitchCase{"Started",
                   true,
                   Ends::ok,
                   Ends::ok,
                   Ends::ok,
                   Ends::ok,
                   {"startServiceCore", "reconcileTunnel", "loadServiceSnapshot"},
                   true,
                   std::nullopt,
                   std::nullopt},
        SwitchCase{"StartFailsAndBothStop",
                   true,
                   Ends::fails,
                   Ends::ok,
                   Ends::ok,
                   Ends::ok,
                   {"startServiceCore", "stopTunnel", "stopServiceCore", "loadServiceSnapshot"},
                   false,
                   std::nullopt,
                   kNotStarted},
        SwitchCase{"TunnelFailsAndItsStopFailsSoTheCoreIsLeft",
                   true,
                   Ends::ok,
                   Ends::fails,
                   Ends::fails,
                   Ends::ok,
                   {"startServiceCore", "reconcileTunnel", "stopTunnel", "loadServiceSnapshot"},
                   false,
                   std::nullopt,
                   kNotStarted},
        SwitchCase{"PortConflictWithBothStopsWorking",
                   true,
                   Ends::onAPortConflict,
                   Ends::ok,
                   Ends::ok,
                   Ends::ok,
                   {"startServiceCore", "stopTunnel", "stopServiceCore", "loadServiceSnapshot"},
                   false,
                   LocalConnectionFailure{false},
                   std::string(kLocalConnectionBusy)},
        SwitchCase{"PortConflictWithAFailedTunnelStopStillStopsTheCore",
                   true,
                   Ends::onAPortConflict,
                   Ends::ok,
                   Ends::fails,
                   Ends::ok,
                   {"startServiceCore", "stopTunnel", "stopServiceCore", "loadServiceSnapshot"},
                   false,
                   LocalConnectionFailure{true},
                   std::string(kLocalConnectionBusyRecoveryFailed)},
        SwitchCase{"PortConflictOnTheTunnelWithAFailedCoreStop",
                   true,
                   Ends::ok,
                   Ends::onAPortConflict,
                   Ends::ok,
                   Ends::fails,
                   {"startServiceCore", "reconcileTunnel", "stopTunnel", "stopServiceCore",
                    "loadServiceSnapshot"},
                   false,
                   LocalConnectionFailure{true},
                   std::string(kLocalConnectionBusyRecoveryFailed)},
        SwitchCase{"Stopped",
                   false,
                   Ends::ok,
                   Ends::ok,
                   Ends::ok,
                   Ends::ok,
                   {"stopTunnel", "stopServiceCore", "loadServiceSnapshot"},
                   true,
                   std::nullopt,
                   std::nullopt},
        SwitchCase{"AFailedTunnelStopLeavesTheCoreRunning",
                   false,
                   Ends::ok,
                   Ends::ok,
                   Ends::fails,
                   Ends::ok,
                   {"stopTunnel", "loadServiceSnapshot"},
                   false,
                   std::nullopt,
                   std::string(kServiceNotStopped)}),
    [](const auto& info) { return std::string(info.param.name); });

// Disallowing background running goes through the same core stop as switching the service off, but
// a failure there has to be reported with this switch's text and not with kServiceNotStopped.
TEST_F(ModelTest, BackgroundRunningShowsItsOwnText) {
  fake.answers.stopServiceCore = failing(std::runtime_error("launchd"));

  EXPECT_FALSE(run(model().setBackgroundRunningAllowed(false)));

  EXPECT_EQ(model().errorMessage(), std::string(kBackgroundRunningNotUpdated));
}

TEST_F(ModelTest, SwitchingOffDropsAPendingRecoveryBeforeStopping) {
  fake.answers.loadPendingTunnelRecovery = [] { return true; };
  // The pending flag is read while the model is built, so the model has to be made again after the
  // answer changes.
  makeModel();
  fake.calls.clear();

  run(model().setServiceEnabled(false));

  // The cleared flag is saved before the first stop, so it is already stored if one of the stops
  // then fails.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"savePendingTunnelRecovery", "stopTunnel",
                                                  "stopServiceCore", "loadServiceSnapshot"}));
  EXPECT_FALSE(model().pendingTunnelRecovery());
}

// The snapshot loaded at the end of a start reports a conflict, which applying it would normally
// record. Since the start itself succeeded, that record is dropped again, while the needsAttention
// state from the same snapshot stays.
TEST_F(ModelTest, ASuccessfulStartClearsTheConflictItsOwnSnapshotRecorded) {
  fake.answers.loadServiceSnapshot = always(snapshotOf(needsAttention, true));

  EXPECT_TRUE(run(model().setServiceEnabled(true)));

  EXPECT_EQ(model().serviceState(), needsAttention);
  EXPECT_EQ(model().localConnectionFailure(), std::nullopt);
}

TEST_F(ModelTest, BrowserAutomationNeedsABrowserOnlyToSwitchOn) {
  fake.answers.loadBrowserAutomationEnabled = [] { return true; };

  // No browser has been made available in the fake, so the request is turned down before the
  // setter is called, and the flag is free again afterwards.
  EXPECT_FALSE(run(model().setBrowserAutomationEnabled(true)));
  EXPECT_EQ(model().errorMessage(), std::string(kInstallSupportedBrowser));
  EXPECT_EQ(fake.count("setBrowserAutomationEnabled"), 0);
  EXPECT_FALSE(model().isChangingService());

  // The model shows what the store answers after the change, so the stored value has to follow the
  // switch for the last check to hold.
  fake.answers.loadBrowserAutomationEnabled = [] { return false; };
  EXPECT_TRUE(run(model().setBrowserAutomationEnabled(false)));
  EXPECT_EQ(fake.count("setBrowserAutomationEnabled"), 1);
  EXPECT_EQ(model().errorMessage(), std::nullopt);
  EXPECT_FALSE(model().isBrowserAutomationEnabled());
}

TEST_F(ModelTest, AFailedBrowserChangeShowsItsTextAndTheStoredFlag) {
  fake.answers.browserAutomationAvailable = [] { return true; };
  fake.answers.setBrowserAutomationEnabled = [](bool) {
    return throwing(std::runtime_error("restart failed"));
  };
  fake.answers.loadBrowserAutomationEnabled = [] { return true; };
  fake.answers.loadServiceSnapshot = always(snapshotOf(running));
  makeModel();
  fake.calls.clear();

  // The result is true although the setter failed, so it cannot be read as proof of success; the
  // failure shows in errorMessage. A refusal, by contrast, returns false.
  EXPECT_TRUE(run(model().setBrowserAutomationEnabled(false)));

  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"browserAutomationAvailable", "setBrowserAutomationEnabled",
                                      "loadBrowserAutomationEnabled", "loadServiceSnapshot"}));
  EXPECT_EQ(model().errorMessage(), std::string(kBrowserAutomationNotUpdated));
  // The request was to switch off, yet the stored flag still answers true after the failure, and
  // the model shows the stored value and not the requested one.
  EXPECT_TRUE(model().isBrowserAutomationEnabled());
  EXPECT_EQ(model().serviceState(), running);
  EXPECT_FALSE(model().isChangingService());
}

TEST_F(ModelTest, LaunchAtLoginShowsTheStoredChoiceAndNeverTakesTheFlag) {
  // This entry is a plain function, so it throws straight from the call and not through an awaited
  // task.
  fake.answers.setLaunchAtLoginEnabled = [](bool) { throw std::runtime_error("denied"); };
  fake.answers.loadLaunchAtLoginEnabled = [] { return false; };
  std::vector<Field>& fields = recordFields();

  run(model().setLaunchAtLoginEnabled(true));

  // The comparison is exact, so any further published field fails the test. The stored choice is
  // assigned last, after the error text is in place.
  EXPECT_EQ(fields, (std::vector<Field>{Field::errorSection, Field::errorMessage,
                                        Field::errorMessage, Field::isLaunchAtLoginEnabled}));
  EXPECT_EQ(model().errorMessage(), std::string(kLaunchAtLoginNotUpdated));
  // The flag starts out true and true was requested, so false can only come from reading the store
  // again after the failed call.
  EXPECT_FALSE(model().isLaunchAtLoginEnabled());
}

}  // namespace
}  // namespace tessel::app
