/*
 * Tests how permission states are combined, listed and turned into setup steps, and how the model
 * refreshes and requests permissions. Accessibility is the special case: the app and the
 * background Core each have their own state, and one row shows the two combined. The first tests
 * call the plain functions directly. The later ones use a fixture that scripts the Core's probe
 * answers and records the prompts and the stored refresh mark, so that the order of probing,
 * prompting and restarting can be checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/model/permission_setup.h"
#include "app/model/system_view_model.h"
#include "app/model/tests/model_test_support.h"

namespace tessel::app {
namespace {

using enum TesselPermissionState;
using Kind = TesselPermissionKind;
using Step = TesselPermissionSetupStep;

struct CombinedCase {
  TesselPermissionState app;
  TesselPermissionState core;
  TesselPermissionState combined;
};

// The rows fit one order of rules: both granted gives granted, then an unavailable side gives
// unavailable, then one granted side gives incomplete, then a notGranted side gives notGranted,
// and what remains is notDetermined. So granted with unavailable is unavailable, not incomplete.
TEST(CombinedAccessibility, FirstMatchingRuleWins) {
  const std::vector<CombinedCase> cases = {
      {granted, granted, granted},
      {granted, unavailable, unavailable},
      {unavailable, granted, unavailable},
      {granted, notGranted, incomplete},
      {notDetermined, granted, incomplete},
      {notDetermined, notGranted, notGranted},
      {notGranted, notDetermined, notGranted},
      {notDetermined, notDetermined, notDetermined},
  };
  // One test runs all the rows, so the message names both inputs to show which row failed.
  for (const CombinedCase& given : cases) {
    EXPECT_EQ(combinedAccessibility(given.app, given.core), given.combined)
        << rawValue(given.app) << " + " << rawValue(given.core);
  }
}

// The accessibility row takes the combined state passed in, so granted in the snapshot becomes
// incomplete. Kinds absent from the snapshot are listed as unavailable, not left out.
TEST(PermissionList, HoldsTheFourKindsInOrderWithTheCombinedAccessibility) {
  TesselPermissionSnapshot snapshot = {{Kind::accessibility, granted},
                                       {Kind::finderAutomation, notDetermined}};

  EXPECT_EQ(permissionList(snapshot, incomplete),
            (std::vector<TesselPermission>{{Kind::accessibility, incomplete},
                                           {Kind::screenRecording, unavailable},
                                           {Kind::systemEventsAutomation, unavailable},
                                           {Kind::finderAutomation, notDetermined}}));
}

// States are given in the order of the permission kinds, and a short list leaves the remaining
// kinds without a row. An empty "after" asks from the start; an empty "next" means that no step is
// left.
struct NextStepCase {
  const char* name;
  std::vector<TesselPermissionState> states;
  std::optional<Step> after;
  std::optional<Step> next;
};

void PrintTo(const NextStepCase& given, std::ostream* out) { *out << given.name; }

class NextSetupStep : public ::testing::TestWithParam<NextStepCase> {};

TEST_P(NextSetupStep, IsTheFirstLaterStepStillToDo) {
  std::vector<TesselPermission> rows;
  // Pairs each state with the kind at the same index, so a case must not hold more states than
  // there are kinds.
  for (std::size_t index = 0; index < GetParam().states.size(); ++index) {
    rows.push_back({allTesselPermissionKinds[index], GetParam().states[index]});
  }
  EXPECT_EQ(nextPermissionSetupStep(rows, GetParam().after), GetParam().next);
}

const std::vector<TesselPermissionState> kAllGranted = {granted, granted, granted, granted};

// Full disk access has no state among the rows, so it is offered even when everything is granted,
// until the search begins after it. Accessibility can follow itself while incomplete. With only
// the fourth state missing, the search after full disk access passes over the granted automation
// and ends at Finder.
INSTANTIATE_TEST_SUITE_P(
    Steps, NextSetupStep,
    ::testing::Values(
        NextStepCase{"FromTheStartWithNothingGranted", {}, std::nullopt, Step::accessibility},
        NextStepCase{"FromTheStartWithAllGranted", kAllGranted, std::nullopt, Step::fullDiskAccess},
        NextStepCase{"AccessibilityAgainWhileIncomplete",
                     {incomplete, granted, granted, granted},
                     Step::accessibility,
                     Step::accessibility},
        NextStepCase{"AfterAccessibilitySkipsGrantedSteps", kAllGranted, Step::accessibility,
                     Step::fullDiskAccess},
        NextStepCase{"AfterFullDiskAccessTheFirstMissingAutomation",
                     {granted, granted, granted, notGranted},
                     Step::fullDiskAccess,
                     Step::finderAutomation},
        NextStepCase{"AfterFullDiskAccessWithAllGranted", kAllGranted, Step::fullDiskAccess,
                     std::nullopt},
        NextStepCase{"AfterTheLastStep", {}, Step::finderAutomation, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Answers the Core's accessibility probe from `answers` in turn (the last one repeatedly) and
// records whether each probe prompted.
class PermissionTest : public ModelTest {
 protected:
  // Runs before the test body, so these answers are in place before the model is first built. They
  // capture the fixture, so a test can change the snapshot or the answers later and the next call
  // sees it.
  void SetUp() override {
    fake.answers.permissionSnapshot = [this] { return snapshot; };
    fake.answers.backgroundAccessibility = [this](bool prompt) {
      prompts.push_back(prompt);
      // The list must never be empty. The answers {notGranted, unavailable, notGranted} come out
      // in that order, and the last one then stays for further probes.
      TesselPermissionState answer = answers.front();
      if (answers.size() > 1) answers.erase(answers.begin());
      return testing::ready(answer);
    };
    fake.answers.saveAccessibilityRefreshPending = [this](bool pending) {
      saved.push_back(pending);
    };
  }

  TesselPermissionSnapshot snapshot = {{Kind::accessibility, granted}};
  std::vector<TesselPermissionState> answers = {granted};
  std::vector<bool> prompts;
  // The values written to the stored refresh mark, in order; a test that expects one entry also
  // proves that it wasn't written twice.
  std::vector<bool> saved;
};

// The app is granted while its setup was the target, so the refresh moves on to the Core: a silent
// probe finds it not granted, a second one prompts, and a third reads the state again. That last
// notGranted, combined with the app's granted, gives incomplete. The refresh mark is stored as
// true for the restart that must follow the grant.
TEST_F(PermissionTest, AnAppJustGrantedLeadsOnToTheCore) {
  answers = {notGranted, unavailable, notGranted};
  model().setAccessibilitySetupTarget(TesselAccessibilitySetupTarget::app);

  run(model().refreshPermissions());

  EXPECT_EQ(prompts, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(model().accessibilitySetupTarget(), TesselAccessibilitySetupTarget::backgroundService);
  EXPECT_EQ(model().permissions().front(), (TesselPermission{Kind::accessibility, incomplete}));
  EXPECT_TRUE(model().needsAccessibilityRefresh());
  EXPECT_EQ(saved, std::vector<bool>{true});
  EXPECT_FALSE(model().isCheckingPermissions());
}

// The stored mark asks for a restart. The first refresh finds the Core granted, restarts it and
// stores false; the second finds no mark and must not restart it again.
TEST_F(PermissionTest, TheCoreIsRestartedOnceAfterItsGrant) {
  fake.answers.loadAccessibilityRefreshPending = [] { return true; };
  model().setAccessibilitySetupTarget(TesselAccessibilitySetupTarget::backgroundService);

  run(model().refreshPermissions());
  run(model().refreshPermissions());

  EXPECT_EQ(fake.count("refreshCoreAfterAccessibilityGrant"), 1);
  EXPECT_EQ(saved, std::vector<bool>{false});
  EXPECT_FALSE(model().needsAccessibilityRefresh());
  EXPECT_EQ(model().backgroundAccessibility(), granted);
  EXPECT_EQ(model().accessibilitySetupTarget(), std::nullopt);
  EXPECT_FALSE(model().isChangingService());
}

TEST_F(PermissionTest, WhileAChangeRunsTheCoreReadsUnavailableAndRestartsLater) {
  fake.answers.loadAccessibilityRefreshPending = [] { return true; };
  // Stands for another change that holds the service until endServiceMutation() is called below.
  start(model().acquireServiceMutation());

  run(model().refreshPermissions());
  EXPECT_EQ(model().backgroundAccessibility(), unavailable);
  // The app itself is granted, but an unavailable Core makes the combined row unavailable.
  EXPECT_EQ(model().permissions().front().state, unavailable);
  EXPECT_EQ(fake.count("refreshCoreAfterAccessibilityGrant"), 0);
  EXPECT_EQ(model().errorMessage(), std::nullopt);

  // The mark survived the blocked refresh, so the next one after the release carries out the
  // restart.
  model().endServiceMutation();
  run(model().refreshPermissions());
  EXPECT_EQ(fake.count("refreshCoreAfterAccessibilityGrant"), 1);
  EXPECT_EQ(model().backgroundAccessibility(), granted);
}

// A failed restart must keep the mark, or the later refresh would have no reason to try again. It
// must also release the busy flag, or the retry would be blocked.
TEST_F(PermissionTest, AFailedRestartShowsItsTextUntilALaterOneWorks) {
  fake.answers.loadAccessibilityRefreshPending = [] { return true; };
  fake.answers.refreshCoreAfterAccessibilityGrant = failing(std::runtime_error("Core busy"));

  run(model().refreshPermissions());
  EXPECT_EQ(model().errorSection(), TesselSection::permissions);
  EXPECT_EQ(model().errorMessage(), std::string(kBackgroundPermissionNotApplied));
  EXPECT_EQ(model().backgroundAccessibility(), unavailable);
  EXPECT_TRUE(model().needsAccessibilityRefresh());
  EXPECT_FALSE(model().isChangingService());

  // The same refresh now succeeds, which has to clear both the error text and the mark.
  fake.answers.refreshCoreAfterAccessibilityGrant = testing::done;
  run(model().refreshPermissions());
  EXPECT_EQ(model().errorMessage(), std::nullopt);
  EXPECT_FALSE(model().needsAccessibilityRefresh());
}

TEST_F(PermissionTest, ARefreshOrRequestWhileCheckingIsDropped) {
  auto probe = std::make_shared<base::Gate<TesselPermissionState>>();
  // Keeps the first refresh inside its probe, so the model is still checking when the other two
  // calls arrive.
  fake.answers.backgroundAccessibility = [probe](bool) { return waitFor(probe); };
  base::SpawnHandle<void> first = start(model().refreshPermissions());
  ASSERT_TRUE(model().isCheckingPermissions());
  fake.calls.clear();

  base::SpawnHandle<void> refresh = start(model().refreshPermissions());
  base::SpawnHandle<void> request = start(model().requestPermission(Kind::screenRecording));

  EXPECT_TRUE(refresh.done() && request.done());
  // Both later calls must end at once, without a request or a probe; they aren't queued for when
  // the first refresh finishes.
  EXPECT_EQ(fake.calls, std::vector<std::string>{});
  probe->open(granted);
  executor.runUntilIdle();
  EXPECT_TRUE(first.done());
  EXPECT_FALSE(model().isCheckingPermissions());
}

// The target belongs to the accessibility setup, so a request for another kind must clear it.
TEST_F(PermissionTest, RequestingAnotherKindDropsTheAccessibilityTarget) {
  model().setAccessibilitySetupTarget(TesselAccessibilitySetupTarget::app);
  std::vector<Kind> requested;
  fake.answers.requestPermission = [&requested](Kind kind) { requested.push_back(kind); };

  run(model().requestPermission(Kind::screenRecording));

  EXPECT_EQ(requested, std::vector<Kind>{Kind::screenRecording});
  EXPECT_EQ(model().accessibilitySetupTarget(), std::nullopt);
}

// What is requested depends on the app's own state. While that is undecided, the system request is
// made and the app becomes the target. Once it is granted, no second request is made; the Core is
// prompted instead and becomes the target.
TEST_F(PermissionTest, RequestingAccessibilityFollowsTheAppsOwnState) {
  snapshot = {{Kind::accessibility, notDetermined}};
  answers = {notGranted};
  run(model().requestPermission(Kind::accessibility));
  EXPECT_EQ(fake.count("requestPermission"), 1);
  EXPECT_EQ(model().accessibilitySetupTarget(), TesselAccessibilitySetupTarget::app);

  snapshot = {{Kind::accessibility, granted}};
  // Drops the probes of the first request, so the list below holds those of the second: silent,
  // prompting, silent.
  prompts.clear();
  run(model().requestPermission(Kind::accessibility));
  EXPECT_EQ(fake.count("requestPermission"), 1);
  EXPECT_EQ(prompts, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(model().accessibilitySetupTarget(), TesselAccessibilitySetupTarget::backgroundService);
}

TEST_F(ModelTest, FullDiskAccessOpensItsPane) {
  run(model().performPermissionSetupStep(Step::fullDiskAccess));

  EXPECT_EQ(fake.count("openFullDiskAccessSettings"), 1);
  // This step opens a settings pane and ends there, without reading the permissions again.
  EXPECT_EQ(fake.count("permissionSnapshot"), 0);
}

TEST_F(ModelTest, AFolderChosenTwiceKeepsOneNewerEntry) {
  // Captured by reference below, so changing it between checks makes the same folder answer
  // differently.
  TesselFileAccessState next = TesselFileAccessState::denied;
  fake.answers.checkFolder = [&next](std::filesystem::path url) {
    return TesselFileAccess{url.filename().string(), url, next, std::nullopt};
  };

  model().checkSelectedFolder("/home/user/Projects");
  model().checkSelectedFolder("/home/user/Music");
  next = TesselFileAccessState::accessible;
  model().checkSelectedFolder("/home/user/Projects");

  // Three checks of two folders leave two entries, and the one for Projects carries the newer
  // state. The test stops here on another size, because the lines below index into the list.
  ASSERT_EQ(model().selectedFileAccess().size(), 2u);
  EXPECT_EQ(model().selectedFileAccess()[0].url, "/home/user/Projects");
  EXPECT_EQ(model().selectedFileAccess()[0].state, TesselFileAccessState::accessible);
  EXPECT_EQ(model().selectedFileAccess()[1].url, "/home/user/Music");
}

}  // namespace
}  // namespace tessel::app
