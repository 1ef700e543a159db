/*
 * Runs real arbiter processes against one staged update to check how they share the transaction
 * lock. A first arbiter hangs at its first journal write while holding the lock; meanwhile a
 * recovery run must leave at once, and an ordinary second run must wait. Killing the first lets
 * the second through, and the file snapshot taken at the start must still match afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "cmd/kestrel-arbiter/tests/staged_bundles.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/crash_points.h"
#include "standins/common/standin_state.h"

namespace tessel::arbitercmd {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArbiterRun;
using testing::StagedBundles;

// Tells the hooked arbiters started from now on what to do at the trial's first journal write.
void atTrialJournal(const std::string& action) {
  standins::writeKnobs(*standins::standinStateFolder(),
                       {{"kestrel-arbiter", {{"points", {{updateengine::kBeforeTrialJournal, action}}}}}});
}

// Takes the lock and gives it straight back, because the test polls this while an arbiter has yet
// to take the same lock.
bool lockHeldElsewhere(const updateengine::Store& store) {
  std::optional<processlock::Lock> lock = processlock::TryAcquire(updateengine::TransactionLockPath(store));
  if (lock) lock->Release();
  return !lock;
}

// An arbiter run on a thread of its own, ended with SIGKILL on request.
struct BackgroundArbiter {
  // Holds the world by reference, so the world must outlive this object; the arguments are copied
  // into the thread.
  BackgroundArbiter(const StagedBundles& world, std::vector<std::string> arguments)
      : result(std::async(std::launch::async, [&world, arguments, token = stop.get_token()] {
          return world.run(arguments, {}, token);
        })) {}
  // Without the stop request, the wait for a hung arbiter would last until its deadline. The
  // future is no longer valid once a test has called get(), and waiting on it then is undefined.
  ~BackgroundArbiter() {
    stop.request_stop();
    if (result.valid()) result.wait();
  }
  bool running() { return result.wait_for(0s) == std::future_status::timeout; }

  // Declared before the future, whose initializer already takes a token from it.
  std::stop_source stop;
  std::future<ArbiterRun> result;
};

TEST(ArbiterLockTest, ARunningArbiterKeepsARecoveryOutAndASecondRunWaitingUntilItEnds) {
  StagedBundles world(TESSEL_HOOKED_ARBITER_PROGRAM);
  world.stage();
  std::map<fs::path, std::string> before = testing::filesUnder(world.root);

  atTrialJournal("hang");
  BackgroundArbiter first(world, world.arguments());
  for (auto limit = std::chrono::steady_clock::now() + 30s; !lockHeldElsewhere(world.store);) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the first arbiter never took the lock";
    // An arbiter that ends early fails the test here instead of using up the 30 seconds.
    ASSERT_TRUE(first.running());
    std::this_thread::sleep_for(25ms);
  }

  std::vector<std::string> recovery = world.arguments();
  recovery.push_back("--recover-if-unlocked");
  ArbiterRun left = world.run(recovery);
  EXPECT_EQ(left.status, 0) << left.error;
  EXPECT_EQ(left.output, "");
  EXPECT_EQ(left.error, "");

  // The second run dies where the first hangs, so its death shows it got past the lock.
  atTrialJournal("kill");
  BackgroundArbiter second(world, world.arguments());
  std::this_thread::sleep_for(2s);
  // Had the second run got past the lock, the kill at the journal write would have ended it by
  // now.
  EXPECT_TRUE(second.running());
  EXPECT_TRUE(first.running());

  first.stop.request_stop();
  ASSERT_EQ(first.result.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(second.result.wait_for(60s), std::future_status::ready);
  ArbiterRun proceeded = second.result.get();
  EXPECT_EQ(proceeded.status, 128 + SIGKILL) << proceeded.error;
  EXPECT_EQ(proceeded.output, "");

  // Both arbiters died before their first journal write, so the install root must hold the same
  // bytes as after staging.
  EXPECT_EQ(testing::filesUnder(world.root), before);
  EXPECT_FALSE(lockHeldElsewhere(world.store));
}

}  // namespace
}  // namespace tessel::arbitercmd
