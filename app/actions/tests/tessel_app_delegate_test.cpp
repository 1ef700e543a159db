/*
 * Tests the app delegate over the same fake system, with one recording object as both menu bar
 * item and window host. The launch call returns with its work queued, so a test runs the executor
 * to let the sequence go on, and a gate can hold it inside the preparation. Advancing the
 * executor's time fires the refresh timer. Because the shell writes to the fake's call list, the
 * order of window, menu and system calls can be checked in one place.
 */
#include "app/actions/tessel_app_delegate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/actions/tests/actions_test_support.h"
#include "base/async/gate.h"
#include "base/testing/case_name.h"

namespace tessel::app {
namespace {

using namespace std::chrono_literals;
using enum TesselServiceState;
using enum TesselRuntimePreparation;
using Calls = std::vector<std::string>;

// Records what the delegate does to the menu bar and the windows, in one list.
class RecordingShell : public StatusItem, public WindowHost {
 public:
  explicit RecordingShell(Calls& calls) : calls_(calls) {}

  void show() override { calls_.push_back("show"); }
  void setMenu(const std::vector<StatusMenuEntry>& entries) override {
    calls_.push_back("setMenu");
    menus.push_back(entries);
  }
  void activate() override { calls_.push_back("activate"); }
  void orderOutWindows() override { calls_.push_back("orderOutWindows"); }
  void terminate() override { calls_.push_back("terminate"); }

  std::vector<std::vector<StatusMenuEntry>> menus;

 private:
  Calls& calls_;
};

class DelegateTest : public ActionsTest {
 protected:
  // Builds the actions (no recovery polling) and the delegate on them.
  TesselAppDelegate& makeDelegate(bool background = false,
                                  TesselRuntimePreparation preparation = ready) {
    makeActions(preparation, {});
    actions().setCreateWindow([this] { fake.calls.push_back("createWindow"); });
    delegate_ = std::make_unique<TesselAppDelegate>(TesselAppDelegate::Parts{
        .model = model(),
        .actions = actions(),
        .localization = localization,
        .launchedInBackground = background,
        .statusItem = shell,
        .windows = shell,
        .timers = timers,
        .executor = executor,
    });
    return *delegate_;
  }
  TesselAppDelegate& delegate() { return *delegate_; }

  // Holds the launch in its preparation until the returned gate opens.
  std::shared_ptr<base::Gate<>> holdPreparation() {
    // The preparation double reads the gate when it is called, so this must come before the
    // executor runs the launch.
    preparationGate = std::make_shared<base::Gate<>>();
    return preparationGate;
  }

  // The service state reads so far.
  int reads() const { return fake.count("loadServiceSnapshot"); }

  RecordingShell shell{fake.calls};
  ExecutorTimerScheduler timers{executor};

 private:
  // Members are destroyed in reverse order, so the delegate goes before the shell and timers it
  // was given.
  std::unique_ptr<TesselAppDelegate> delegate_;
};

TEST_F(DelegateTest, LaunchBuildsTheMenuTwiceThenOnlyForVisibleChanges) {
  answerSnapshots({snapshotOf(stopped)});
  makeDelegate();
  fake.calls.clear();
  delegate().applicationDidFinishLaunching();

  // No prepareRuntimeProductSurface yet: the launch sequence waits for the executor, so both menus
  // still show the unknown state with the start entry disabled.
  EXPECT_EQ(fake.calls, (Calls{"show", "setMenu", "setMenu"}));
  for (const std::vector<StatusMenuEntry>& menu : shell.menus) {
    EXPECT_EQ(menu[1].title, "\u25CB Checking\u2026");
    EXPECT_EQ(menu[5].title, "Start Tessel");
    EXPECT_FALSE(menu[5].enabled);
    EXPECT_TRUE(menu[6].enabled);
  }

  executor.runUntilIdle();
  ASSERT_EQ(shell.menus.size(), 3u);
  EXPECT_EQ(shell.menus[2][1].title, "\u25CB Stopped");
  EXPECT_TRUE(shell.menus[2][5].enabled);

  // The same snapshot again changes nothing the menu shows, and neither does the recovery flag, so
  // the count stays at three.
  run(actions().refreshServiceState(true));
  run(actions().refreshServiceState(true));
  model().setRecoveringService(true);
  EXPECT_EQ(shell.menus.size(), 3u);

  // The state and the enabled flag are assigned one after the other: a menu for each.
  model().apply(snapshotOf(running));
  ASSERT_EQ(shell.menus.size(), 5u);
  EXPECT_EQ(shell.menus[3][1].title, "\u25CF Running");
  EXPECT_EQ(shell.menus[4][5].title, "Stop Tessel");
  EXPECT_EQ(delegate().menuPresentation().serviceState, running);
}

TEST_F(DelegateTest, RefreshTimerStartsOnlyAfterTheLaunchSequence) {
  std::shared_ptr<base::Gate<>> preparation = holdPreparation();
  makeDelegate().applicationDidFinishLaunching();
  executor.runUntilIdle();
  // Three 15-second periods pass with the preparation held, without a timer or a read.
  executor.advance(45s);
  EXPECT_FALSE(delegate().hasRefreshTimer());
  EXPECT_EQ(reads(), 0);

  preparation->open();
  executor.runUntilIdle();
  EXPECT_TRUE(delegate().hasRefreshTimer());
  EXPECT_EQ(reads(), 1);
  // The period counts from the end of the launch sequence: nothing at 14 s, one read at 15 s,
  // another at 30 s.
  executor.advance(14s);
  EXPECT_EQ(reads(), 1);
  executor.advance(1s);
  EXPECT_EQ(reads(), 2);
  executor.advance(15s);
  EXPECT_EQ(reads(), 3);
}

TEST_F(DelegateTest, TicksDoNotWaitForASlowRefresh) {
  fake.answers.loadPendingTunnelRecovery = [] { return true; };
  answerSnapshots({snapshotOf(needsAttention, false, true)});
  auto recovery = std::make_shared<base::Gate<>>();
  fake.answers.recoverMissingTunnel = [recovery] { return waitForOpen(recovery); };
  makeDelegate().applicationDidFinishLaunching();
  executor.runUntilIdle();
  ASSERT_EQ(reads(), 1);

  // The first tick's refresh stays inside the Tunnel recovery; the next ticks read anyway.
  executor.advance(15s);
  EXPECT_EQ(fake.count("recoverMissingTunnel"), 1);
  executor.advance(15s);
  executor.advance(15s);
  // One read from the launch and one from each of three ticks make 4. The later ticks must not
  // begin a second recovery while the first is still open.
  EXPECT_EQ(reads(), 4);
  EXPECT_EQ(fake.count("recoverMissingTunnel"), 1);

  recovery->open();
  executor.runUntilIdle();
  // The held refresh reads the state once more after its recovery, which is the fifth read.
  EXPECT_EQ(reads(), 5);
}

TEST_F(DelegateTest, ActivationRefreshesOnlyOnceTheStateIsKnown) {
  fake.answers.loadPendingTunnelRecovery = [] { return true; };
  answerSnapshots({snapshotOf(needsAttention, false, true)});
  std::shared_ptr<base::Gate<>> preparation = holdPreparation();
  makeDelegate().applicationDidFinishLaunching();
  executor.runUntilIdle();

  delegate().applicationDidBecomeActive();
  executor.runUntilIdle();
  // An activation before the state is known is dropped, not kept for later: once the gate opens
  // there is one read, the launch's own.
  EXPECT_EQ(reads(), 0);

  preparation->open();
  executor.runUntilIdle();
  ASSERT_EQ(reads(), 1);
  delegate().applicationDidBecomeActive();
  executor.runUntilIdle();
  // One read by the refresh and one after its Tunnel recovery bring the count from 1 to 3.
  EXPECT_EQ(reads(), 3);
  EXPECT_EQ(fake.count("recoverMissingTunnel"), 1);
}

struct ReopenCase {
  const char* name;
  bool hasVisibleWindows;
  std::optional<bool> focusAnswer;
  Calls calls;
};

void PrintTo(const ReopenCase& given, std::ostream* out) { *out << given.name; }

class Reopen : public DelegateTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(Reopen, BringsTheWindowForwardOrOpensItAndAnswersFalse) {
  const ReopenCase& given = GetParam();
  makeDelegate();
  if (given.focusAnswer) {
    actions().setFocusWindow([this, answer = *given.focusAnswer] {
      fake.calls.push_back("focusWindow");
      return answer;
    });
  }
  fake.calls.clear();

  EXPECT_FALSE(delegate().applicationShouldHandleReopen(given.hasVisibleWindows));
  EXPECT_EQ(fake.calls, given.calls);
}

// In the first two rows hasVisibleWindows alone differs and the calls stay the same. The focus
// answer decides: createWindow follows when it is false or when no focus action is set.
INSTANTIATE_TEST_SUITE_P(
    Windows, Reopen,
    ::testing::Values(
        ReopenCase{"visible window", true, true, {"activate", "focusWindow"}},
        ReopenCase{"hidden window", false, true, {"activate", "focusWindow"}},
        ReopenCase{"window closed", false, false, {"activate", "focusWindow", "createWindow"}},
        ReopenCase{"no window action yet", false, std::nullopt, {"activate", "createWindow"}}),
    tessel::testing::NamedCase{});

TEST_F(DelegateTest, TerminationStopsTheTimerWhetherOrNotItRuns) {
  std::shared_ptr<base::Gate<>> preparation = holdPreparation();
  makeDelegate().applicationDidFinishLaunching();
  executor.runUntilIdle();
  // Terminated while the launch is held: the sequence may still finish, but it must not start the
  // timer.
  delegate().applicationWillTerminate();
  preparation->open();
  executor.runUntilIdle();
  EXPECT_FALSE(delegate().hasRefreshTimer());

  // With no gate the second launch prepares without waiting, so its timer is running before the
  // second termination. The 60 seconds that follow would hold four ticks.
  preparationGate.reset();
  makeDelegate().applicationDidFinishLaunching();
  executor.runUntilIdle();
  ASSERT_TRUE(delegate().hasRefreshTimer());
  int readsBefore = reads();
  delegate().applicationWillTerminate();
  executor.advance(60s);
  EXPECT_FALSE(delegate().hasRefreshTimer());
  EXPECT_EQ(reads(), readsBefore);
}

TEST_F(DelegateTest, BackgroundLaunchHidesWindowsOnceTheLaunchTaskSuspends) {
  std::shared_ptr<base::Gate<>> preparation = holdPreparation();
  makeDelegate(true);
  fake.calls.clear();
  delegate().applicationDidFinishLaunching();
  // Hiding is left to the executor: it comes after the preparation has begun and is waiting at the
  // gate, not within the launch call.
  EXPECT_EQ(fake.count("orderOutWindows"), 0);

  executor.runUntilIdle();
  EXPECT_EQ(fake.callsWithout({"show", "setMenu"}),
            (Calls{"prepareRuntimeProductSurface", "orderOutWindows"}));

  actions().setFocusWindow([this] {
    fake.calls.push_back("focusWindow");
    return true;
  });
  // Opening from the menu during the launch brings the window forward, and no second
  // orderOutWindows follows to hide it again.
  delegate().perform(StatusMenuAction::openTessel);
  EXPECT_EQ(fake.callsWithout({"show", "setMenu"}),
            (Calls{"prepareRuntimeProductSurface", "orderOutWindows", "activate", "focusWindow"}));
  // Lets the launch task finish before the fixture is torn down.
  preparation->open();
  executor.runUntilIdle();
}

TEST_F(DelegateTest, ForegroundLaunchLeavesWindowsShown) {
  makeDelegate(false).applicationDidFinishLaunching();
  executor.runUntilIdle();
  EXPECT_EQ(fake.count("orderOutWindows"), 0);
}

TEST_F(DelegateTest, StartStopReadsThePresentationWhenItsTaskRuns) {
  answerSnapshots({snapshotOf(stopped)});
  makeDelegate().applicationDidFinishLaunching();
  executor.runUntilIdle();
  ASSERT_FALSE(delegate().menuPresentation().isServiceEnabled);

  // perform queues the work and returns. The model turns to running before the executor gets to
  // it, and the task goes by the state it finds then, so it stops a service that was off when the
  // entry was chosen.
  delegate().perform(StatusMenuAction::toggleService);
  model().apply(snapshotOf(running));
  fake.calls.clear();
  executor.runUntilIdle();

  EXPECT_EQ(fake.count("stopServiceCore"), 1);
  EXPECT_EQ(fake.count("startServiceCore"), 0);
}

TEST_F(DelegateTest, UpdateAndQuitReachTheirTargets) {
  makeDelegate();
  fake.calls.clear();
  delegate().perform(StatusMenuAction::updateTessel);
  executor.runUntilIdle();
  EXPECT_EQ(actions().selectedSection(), TesselSection::about);
  // No focus action is set here, so a window is created, and that comes before the update starts.
  EXPECT_EQ(fake.callsWithout({"setMenu", "loadServiceSnapshot"}),
            (Calls{"activate", "createWindow", "performUpdate"}));

  fake.calls.clear();
  delegate().perform(StatusMenuAction::none);
  delegate().perform(StatusMenuAction::quitTessel);
  // none adds no call, and quitting reaches the shell at once, without the executor.
  EXPECT_EQ(fake.calls, (Calls{"terminate"}));
}

// An argument counts when it equals --background as a whole; an added value or a single dash does
// not match.
TEST(LaunchedInBackground, OnlyTheExactArgument) {
  EXPECT_TRUE(launchedInBackground(std::vector<std::string>{"Tessel", "--background"}));
  EXPECT_FALSE(launchedInBackground(std::vector<std::string>{"Tessel", "--background=1"}));
  EXPECT_FALSE(launchedInBackground(std::vector<std::string>{"Tessel", "-background"}));
  EXPECT_FALSE(launchedInBackground(std::vector<std::string>{}));
}

}  // namespace
}  // namespace tessel::app
