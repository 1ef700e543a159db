#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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
  // The builds' and services' setup.
  testing::WorldSetup setup = {};
  // The recovery runs as after a real crash: the user quits the app if it still runs and opens
  // it again, and the app, finding the transaction open, starts the arbiter copy itself. (Rows
  // where the crashed run had launched an app are left out: that app recovers on its own, and a
  // second one opened meanwhile would race it.)
  bool recoveredByTheApp = false;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

void useKnobs(const base::Json& knobs) { standins::writeKnobs(*standins::standinStateFolder(), knobs); }

base::Json arbiterPlan(const base::Json& plan) { return {{"kestrel-arbiter", plan}}; }

base::Json killAt(const std::string& point) { return arbiterPlan({{"points", {{point, "kill"}}}}); }

// Builds whose app, started while a transaction is open, runs its arbiter copy to recover it.
const base::Json kRecoverAtStart = {{"app", {{"recover_at_start", true}}}};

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
  for (const char* point : {kBeforeRollbackJournal, kBeforeRollback, kRollbackTunnelStopped, kRollbackCoreStopped,
                            kRollbackAppStopped, kRollbackRestored, kRollbackHandoffRemoved, kRollbackNoticeWritten,
                            kRollbackRelaunched, kBeforeComplete}) {
    cases.push_back({std::string("Rollback ") + point, killInRollbackAt(point)});
  }
  for (int write = 1; write <= 8; ++write) {
    cases.push_back({"Write " + std::to_string(write), arbiterPlan({{"kill_after_rename", write}}), write <= 7});
  }
  cases.push_back({"Recovery killed mid-rollback", killAt(kTrialLaunched), true, killAt(kRollbackRestored)});
  // `open` SIGKILLs its caller, the arbiter, once the new app runs.
  cases.push_back({"Open kills the arbiter", {{"open", {{"kill_parent", true}}}}});
  // The same while a recovery relaunches the restored app.
  cases.push_back({"Open kills the recovery", killAt(kTrialLaunched), true, {{"open", {{"kill_parent", true}}}}});
  // launchd's bootout ends the Tunnel at once, but its cloudflared takes a while to shut down:
  // the arbiter dies waiting for it.
  base::Json lingeringChild = killInRollbackAt(kServiceStopWaitRound);
  lingeringChild["kestrel"] = {{"tunnel", {{"abandon_child", true}}}};
  lingeringChild["cloudflared"] = {{"shutdown_ms", 3000}};
  cases.push_back({"Rollback service-stop-wait", lingeringChild, true, nullptr, {.tunnel = true}});
  const testing::WorldSetup recovering = {.installedKnobs = kRecoverAtStart, .newKnobs = kRecoverAtStart};
  for (const char* point : {kBeforeTrialJournal, kTrialAppStopped, kTrialSwapped}) {
    cases.push_back({std::string("Reopened app recovers trial ") + point, killAt(point), true, nullptr, recovering,
                     true});
  }
  cases.push_back({std::string("Reopened app recovers rollback ") + kRollbackRestored,
                   killInRollbackAt(kRollbackRestored), true, nullptr, recovering, true});
  return cases;
}

// Whether the journal has ended and no process runs the transaction's arbiter copy any more.
bool recoveryEnded(UpdateWorld& world) {
  try {
    if (!updateengine::isTerminalState(world.bundles.store.ReadTransaction().state)) return false;
  } catch (const std::exception&) {
    return false;
  }
  const fs::path copy = world.bundles.journal.macOS->sourceArbiterPath;
  for (pid_t pid : world.launchd.processesOfThisHome()) {
    std::error_code error;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == copy) return false;
  }
  return true;
}

class ArbiterCrashTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ArbiterCrashTest, ARecoveryAfterTheCrashEndsTheTransactionWithNothingLost) {
  const CrashCase& c = GetParam();
  UpdateWorld world(TESSEL_HOOKED_ARBITER_PROGRAM, c.setup);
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
  ArbiterRun recovered;
  if (c.recoveredByTheApp) {
    world.quitApp();
    world.openApp();
    ASSERT_TRUE(tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return recoveryEnded(world); }, 80s));
  } else {
    recovered = world.bundles.run(recovery);
  }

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
