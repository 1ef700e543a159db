/*
 * Checks how the model hands one exclusive service-change flag from task to task, and how its
 * operations behave while that flag is taken. The waiting tests queue coroutines on the flag and
 * drive the executor by hand, so each handover can be observed before and after the waiter
 * resumes. The parameterized tests hold the flag with one finished coroutine and then run a public
 * operation, which must end at once without publishing a field or calling a service. The two
 * halves rely on the same helper, which takes the flag and leaves the release to the test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/model/system_view_model.h"
#include "app/model/tests/model_test_support.h"

namespace tessel::app {
namespace {

using Field = TesselSystemField;

// Logs the name only after the flag is acquired, so the log shows the order of turns. It does not
// release the flag: each turn lasts until the test calls endServiceMutation, even though the
// coroutine has already finished.
base::Task<void> takeTurn(TesselSystemViewModel* model, std::vector<std::string>* log,
                          std::string name) {
  co_await model->acquireServiceMutation();
  log->push_back(name);
}

TEST_F(ModelTest, AcquiringAClearFlagDoesNotSuspend) {
  std::vector<std::string> log;
  base::SpawnHandle<void> holder = base::spawn(executor, takeTurn(&model(), &log, "holder"));

  // Only the posted start runs: no resumption is queued behind it.
  EXPECT_EQ(executor.runReady(), 1u);
  EXPECT_TRUE(holder.done());
  EXPECT_TRUE(model().isChangingService());
}

TEST_F(ModelTest, WaitersTakeTheFlagInArrivalOrderOnLaterTurns) {
  std::vector<std::string> log;
  base::SpawnHandle<void> holder = start(takeTurn(&model(), &log, "holder"));
  // Recording starts once the holder has the flag, so the list covers just the queueing and the
  // handovers, and its emptiness below shows that passing the flag on publishes nothing.
  std::vector<Field>& fields = recordFields();
  base::SpawnHandle<void> first = start(takeTurn(&model(), &log, "first"));
  base::SpawnHandle<void> second = start(takeTurn(&model(), &log, "second"));
  ASSERT_EQ(log, std::vector<std::string>{"holder"});

  model().endServiceMutation();
  // Handed on, not resumed inside the holder.
  EXPECT_EQ(log, std::vector<std::string>{"holder"});
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "first"}));
  EXPECT_FALSE(second.done());

  model().endServiceMutation();
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "first", "second"}));
  // The flag stays set through both handovers; it clears only when a turn ends with nobody queued.
  EXPECT_TRUE(model().isChangingService());
  EXPECT_EQ(fields, std::vector<Field>{});

  model().endServiceMutation();
  EXPECT_FALSE(model().isChangingService());
  // Ending a change when none is running leaves the flag clear.
  model().endServiceMutation();
  EXPECT_FALSE(model().isChangingService());
}

TEST_F(ModelTest, AnAbandonedWaiterNeitherKeepsNorLosesTheFlag) {
  std::vector<std::string> log;
  start(takeTurn(&model(), &log, "holder"));
  // The optional lets the test destroy the handle in mid-scope, which is how a waiter is abandoned
  // here.
  std::optional<base::SpawnHandle<void>> leaves = start(takeTurn(&model(), &log, "leaves"));
  base::SpawnHandle<void> stays = start(takeTurn(&model(), &log, "stays"));

  // Abandoned while queued: the next waiter comes first.
  leaves.reset();
  model().endServiceMutation();
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "stays"}));

  // Abandoned once its turn was handed over but before it resumed: the flag is let go.
  std::optional<base::SpawnHandle<void>> late = start(takeTurn(&model(), &log, "late"));
  model().endServiceMutation();
  // The reset must come before the executor runs; afterwards "late" would already have resumed and
  // logged its name.
  late.reset();
  executor.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"holder", "stays"}));
  EXPECT_FALSE(model().isChangingService());
}

// An operation refused while another change holds the flag.
struct RefusedCase {
  const char* name;
  std::function<base::Task<void>(TesselSystemViewModel&)> operation;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RefusedCase& given, std::ostream* out) { *out << given.name; }

// Adapts an operation that returns a bool to the table's Task<void> and checks on the way that a
// refusal yields false.
base::Task<void> discard(base::Task<bool> operation) {
  bool result = co_await std::move(operation);
  EXPECT_FALSE(result);
}

class RefusedWhileBusy : public ModelTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedWhileBusy, PublishesAndCallsNothing) {
  // Without an available browser, switching automation on is turned down with an error text, which
  // would hide whether the held flag was the reason.
  fake.answers.browserAutomationAvailable = [] { return true; };
  std::vector<std::string> log;
  start(takeTurn(&model(), &log, "holder"));
  std::vector<Field>& fields = recordFields();
  fake.calls.clear();

  base::SpawnHandle<void> refused = start(GetParam().operation(model()));

  // Being done already shows that the operation gave up instead of queueing for the flag as
  // takeTurn does.
  EXPECT_TRUE(refused.done());
  EXPECT_EQ(fields, std::vector<Field>{});
  EXPECT_EQ(fake.calls, std::vector<std::string>{});
}

// startUpdate is an ordinary call, so the co_return turns this wrapper into a coroutine that fits
// the table's signature.
base::Task<void> startUpdate(TesselSystemViewModel* model) {
  model->startUpdate();
  co_return;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedWhileBusy,
    ::testing::Values(
        RefusedCase{"Start", [](auto& model) { return discard(model.setServiceEnabled(true)); }},
        RefusedCase{"Stop", [](auto& model) { return discard(model.setServiceEnabled(false)); }},
        RefusedCase{"BackgroundRunning",
                    [](auto& model) { return discard(model.setBackgroundRunningAllowed(true)); }},
        RefusedCase{"BrowserAutomation",
                    [](auto& model) { return discard(model.setBrowserAutomationEnabled(true)); }},
        RefusedCase{"LaunchAtLogin",
                    [](auto& model) { return model.setLaunchAtLoginEnabled(true); }},
        RefusedCase{"DefaultCodingAgent",
                    [](auto& model) { return model.setDefaultCodingAgent("claude"); }},
        RefusedCase{"CodingAgentSwitch",
                    [](auto& model) { return model.setCodingAgentEnabled(false, "codex"); }},
        RefusedCase{"Update", [](auto& model) { return startUpdate(&model); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessel::app
