/*
 * Tests ManualClock, whose time moves only through advance, and SteadyClock, which sleeps in real
 * time. On both, sleepFor returns true when the duration has passed and false when the stop token
 * ended it. The threaded ManualClock tests keep one order: start the sleepers, wait until
 * waitForSleepers has counted them, advance or stop, then join. Without that wait, the advance
 * could come before the sleep began, leaving the sleeper blocked and the join hanging.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "base/cancellation.h"

namespace tessel::base {
namespace {

using namespace std::chrono_literals;

TEST(CancellationErrorTest, SaysCancelled) {
  EXPECT_STREQ(CancellationError().what(), "cancelled");
}

TEST(ManualClockTest, StartsWhereToldAndMovesOnlyByAdvance) {
  const SteadyTime start = SteadyTime{} + 1h;
  ManualClock clock(start);
  EXPECT_EQ(clock.now(), start);
  clock.advance(250ms);
  EXPECT_EQ(clock.now(), start + 250ms);
  // A refused advance must leave the time as it was, which the next line checks.
  EXPECT_THROW(clock.advance(-1ns), std::invalid_argument);
  EXPECT_EQ(clock.now(), start + 250ms);
}

TEST(ManualClockTest, SleepOfNothingReturnsAtOnce) {
  ManualClock clock;
  // Nothing advances this clock, so a sleep that blocked would hang the test.
  EXPECT_TRUE(clock.sleepFor(0ns, {}));
  EXPECT_TRUE(clock.sleepFor(-5s, {}));
}

TEST(ManualClockTest, SleeperWakesOnlyWhenTimeReachesItsDeadline) {
  ManualClock clock;
  // Atomic because it is read while the sleeper may still be running; reached is read only after
  // the join.
  std::atomic<bool> finished = false;
  bool reached = false;
  std::jthread sleeper([&] {
    reached = clock.sleepFor(10s, {});
    finished = true;
  });
  ASSERT_TRUE(clock.waitForSleepers(1));
  // One nanosecond short of the deadline, to catch a sleep that ends early.
  clock.advance(10s - 1ns);
  // Still asleep: the count stays and nothing finished even after it had time to wake.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(finished);
  EXPECT_EQ(clock.sleeperCount(), 1u);
  clock.advance(1ns);
  sleeper.join();
  EXPECT_TRUE(reached);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualClockTest, AdvanceWakesOnlySleepersWhoseTimeHasCome) {
  ManualClock clock;
  std::atomic<bool> shortDone = false;
  std::atomic<bool> longDone = false;
  std::jthread shortSleeper([&] { shortDone = clock.sleepFor(1s, {}); });
  std::jthread longSleeper([&] { longDone = clock.sleepFor(5s, {}); });
  ASSERT_TRUE(clock.waitForSleepers(2));
  // At 2s the 1s sleep is over and the 5s one is not; the later advance of 3s lands exactly on 5s.
  clock.advance(2s);
  shortSleeper.join();
  EXPECT_TRUE(shortDone);
  EXPECT_FALSE(longDone);
  EXPECT_EQ(clock.sleeperCount(), 1u);
  clock.advance(3s);
  longSleeper.join();
  EXPECT_TRUE(longDone);
}

TEST(ManualClockTest, StopEndsSleepEarlyWithFalse) {
  ManualClock clock;
  std::stop_source stop;
  // Starts at -1 so that a sleeper that stored nothing is not mistaken for one that got false.
  std::atomic<int> outcome = -1;
  std::jthread sleeper([&] { outcome = clock.sleepFor(1h, stop.get_token()) ? 1 : 0; });
  ASSERT_TRUE(clock.waitForSleepers(1));
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(clock.now(), SteadyTime{});
}

TEST(ManualClockTest, AlreadyStoppedTokenReturnsFalseWithoutBlocking) {
  ManualClock clock;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualClockTest, WaitForSleepersTimesOutWhenNobodySleeps) {
  ManualClock clock;
  EXPECT_FALSE(clock.waitForSleepers(1, 10ms));
}

TEST(SteadyClockTest, SleepsAtLeastTheDuration) {
  SteadyClock clock;
  const SteadyTime before = clock.now();
  EXPECT_TRUE(clock.sleepFor(30ms, {}));
  EXPECT_GE(clock.now() - before, 30ms);
}

TEST(SteadyClockTest, StopFromAnotherThreadEndsALongSleepPromptly) {
  SteadyClock clock;
  std::stop_source stop;
  const SteadyTime before = clock.now();
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
  // The bound is loose for slow machines, yet far below the hour an ignored stop would take.
  EXPECT_LT(clock.now() - before, 10s);
}

TEST(SteadyClockTest, AlreadyStoppedTokenReturnsFalseAtOnce) {
  SteadyClock clock;
  std::stop_source stop;
  stop.request_stop();
  const SteadyTime before = clock.now();
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
  EXPECT_LT(clock.now() - before, 1s);
}

}  // namespace
}  // namespace tessel::base
