/*
 * Checks when a sleeping Task resumes and whether it woke or was cancelled. Most tests spawn
 * sleepAndLog(), which turns either ending into one log line carrying the clock's reading, then
 * move a manual clock or request a stop and run the executor until idle. The first run after
 * spawn() matters: the Task is only queued until then, so its sleep has not begun and its deadline
 * is not yet fixed.
 */
#include "base/async/sleep_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"
#include "base/cancellation.h"

namespace tessel::base {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Logs how the sleep ended and the clock's reading then, in seconds.
Task<void> sleepAndLog(std::chrono::nanoseconds duration, std::stop_token stop, Log* log) {
  Executor& executor = co_await currentExecutor();
  // Both endings reach the push_back below, so a sleep resumed twice would show up as something
  // other than a single line.
  std::string outcome = "woke";
  try {
    co_await sleepFor(duration, stop);
  } catch (const CancellationError&) {
    outcome = "cancelled";
  }
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(
      executor.clock().now().time_since_epoch());
  log->push_back(outcome + " at " + std::to_string(at.count()));
}

TEST(SleepForTest, EndsOnlyWhenTheClockReachesTheDeadline) {
  ManualExecutor executor;
  Log log;
  SpawnHandle<void> handle = spawn(executor, sleepAndLog(10s, {}, &log));
  executor.runUntilIdle();
  // One nanosecond short of the deadline, the Task must still be asleep; the advance(1ns) below
  // makes up the full 10s.
  executor.advance(10s - 1ns);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(handle.done());
  executor.advance(1ns);
  EXPECT_EQ(log, Log{"woke at 10"});
  EXPECT_TRUE(handle.done());
}

TEST(SleepForTest, FollowsTheClockEvenWhenItIsMovedBehindTheExecutorsBack) {
  ManualClock clock;
  ManualExecutor executor(clock);
  Log log;
  SpawnHandle<void> handle = spawn(executor, sleepAndLog(3s, {}, &log));
  executor.runUntilIdle();
  // Moves the clock without running any timer. The one due at 3 is found late, by the next
  // runUntilIdle(), when the clock already reads 5.
  clock.advance(5s);
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"woke at 5"});
}

TEST(SleepForTest, AStopEndsItAtOnceWithCancellationError) {
  ManualExecutor executor;
  Log log;
  std::stop_source stop;
  SpawnHandle<void> handle = spawn(executor, sleepAndLog(1h, stop.get_token(), &log));
  executor.runUntilIdle();
  stop.request_stop();
  EXPECT_TRUE(log.empty());  // resumed by a post, never inside request_stop()
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"cancelled at 0"});
}

TEST(SleepForTest, AStopFromAnotherThreadEndsItToo) {
  ManualExecutor executor;
  Log log;
  std::stop_source stop;
  SpawnHandle<void> handle = spawn(executor, sleepAndLog(1h, stop.get_token(), &log));
  executor.runUntilIdle();
  // Joined at once, so the stop has been requested before the executor runs again.
  std::thread([&stop] { stop.request_stop(); }).join();
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"cancelled at 0"});
}

TEST(SleepForTest, AnAlreadyStoppedTokenThrowsWithoutSettingATimer) {
  ManualExecutor executor;
  Log log;
  std::stop_source stop;
  stop.request_stop();
  SpawnHandle<void> handle = spawn(executor, sleepAndLog(1h, stop.get_token(), &log));
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"cancelled at 0"});
  // With an hour-long sleep, a timer set in spite of the stop would still be pending here.
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(SleepForTest, ResumesExactlyOnceWhenTimerAndStopBothCome) {
  ManualExecutor executor;
  Log log;
  std::stop_source stop;
  SpawnHandle<void> both = spawn(executor, sleepAndLog(2s, stop.get_token(), &log));
  executor.runUntilIdle();
  // Timer due and stop posted before the executor gets to either: the first one wins.
  executor.clock().advance(2s);
  // The clock moved without the executor running, so the due timer has not fired. The stop posts
  // its wake-up, and posted work runs ahead of due timers, hence "cancelled at 2".
  stop.request_stop();
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"cancelled at 2"});

  // Woken by the timer, a later stop finds nothing to resume.
  log.clear();
  std::stop_source later;
  // The clock still reads 2 from the first half, so this sleep ends at 2 + 1 = 3.
  SpawnHandle<void> timerFirst = spawn(executor, sleepAndLog(1s, later.get_token(), &log));
  executor.runUntilIdle();
  executor.advance(1s);
  later.request_stop();
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"woke at 3"});
}

TEST(SleepForTest, ZeroOrNegativeDurationEndsWithoutTheClockMoving) {
  ManualExecutor executor;
  Log log;
  SpawnHandle<void> zero = spawn(executor, sleepAndLog(0s, {}, &log));
  SpawnHandle<void> negative = spawn(executor, sleepAndLog(-1s, {}, &log));
  executor.runUntilIdle();
  // Both count as ordinary wake-ups, not cancellations, and a deadline of -1 s is simply already
  // past.
  EXPECT_EQ(log, (Log{"woke at 0", "woke at 0"}));
}

Task<void> sleepOnOwnToken(Log* log) {
  try {
    // No token is passed, so the sleep uses that of the Task awaiting it, which handle.cancel()
    // stops.
    co_await sleepFor(1h);
    log->push_back("woke");
  } catch (const CancellationError&) {
    log->push_back("cancelled");
  }
}

TEST(SleepForTest, WithoutATokenTheSpawnsCancelStopsIt) {
  ManualExecutor executor;
  Log log;
  SpawnHandle<void> handle = spawn(executor, sleepOnOwnToken(&log));
  executor.runUntilIdle();
  handle.cancel();
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"cancelled"});
}

}  // namespace
}  // namespace tessel::base
