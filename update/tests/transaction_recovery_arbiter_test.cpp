#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "cmd/kestrel-arbiter/tests/staged_bundles.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"
#include "platform/tool_paths.h"
#include "update/transaction_recovery.h"

namespace tessel::update {
namespace {

using namespace std::chrono_literals;
using DesktopUpdateTransactionRecovery::Outcome;

// The product's arbiter, copied and journaled by the staging library, finds the transaction
// lock held (as by an arbiter still at work) and leaves the transaction alone: the recovery
// verifies and runs that copy and reports the live owner, changing nothing.
TEST(RealArbiterRecoveryTest, HeldTransactionLockGivesLiveArbiter) {
  arbitercmd::testing::StagedBundles world(TESSEL_ARBITER_PROGRAM);
  world.stage();
  config::AppPaths paths{world.home, world.request.installedApp,
                         config::DesktopProductIdentity::test()};
  ASSERT_EQ(paths.applicationSupportDirectory(), world.root);

  std::optional<processlock::Lock> lock =
      processlock::TryAcquire(updateengine::TransactionLockPath(world.store));
  ASSERT_TRUE(lock);
  const auto before = arbitercmd::testing::filesUnder(world.root);

  auto log = std::make_shared<platform::CapturingSystemLog>();
  UpdateSettings settings;
  settings.log = log;
  settings.tools = platform::buildToolPaths();
  settings.processRunner = std::make_shared<platform::LiveProcessRunner>();
  settings.timings.recoveryLimit = 60s;
  base::ManualExecutor executor;
  executor.setOutsideWorkTimeout(90s);
  Outcome outcome = base::runTask(
      executor, DesktopUpdateTransactionRecovery::recoverIfNeeded(paths, std::nullopt, settings));

  EXPECT_EQ(outcome, Outcome::liveArbiter(world.journal.transactionID));
  EXPECT_EQ(log->lines(), std::vector<std::string>{});
  EXPECT_EQ(arbitercmd::testing::filesUnder(world.root), before);
  lock->Release();
}

}  // namespace
}  // namespace tessel::update
