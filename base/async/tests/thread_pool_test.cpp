/*
 * Checks how many jobs a ThreadPool runs at once, what its destruction does, and its worker
 * counts. Jobs report through variables declared before the pool, whose destructor joins the
 * workers, so the results are complete when read after the inner scope.
 */
#include "base/async/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tessel::base {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolTest, RunsAsManyJobsAtOnceAsItHasWorkers) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int met = 0;
  std::set<std::thread::id> workers;
  {
    ThreadPool pool(3);
    EXPECT_EQ(pool.threadCount(), 3u);
    // Each job waits for the other two: they meet only if all three run at the same time.
    for (int i = 0; i < 3; ++i) {
      pool.submit([&] {
        std::unique_lock lock(mutex);
        workers.insert(std::this_thread::get_id());
        ++arrived;
        changed.notify_all();
        // Waiting releases the mutex so the other jobs can arrive. The 5s limit turns too few
        // workers into a failed count instead of a hang.
        if (changed.wait_for(lock, 5s, [&] { return arrived == 3; })) ++met;
      });
    }
  }
  EXPECT_EQ(met, 3);
  EXPECT_EQ(workers.size(), 3u);
  EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPoolTest, DestructionRunsTheQueuedJobsThenJoins) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool(1);
    // With one worker and 1ms per job, destruction begins while jobs are still queued.
    for (int i = 0; i < 20; ++i) {
      pool.submit([&ran] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran, 20);
}

TEST(ThreadPoolTest, JobsMaySubmitJobs) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool(2);
    pool.submit([&] {
      ++ran;
      // The test waits for both jobs before destroying the pool, since submit() throws during
      // shutdown and an exception leaving a job ends the program.
      pool.submit([&ran] { ++ran; });
    });
    while (ran < 2) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran, 2);
}

TEST(ThreadPoolTest, SharedPoolIsOneSmallPool) {
  EXPECT_EQ(&sharedPool(), &sharedPool());
  EXPECT_EQ(sharedPool().threadCount(), 4u);
}

TEST(ThreadPoolTest, ZeroWorkersMeansOne) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.threadCount(), 1u);
}

}  // namespace
}  // namespace tessel::base
