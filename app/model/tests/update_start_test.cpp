/*
 * Exercises an app update from the model's side: starting it, reporting progress, cancelling it,
 * showing its result, and presenting the stored outcome on a later load. A fake performUpdate
 * either ends at once with a chosen result or waits on a gate, so the tests can act while the
 * update is still running. The update shares the service-change flag with the other switches, and
 * an applied update keeps it. Outcomes are identified by a transaction ID, which the model uses to
 * avoid presenting the same one twice and to remember dismissed guidance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "app/model/tests/model_test_support.h"
#include "base/cancellation.h"
#include "update/messages.h"
#include "update/update_error.h"
#include "update/update_outcome.h"
#include "update/update_progress.h"

namespace tessel::app {
namespace {

using update::TesselUpdateError;
using update::TesselUpdateOutcome;
using update::TesselUpdateProgress;
using Field = TesselSystemField;

// Because this is a coroutine, the error is raised inside the task and reaches whoever awaits it,
// not the code that calls performUpdate. A null error means the update ends normally with the
// given value.
base::Task<bool> endingWith(std::exception_ptr error, bool applied) {
  if (error) std::rethrow_exception(error);
  co_return applied;
}

// When error is set, applied has no effect on how the update ends, but the test still compares it
// with the flag, so failing rows must keep it false.
struct ResultCase {
  const char* name;
  std::exception_ptr error;
  bool applied;
  std::optional<std::string> updateMessage;
  std::optional<std::string> errorMessage;
};

void PrintTo(const ResultCase& given, std::ostream* out) { *out << given.name; }

class UpdateResult : public ModelTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(UpdateResult, ShowsItsMessageAndLetsGoOfTheTask) {
  const ResultCase& given = GetParam();
  fake.answers.performUpdate = [&given](TesselUpdateProgressHandler, std::stop_token) {
    return endingWith(given.error, given.applied);
  };

  model().startUpdate();
  // The task and the checking progress are visible as soon as startUpdate returns, before the
  // executor has run anything.
  EXPECT_TRUE(model().hasUpdateTask());
  EXPECT_EQ(model().updateProgress(), TesselUpdateProgress::checking());
  executor.runUntilIdle();

  EXPECT_EQ(model().updateMessage(), given.updateMessage);
  EXPECT_EQ(model().errorMessage(), given.errorMessage);
  // The section is checked for successful rows too: an update points at the about page however it
  // ends.
  EXPECT_EQ(model().errorSection(), TesselSection::about);
  EXPECT_EQ(model().updateProgress(), std::nullopt);
  EXPECT_FALSE(model().hasUpdateTask());
  // After an applied update the bundles are being replaced: the flag stays held.
  EXPECT_EQ(model().isChangingService(), given.applied);
}

std::exception_ptr updateError(TesselUpdateError::Kind kind) {
  return std::make_exception_ptr(TesselUpdateError(kind));
}

const std::string kGeneric(update::kUpdateNotCompleted);

// Cancelling is not treated as an error: its text goes to updateMessage and errorMessage stays
// empty. Three error kinds, unsafeLocation, busy and needsAttention, have texts of their own, and
// the others share the generic one. An unrelated exception is handled the same way, so "disk full"
// itself never reaches the user.
INSTANTIATE_TEST_SUITE_P(
    Results, UpdateResult,
    ::testing::Values(
        ResultCase{"Applied", nullptr, true, std::string(kUpdateApplied), std::nullopt},
        ResultCase{"UpToDate", nullptr, false, std::string(kUpToDate), std::nullopt},
        ResultCase{"Cancelled", std::make_exception_ptr(base::CancellationError()), false,
                   std::string(update::kUpdateCancelled), std::nullopt},
        ResultCase{"UnsafeLocation", updateError(TesselUpdateError::Kind::unsafeLocation), false,
                   std::nullopt, std::string(update::kUpdateUnsafeLocation)},
        ResultCase{"Busy", updateError(TesselUpdateError::Kind::busy), false, std::nullopt,
                   std::string(update::kUpdateBusy)},
        ResultCase{"NeedsAttention", updateError(TesselUpdateError::Kind::needsAttention), false,
                   std::nullopt, std::string(update::kPreviousUpdateNeedsAttention)},
        ResultCase{"InvalidManifest", updateError(TesselUpdateError::Kind::invalidManifest), false,
                   std::nullopt, kGeneric},
        ResultCase{"EnvironmentMismatch", updateError(TesselUpdateError::Kind::environmentMismatch),
                   false, std::nullopt, kGeneric},
        ResultCase{"DownloadFailed", updateError(TesselUpdateError::Kind::downloadFailed), false,
                   std::nullopt, kGeneric},
        ResultCase{"InvalidArtifact", updateError(TesselUpdateError::Kind::invalidArtifact), false,
                   std::nullopt, kGeneric},
        ResultCase{"AnotherError", std::make_exception_ptr(std::runtime_error("disk full")), false,
                   std::nullopt, kGeneric}),
    [](const auto& info) { return std::string(info.param.name); });

// An update that reports through `handler` and waits for the test to let it end; it ends as
// cancelled once its token is stopped.
struct HeldUpdate {
  // Shared between the fixture and the running coroutine, so the gate lives as long as either of
  // them needs it.
  std::shared_ptr<base::Gate<>> proceed = std::make_shared<base::Gate<>>();
  TesselUpdateProgressHandler handler;
  std::stop_token token;
};

// Both parameters are taken by value and so live in the coroutine frame across the wait. The token
// is looked at only after the gate opens: a cancel request alone does not end this update, the
// test must also open the gate.
base::Task<bool> holdUpdate(std::shared_ptr<base::Gate<>> proceed, std::stop_token token) {
  co_await proceed->wait();
  if (token.stop_requested()) throw base::CancellationError();
  co_return false;
}

class HeldUpdateTest : public ModelTest {
 protected:
  void SetUp() override {
    fake.answers.performUpdate = [this](TesselUpdateProgressHandler handler,
                                        std::stop_token token) {
      held.handler = handler;
      held.token = token;
      return holdUpdate(held.proceed, token);
    };
    model().startUpdate();
    // Runs the model's task up to the gate. Only then has performUpdate been called and are the
    // handler and the token in held filled in.
    executor.runUntilIdle();
  }

  HeldUpdate held;
};

TEST_F(HeldUpdateTest, ProgressIsPublishedAndCancellingWorksUntilInstalling) {
  // While the progress says installing, cancelUpdate must leave the token alone. The next report,
  // downloading at 0.25, makes cancelling possible again, which shows that the latest progress
  // decides and not an earlier one.
  held.handler(TesselUpdateProgress::installing());
  model().cancelUpdate();
  EXPECT_FALSE(held.token.stop_requested());

  held.handler(TesselUpdateProgress::downloading(0.25));
  EXPECT_EQ(model().updateProgress(), TesselUpdateProgress::downloading(0.25));
  model().cancelUpdate();
  EXPECT_TRUE(held.token.stop_requested());

  // Lets the waiting update go on, see the stop request and end as cancelled.
  held.proceed->open();
  executor.runUntilIdle();
  EXPECT_EQ(model().updateMessage(), std::string(update::kUpdateCancelled));
  EXPECT_EQ(model().errorMessage(), std::nullopt);
  EXPECT_FALSE(model().isChangingService());
}

TEST_F(HeldUpdateTest, ASecondStartAndOtherChangesAreRefusedWhileItRuns) {
  std::vector<Field>& fields = recordFields();

  model().startUpdate();
  // The switch returns false straight away and does not wait for the update to finish; the gate is
  // still closed here.
  bool switched = run(model().setServiceEnabled(true));

  EXPECT_FALSE(switched);
  EXPECT_EQ(fake.count("performUpdate"), 1);
  EXPECT_EQ(fields, std::vector<Field>{});
  // Lets the update finish, so that no task is still waiting on the gate when the fixture is torn
  // down.
  held.proceed->open();
  executor.runUntilIdle();
}

TEST_F(ModelTest, StartIsRefusedAfterAnAppliedUpdate) {
  fake.answers.performUpdate = [](TesselUpdateProgressHandler, std::stop_token) {
    return endingWith(nullptr, true);
  };
  model().startUpdate();
  executor.runUntilIdle();
  // Drops the calls of the update itself, so that the empty list below speaks only for the refused
  // switch.
  fake.calls.clear();

  // Nothing releases the flag after an applied update, so the switch is refused even though no
  // update task is running any more.
  EXPECT_FALSE(run(model().setServiceEnabled(true)));
  EXPECT_EQ(fake.calls, std::vector<std::string>{});
}

TEST_F(ModelTest, TheStartupUpgradeFailureShowsOnTheAboutPage) {
  model().runtimeProductSurfaceUpgradeFailed();

  EXPECT_EQ(model().errorSection(), TesselSection::about);
  EXPECT_EQ(model().errorMessage(), std::string(kStartupUpgradeFailed));
}

const std::string kTransaction = "0123456789abcdef0123456789abcdef";

// throws takes precedence over outcome in the fake. dismissed is the transaction ID already stored
// as dismissed, and presented is the ID the model should hold after loading, which stays empty if
// no outcome could be read or none exists.
struct OutcomeCase {
  const char* name;
  std::optional<TesselUpdateOutcome> outcome;
  bool throws;
  std::optional<std::string> dismissed;
  std::optional<std::string> updateMessage;
  bool guidance;
  std::optional<std::string> presented;
};

void PrintTo(const OutcomeCase& given, std::ostream* out) { *out << given.name; }

class UpdateOutcome : public ModelTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(UpdateOutcome, IsPresentedOncePerTransaction) {
  const OutcomeCase& given = GetParam();
  fake.answers.loadUpdateOutcome = [&given]() {
    if (given.throws) throw TesselUpdateError(TesselUpdateError::Kind::needsAttention);
    return given.outcome;
  };
  fake.answers.loadDismissedUpdateGuidance = [&given] { return given.dismissed; };

  run(model().load());

  EXPECT_EQ(model().updateMessage(), given.updateMessage);
  EXPECT_EQ(model().showsConnectionRefreshGuidance(), given.guidance);
  EXPECT_EQ(model().presentedUpdateTransactionID(), given.presented);

  // A second load of the same outcome changes nothing, even once the guidance is hidden.
  if (!given.presented) return;
  model().dismissConnectionRefreshGuidance();
  // Recording starts after the dismissal, so the list holds only what the second load publishes.
  std::vector<Field>& fields = recordFields();
  run(model().load());
  EXPECT_EQ(std::count(fields.begin(), fields.end(), Field::updateMessage), 0);
  // The fake still answers with the row's original dismissed value, so the guidance stays hidden
  // because the transaction was already presented and not because the store says so.
  EXPECT_FALSE(model().showsConnectionRefreshGuidance());
}

// Gives each outcome the same transaction ID, so a row controls the guidance simply by whether its
// dismissed ID equals kTransaction.
TesselUpdateOutcome outcome(TesselUpdateOutcome::State state, bool pendingAcceptance = false) {
  return {kTransaction, state, pendingAcceptance};
}

const std::string kAttention(update::kPreviousUpdateNeedsAttention);
const std::string kPending(kUpdateVerificationPending);

// A committed update shows the guidance unless its own ID was dismissed: "another" leaves it
// visible, kTransaction hides it. The pending-verification text depends only on pendingAcceptance,
// so it remains even when the guidance is dismissed. An unreadable outcome shows the attention
// text but presents no transaction, unlike a readable needsAttention outcome with the same text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpdateOutcome,
    ::testing::Values(
        OutcomeCase{"Unreadable", std::nullopt, true, std::nullopt, kAttention, false,
                    std::nullopt},
        OutcomeCase{"None", std::nullopt, false, std::nullopt, std::nullopt, false, std::nullopt},
        OutcomeCase{"RolledBack", outcome(TesselUpdateOutcome::State::rolledBack), false,
                    std::nullopt, std::string(kUpdateRolledBack), false, kTransaction},
        OutcomeCase{"NeedsAttention", outcome(TesselUpdateOutcome::State::needsAttention), false,
                    std::nullopt, kAttention, false, kTransaction},
        OutcomeCase{"CommittedPendingAcceptance",
                    outcome(TesselUpdateOutcome::State::committed, true), false, std::nullopt,
                    kPending, true, kTransaction},
        OutcomeCase{"CommittedAndAccepted", outcome(TesselUpdateOutcome::State::committed), false,
                    std::string("another"), std::nullopt, true, kTransaction},
        OutcomeCase{"CommittedWithItsGuidanceDismissed",
                    outcome(TesselUpdateOutcome::State::committed, true), false, kTransaction,
                    kPending, false, kTransaction}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelTest, DismissingSavesOnlyAPresentedTransaction) {
  // Nothing has been loaded yet, so there is no transaction ID to save and the call must not reach
  // the store.
  model().dismissConnectionRefreshGuidance();
  EXPECT_EQ(fake.count("saveDismissedUpdateGuidance"), 0);

  std::vector<std::string> saved;
  fake.answers.saveDismissedUpdateGuidance = [&saved](std::string id) { saved.push_back(id); };
  fake.answers.loadUpdateOutcome = [] {
    return std::optional(outcome(TesselUpdateOutcome::State::committed));
  };
  run(model().load());
  // An assertion that stops the test, because dismissing guidance that never appeared would say
  // nothing about saving.
  ASSERT_TRUE(model().showsConnectionRefreshGuidance());
  model().dismissConnectionRefreshGuidance();

  EXPECT_FALSE(model().showsConnectionRefreshGuidance());
  EXPECT_EQ(saved, std::vector<std::string>{kTransaction});
}

}  // namespace
}  // namespace tessel::app
