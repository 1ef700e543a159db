/*
 * Checks that posted work, timers and coroutine tasks run on the thread of the Qt event loop.
 * Queued work waits until a test turns the loop with runLoopUntil() or calls drain(), so a test
 * can queue several things and check what has not happened yet before it lets them run.
 */
#include "app/shell/qt_main_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include "app/shell/tests/run_loop.h"
#include <QTimer>

#include "base/async/background.h"
#include "base/async/sleep_for.h"
#include "base/async/spawn.h"
#include "base/async/task.h"

namespace tessel::app {
namespace {

using namespace std::chrono_literals;

using testing::runLoopUntil;

TEST(QtMainExecutor, RunsPostedWorkInOrderOnTheLoopThreadNeverInline) {
  QtMainExecutor executor;
  std::vector<std::string> ran;
  Qt::HANDLE loopThread = QThread::currentThreadId();
  bool offThread = false;
  executor.post([&] { ran.push_back("first"); });
  std::thread other([&] {
    executor.post([&] {
      offThread = QThread::currentThreadId() != loopThread;
      ran.push_back("from another thread");
    });
  });
  // Joining here completes the second post before the third is made, which fixes the expected
  // order.
  other.join();
  executor.post([&] { ran.push_back("third"); });
  // The loop has not turned yet, so an entry here would mean that a post ran its work inline.
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(runLoopUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "from another thread", "third"}));
  EXPECT_FALSE(offThread);
}

TEST(QtMainExecutor, TimersRunByDeadlineNotByPosting) {
  QtMainExecutor executor;
  std::vector<int> ran;
  auto start = executor.clock().now();
  executor.postAfter(120ms, [&] { ran.push_back(120); });
  executor.postAfter(30ms, [&] { ran.push_back(30); });
  // A deadline one second in the past is already due, so this runs first though it is posted last.
  executor.postAt(start - 1s, [&] { ran.push_back(0); });
  ASSERT_TRUE(runLoopUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<int>{0, 30, 120}));
  EXPECT_GE(executor.clock().now() - start, 120ms);
}

// The thread id is taken after both awaits, so it shows where the task goes on once the background
// job and the sleep are over. `resumedOn` must outlive the task.
base::Task<std::string> readOffThread(Qt::HANDLE* resumedOn) {
  auto work = [] {
    std::this_thread::sleep_for(20ms);
    return std::string("read");
  };
  std::string value = co_await base::background(std::move(work));
  co_await base::sleepFor(10ms);
  *resumedOn = QThread::currentThreadId();
  co_return value;
}

TEST(QtMainExecutor, TasksAwaitBackgroundWorkAndSleepsOnTheLoop) {
  QtMainExecutor executor;
  Qt::HANDLE resumedOn = nullptr;
  auto handle = base::spawn(executor, readOffThread(&resumedOn));
  ASSERT_TRUE(runLoopUntil([&] { return handle.done(); }));
  EXPECT_EQ(handle.result(), "read");
  EXPECT_EQ(resumedOn, QThread::currentThreadId());
}

base::Task<void> awaitSlowJob(bool* finished) {
  auto work = [] { std::this_thread::sleep_for(150ms); };
  co_await base::background(std::move(work));
  *finished = true;
}

TEST(QtMainExecutor, DrainRunsWhatIsQueuedAndWaitsForJobsInFlightButDropsTimers) {
  QtMainExecutor executor;
  bool finished = false;
  bool queued = false;
  bool timer = false;
  auto handle = base::spawn(executor, awaitSlowJob(&finished));
  // Its 10 ms pass while the 150 ms job is still asleep, so the timer is due before drain() can
  // finish.
  executor.postAfter(10ms, [&] { timer = true; });
  // Starts the task (its job is then in flight) and the timer.
  ASSERT_TRUE(runLoopUntil([&] { return executor.outsideWorkInFlight() == 1; }));
  // The loop does not turn between this post and drain(), so only drain() can have run it.
  executor.post([&] { queued = true; });
  executor.drain();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(handle.done());
  // Once drained, a timer due later never runs, even with the loop going on.
  QTimer::singleShot(60ms, [] {});
  // The predicate never holds, so the loop runs for the full 80 ms and the false result is
  // expected.
  runLoopUntil([] { return false; }, 80ms);
  EXPECT_FALSE(timer);
}

}  // namespace
}  // namespace tessel::app
