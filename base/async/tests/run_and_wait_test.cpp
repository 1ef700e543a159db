#include "base/async/run_and_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/thread_pool.h"

namespace tessel::base {
namespace {

using namespace std::chrono_literals;

// Far longer than any of these jobs takes; reaching it means the pool is stuck.
constexpr auto kStuck = 30s;

struct DistinctError : std::exception {
  const char* what() const noexcept override { return "distinct"; }
};

TEST(RunAndWaitTest, RunsOnAnIdleWorkerAndBringsBackTheValue) {
  ThreadPool pool(2);
  const std::thread::id caller = std::this_thread::get_id();
  const auto [ranOn, onWorker] = runAndWait(pool, [] {
    return std::pair(std::this_thread::get_id(), ThreadPool::onWorkerThread());
  });
  EXPECT_NE(ranOn, caller);
  EXPECT_TRUE(onWorker);
  auto moveOnly = runAndWait(pool, [input = std::make_unique<int>(20)] {
    return std::make_unique<int>(*input + 1);
  });
  EXPECT_EQ(*moveOnly, 21);
}

// The same object, whether the work ran on a worker or inline.
TEST(RunAndWaitTest, RethrowsTheVeryExceptionObject) {
  ThreadPool pool(1);
  const DistinctError* thrown = nullptr;
  auto fail = [&thrown]() -> int {
    try {
      throw DistinctError();
    } catch (const DistinctError& error) {
      thrown = &error;
      throw;
    }
  };
  try {
    runAndWait(pool, fail);
    FAIL() << "the error was lost";
  } catch (const DistinctError& error) {
    EXPECT_EQ(&error, thrown);
  }

  // Called from a pool job, the work runs inline there.
  const DistinctError* caughtOnWorker = runAndWait(pool, [&]() -> const DistinctError* {
    try {
      runAndWait(pool, fail);
    } catch (const DistinctError& error) {
      return &error;
    }
    return nullptr;
  });
  EXPECT_EQ(caughtOnWorker, thrown);
}

// Every worker runs a job that calls runAndWait and then waits for all its siblings to have
// finished theirs: with the work queued behind them, none would ever finish.
TEST(RunAndWaitTest, CallersThatSaturateThePoolFromItsWorkersComplete) {
  constexpr int kWorkers = 3;
  std::latch allInside(kWorkers);
  std::latch allDone(kWorkers);
  std::vector<std::promise<std::thread::id>> ranOn(kWorkers);
  // Last, so that it is joined before what its jobs use goes away.
  ThreadPool pool(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    pool.submit([&, i] {
      allInside.arrive_and_wait();
      ranOn[i].set_value(runAndWait(pool, [] { return std::this_thread::get_id(); }));
      allDone.arrive_and_wait();
    });
  }
  for (auto& promise : ranOn) {
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(kStuck), std::future_status::ready);
  }
}

// Outside callers of a pool whose workers all wait for those very callers: the work must not be
// queued behind the waiting workers.
TEST(RunAndWaitTest, OutsideCallersOfABusyPoolDoNotWaitBehindItsWorkers) {
  constexpr int kWorkers = 2;
  std::promise<void> callerDone;
  std::shared_future<void> callerFinished = callerDone.get_future().share();
  std::latch workersBusy(kWorkers);
  ThreadPool pool(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    pool.submit([&] {
      workersBusy.count_down();
      callerFinished.wait();
    });
  }
  workersBusy.wait();

  std::future<std::thread::id> outside = std::async(std::launch::async, [&] {
    return runAndWait(pool, [] { return std::this_thread::get_id(); });
  });
  ASSERT_EQ(outside.wait_for(kStuck), std::future_status::ready);
  outside.get();
  callerDone.set_value();
}

TEST(RunAndWaitTest, SharedPoolFormRunsOnTheSharedPool) {
  EXPECT_TRUE(runAndWait([] { return ThreadPool::onWorkerThread(); }));
  EXPECT_FALSE(ThreadPool::onWorkerThread());
}

}  // namespace
}  // namespace tessel::base
