#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/case_name.h"
#include "cmd/kestrel-arbiter/tests/nothing_lost.h"
#include "cmd/kestrel-arbiter/tests/update_world.h"
#include "internal/updateengine/crash_points.h"
#include "internal/updateengine/failure_codes.h"
#include "internal/updateplatform/driver_crash_points.h"
#include "standins/common/standin_state.h"

namespace tessel::arbitercmd {
namespace {

using testing::ArbiterRun;
using testing::UpdateWorld;

// One way for an arbiter to die mid-transaction, and what the recovery after it meets.
struct CrashCase {
  std::string name;
  // The knobs the arbiter that dies runs with: its fault plan, or a tool's knob.
  base::Json knobs;
  // Whether the plan must kill it; a write count beyond the run's writes lets it finish.
  bool mustDie = true;
  // The knobs of a first recovery that dies too, for the next one to finish; null for none.
  base::Json recoveryKnobs = nullptr;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

void useKnobs(const base::Json& knobs) { standins::writeKnobs(*standins::standinStateFolder(), knobs); }

base::Json arbiterPlan(const base::Json& plan) { return {{"kestrel-arbiter", plan}}; }

base::Json killAt(const std::string& point) { return arbiterPlan({{"points", {{point, "kill"}}}}); }

// A trial that fails once the new app's hand-off is proven (its Core running), then dies at
// `point` of the rollback.
base::Json killInRollbackAt(const std::string& point) {
  return arbiterPlan({{"points", {{updateplatform::kTrialHandoffVerified, "fail"}, {point, "kill"}}}});
}

std::vector<CrashCase> crashCases() {
  std::vector<CrashCase> cases;
  using namespace updateengine;
  using namespace updateplatform;
  for (const char* point : {kBeforeTrialJournal, kBeforePrepareTrial, kTrialHandoffRemoved, kTrialAppStopped,
                            kTrialNoticeWritten, kTrialSwapped, kTrialLaunched, kBeforeHealthJournal,
                            kBeforeVerifyTrial, kHandoffWaitRound, kTrialHandoffVerified, kBeforeCommitJournal,
                            kBeforeCommit, kBeforeComplete}) {
    cases.push_back({std::string("Trial ") + point, killAt(point)});
  }
  // The wait for a booted-out service is left out: the stand-in Core exits at once, so its first
  // round may never come.
  for (const char* point : {kBeforeRollbackJournal, kBeforeRollback, kRollbackTunnelStopped, kRollbackCoreStopped,
                            kRollbackAppStopped, kRollbackRestored, kRollbackHandoffRemoved, kRollbackNoticeWritten,
                            kRollbackRelaunched, kBeforeComplete}) {
    cases.push_back({std::string("Rollback ") + point, killInRollbackAt(point)});
  }
  for (int write = 1; write <= 8; ++write) {
    cases.push_back({"Write " + std::to_string(write), arbiterPlan({{"kill_after_rename", write}}), write <= 7});
  }
  cases.push_back({"Recovery killed mid-rollback", killAt(kTrialLaunched), true, killAt(kRollbackRestored)});
  return cases;
}

class ArbiterCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ArbiterCrashTest, ARecoveryAfterTheCrashEndsTheTransactionWithNothingLost) {
  const CrashCase& c = GetParam();
  UpdateWorld world(TESSEL_HOOKED_ARBITER_PROGRAM);
  world.openInstalledApp();
  updateengine::Transaction staged = world.stage();

  useKnobs(c.knobs);
  ArbiterRun crashed = world.bundles.run(world.bundles.arguments());
  if (c.mustDie) {
    ASSERT_EQ(crashed.status, 128 + SIGKILL) << crashed.output << crashed.error;
  }
  updateengine::Transaction atCrash = world.bundles.store.ReadTransaction();

  std::vector<std::string> recovery = world.bundles.arguments();
  recovery.push_back("--recover-if-unlocked");
  if (!c.recoveryKnobs.is_null()) {
    useKnobs(c.recoveryKnobs);
    ASSERT_EQ(world.bundles.run(recovery).status, 128 + SIGKILL);
  }
  useKnobs(base::Json::object());
  ArbiterRun recovered = world.bundles.run(recovery);

  updateengine::Transaction journal = world.bundles.store.ReadTransaction();
  if (atCrash.state == updateengine::kStateStaged) {
    EXPECT_EQ(journal.state, updateengine::kStateCommitted) << recovered.error;
  } else if (!updateengine::isTerminalState(atCrash.state)) {
    EXPECT_EQ(journal.state, updateengine::kStateRolledBack) << recovered.error;
    ASSERT_TRUE(journal.failure);
    EXPECT_EQ(journal.failure->code, updateengine::kTrialInterruptedCode);
  } else {
    EXPECT_EQ(journal.state, atCrash.state);
  }
  testing::expectNothingLost(world, staged, recovered.output, /*cleanRun=*/false);
}

INSTANTIATE_TEST_SUITE_P(Crashes, ArbiterCrashTest, ::testing::ValuesIn(crashCases()),
                         [](const auto& info) { return tessel::testing::caseName(info.index, info.param.name); });

}  // namespace
}  // namespace tessel::arbitercmd
