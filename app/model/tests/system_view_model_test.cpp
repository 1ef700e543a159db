/*
 * Covers the model's own state: its values when new, how it notifies subscribers, the language of
 * its texts, and what an incoming service snapshot does to a recorded port conflict or a pending
 * recovery. Most of the work is in the parameterized snapshot test. It first brings the model into
 * a prior state through public operations, then clears the call log and applies one snapshot. What
 * the snapshot clears depends on both the new state and the text on display at that moment, so the
 * rows vary the two separately.
 */
#include "app/model/system_view_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/model/tests/model_test_support.h"
#include "base/testing/temporary_folder.h"
#include "config/managed_runtime_error.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::app {
namespace {

using enum TesselServiceState;
using Field = TesselSystemField;

TEST_F(ModelTest, AFreshModelShowsItsInitialValuesAndReadsOnlyTheTwoStoredFlags) {
  TesselSystemViewModel& fresh = makeModel();

  EXPECT_EQ(fresh.serviceState(), loading);
  EXPECT_FALSE(fresh.isServiceEnabled());
  EXPECT_TRUE(fresh.isLaunchAtLoginEnabled());
  EXPECT_EQ(fresh.appAccessibility(), TesselPermissionState::unavailable);
  EXPECT_EQ(fresh.backgroundAccessibility(), TesselPermissionState::unavailable);
  EXPECT_EQ(fresh.errorSection(), TesselSection::settings);
  EXPECT_EQ(fresh.errorMessage(), std::nullopt);
  EXPECT_TRUE(fresh.permissions().empty());
  EXPECT_FALSE(fresh.isChangingService());
  EXPECT_FALSE(fresh.hasUpdateTask());
  // The exact list also proves that construction does not ask for the service state, which is why
  // the state is still loading.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"loadAccessibilityRefreshPending",
                                                  "loadPendingTunnelRecovery"}));
}

TEST_F(ModelTest, StoredPendingFlagsShowAtOnce) {
  fake.answers.loadPendingTunnelRecovery = [] { return true; };
  fake.answers.loadAccessibilityRefreshPending = [] { return true; };

  TesselSystemViewModel& fresh = makeModel();

  EXPECT_TRUE(fresh.pendingTunnelRecovery());
  EXPECT_TRUE(fresh.needsAccessibilityRefresh());
}

TEST_F(ModelTest, SubscribersHearEveryAssignmentUntilTheyLetGo) {
  std::vector<Field>& fields = recordFields();
  std::vector<Field> second;
  // The callback writes into second by reference, so the vector is declared first and outlives the
  // subscription.
  Subscription other = model().subscribe([&](Field field) { second.push_back(field); });

  model().apply(snapshotOf(stopped));
  // Equal values are assignments too.
  model().apply(snapshotOf(stopped));
  // Releasing the subscription is what ends the notifications; the next assignment reaches only
  // the recorder.
  other.reset();
  model().setRecoveringService(true);

  EXPECT_EQ(fields,
            (std::vector<Field>{Field::serviceState, Field::isServiceEnabled, Field::serviceState,
                                Field::isServiceEnabled, Field::isRecoveringService}));
  // Two snapshots with two fields each make 4; the later isRecoveringService assignment would have
  // been the fifth.
  EXPECT_EQ(second.size(), 4u);
}

TEST_F(ModelTest, PublishesItsTextsInTheModelsLanguage) {
  ::tessel::testing::TemporaryFolder root;
  // The bundle is created under the temporary folder, which therefore has to stay in scope until
  // the test ends.
  auto bundle = config::testing::FixtureBundle::create(root.path(),
                                                       config::testing::FixtureIdentity::test);
  // The process prefers English; the model speaks the language it was given.
  config::testing::TestRuntimeContext context({.bundle = bundle.mainBundle()});
  localization.language = config::TesselLanguage::japanese;
  fake.answers.startServiceCore = failing(config::ManagedRuntimeError::localConnectionInUse(false));

  run(model().setServiceEnabled(true));

  config::LocalizationTable japanese =
      config::testing::readSourceTable(config::TesselLanguage::japanese);
  // The English constant is the lookup key of the table, and at throws if the table has no entry
  // for it.
  EXPECT_EQ(model().errorMessage(), japanese.at(std::string(kLocalConnectionBusy)));
  // Rules out a table entry that merely repeats the English text, which would satisfy the previous
  // check without any translation.
  EXPECT_NE(model().errorMessage(), std::string(kLocalConnectionBusy));
}

// How a case prepares the recorded conflict before the snapshot under test arrives.
enum class Recorded { nothing, silently, withItsText, recoveryFailedUnderAnotherText };

// The failure, the text and the pending flag are expected separately because a snapshot may clear
// one of them and leave the others.
struct ApplyCase {
  const char* name;
  Recorded recorded;
  bool pendingRecovery;
  TesselServiceSnapshot snapshot;
  std::optional<LocalConnectionFailure> failure;
  std::optional<std::string> errorMessage;
  bool stillPending;
};

void PrintTo(const ApplyCase& given, std::ostream* out) { *out << given.name; }

class ApplySnapshot : public ModelTest, public ::testing::WithParamInterface<ApplyCase> {
 protected:
  // Reaches the prior state the way the app would, through a snapshot or a failing operation. The
  // silent variant leaves LocalConnectionFailure{false} with no text. A start that meets a
  // conflict leaves the same failure with the busy text. If the tunnel stop fails too, the failure
  // becomes {true}, and a failed login change then replaces the text while the failure stays.
  void record(Recorded recorded) {
    if (recorded == Recorded::nothing) return;
    if (recorded == Recorded::silently) {
      model().apply(snapshotOf(needsAttention, true));
      return;
    }
    // A start that meets a conflict records it with its text.
    fake.answers.startServiceCore =
        failing(config::ManagedRuntimeError::localConnectionInUse(false));
    if (recorded == Recorded::recoveryFailedUnderAnotherText) {
      fake.answers.stopTunnel = failing(std::runtime_error("launchd"));
    }
    run(model().setServiceEnabled(true));
    // The failing answers serve only to set up the prior state, so they are put back before the
    // snapshot under test arrives.
    fake.answers.startServiceCore = testing::done;
    fake.answers.stopTunnel = testing::done;
    if (recorded == Recorded::recoveryFailedUnderAnotherText) {
      fake.answers.setLaunchAtLoginEnabled = [](bool) { throw std::runtime_error("login"); };
      run(model().setLaunchAtLoginEnabled(true));
    }
  }
};

TEST_P(ApplySnapshot, RecordsAndClearsTheConflictAndThePendingRecovery) {
  const ApplyCase& given = GetParam();
  // Set before makeModel because the model reads the pending flag during construction.
  fake.answers.loadPendingTunnelRecovery = [pending = given.pendingRecovery] { return pending; };
  makeModel();
  record(given.recorded);
  fake.calls.clear();

  model().apply(given.snapshot);

  EXPECT_EQ(model().serviceState(), given.snapshot.state);
  EXPECT_EQ(model().isServiceEnabled(), given.snapshot.isEnabled);
  EXPECT_EQ(model().localConnectionFailure(), given.failure);
  EXPECT_EQ(model().errorMessage(), given.errorMessage);
  EXPECT_EQ(model().pendingTunnelRecovery(), given.stillPending);
  // A save is expected only when the snapshot turns the pending flag from true to false. With a
  // running snapshot that is true && !false, so one save; with needsAttention it is true && !true,
  // so none.
  bool saved = given.pendingRecovery && !given.stillPending;
  EXPECT_EQ(fake.calls, saved ? std::vector<std::string>{"savePendingTunnelRecovery"}
                              : std::vector<std::string>{});
}

const std::string kBusy(kLocalConnectionBusy);
const std::string kOtherText(kLaunchAtLoginNotUpdated);

// A running snapshot removes the recorded failure in every row that has one, but removes the text
// only if it belongs to that failure: kBusy goes and kOtherText stays. A needsAttention snapshot
// without a conflict keeps failure, text and pending recovery. A repeated conflict must not turn a
// recorded {true} back into {false}, or the failed recovery would be forgotten.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplySnapshot,
    ::testing::Values(
        ApplyCase{"ConflictIsRecordedSilently", Recorded::nothing, false,
                  snapshotOf(needsAttention, true), LocalConnectionFailure{false}, std::nullopt,
                  false},
        ApplyCase{"RecoveryFailedIsKeptWhileTheConflictLasts",
                  Recorded::recoveryFailedUnderAnotherText, false, snapshotOf(needsAttention, true),
                  LocalConnectionFailure{true}, kOtherText, false},
        ApplyCase{"RunningClearsTheFailureAndItsOwnText", Recorded::withItsText, false,
                  snapshotOf(running), std::nullopt, std::nullopt, false},
        ApplyCase{"RunningLeavesAnotherText", Recorded::recoveryFailedUnderAnotherText, false,
                  snapshotOf(running), std::nullopt, kOtherText, false},
        ApplyCase{"NeedsAttentionKeepsTheFailureAndItsText", Recorded::withItsText, false,
                  snapshotOf(needsAttention), LocalConnectionFailure{false}, kBusy, false},
        ApplyCase{"RunningClearsAPendingRecoveryAndSavesFalse", Recorded::nothing, true,
                  snapshotOf(running), std::nullopt, std::nullopt, false},
        ApplyCase{"NeedsAttentionKeepsAPendingRecovery", Recorded::silently, true,
                  snapshotOf(needsAttention), LocalConnectionFailure{false}, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessel::app
