/*
 * Drives a ManualExecutor from the test's own thread and checks the order in which it runs posted
 * work, timers and work that comes back from other threads. A test queues closures or spawns
 * Tasks, calls runUntilIdle() or advance(), and compares a log with the exact order expected.
 * Timers follow the executor's manual clock, so real time passes only where another thread is
 * involved. The last scenario joins sleeps, background jobs and a gate, and repeats to show that
 * thread timing does not change the order.
 */
#include "base/async/manual_executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/background.h"
#include "base/async/gate.h"
#include "base/async/sleep_for.h"
#include "base/async/spawn.h"

namespace tessel::base {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// The clock's reading in whole seconds.
std::string secondsOn(Clock& clock) {
  // The cast drops fractions, and readings such as "at 3" count from a fresh executor's clock,
  // which starts at zero.
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
}

TEST(ManualExecutorTest, PostedWorkRunsFirstInFirstOutAndNeverInline) {
  ManualExecutor executor;
  Log log;
  executor.post([&] {
    log.push_back("a");
    // Queued behind "b", which is posted before anything runs, so "c" comes last.
    executor.post([&] { log.push_back("c"); });
    log.push_back("a done");
  });
  executor.post([&] { log.push_back("b"); });
  EXPECT_TRUE(log.empty());
  executor.runUntilIdle();
  EXPECT_EQ(log, (Log{"a", "a done", "b", "c"}));
}

TEST(ManualExecutorTest, TimersRunWhenDueByDeadlineThenPostingOrder) {
  ManualExecutor executor;
  Log log;
  executor.postAfter(3s, [&] { log.push_back("3s"); });
  executor.postAfter(1s, [&] { log.push_back("1s first"); });
  executor.postAt(executor.clock().now() + 1s, [&] { log.push_back("1s second"); });
  // Already due when set, so it needs no advance(), yet it still runs after the posted work.
  executor.postAt(executor.clock().now() - 1s, [&] { log.push_back("past"); });
  executor.post([&] { log.push_back("posted"); });
  executor.runUntilIdle();
  EXPECT_EQ(log, (Log{"posted", "past"}));
  EXPECT_EQ(executor.pendingTimerCount(), 3u);
  // The two 1s timers share a deadline and run in the order they were set, whether by postAfter()
  // or postAt().
  executor.advance(3s);
  EXPECT_EQ(log, (Log{"posted", "past", "1s first", "1s second", "3s"}));
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

TEST(ManualExecutorTest, AdvanceStopsAtEachDeadlineSoTimersSeeTheirOwnTime) {
  ManualExecutor executor;
  Log log;
  executor.postAfter(3s, [&] {
    log.push_back("at " + secondsOn(executor.clock()));
    // Counted from the reading inside this callback: 3 + 2 = 5, so it runs within the same
    // advance(), ahead of the timer for 7.
    executor.postAfter(2s, [&] { log.push_back("at " + secondsOn(executor.clock())); });
  });
  executor.postAfter(7s, [&] { log.push_back("at " + secondsOn(executor.clock())); });
  executor.advance(10s);
  EXPECT_EQ(log, (Log{"at 3", "at 5", "at 7"}));
  EXPECT_EQ(secondsOn(executor.clock()), "10");
  EXPECT_THROW(executor.advance(-1s), std::invalid_argument);
}

TEST(ManualExecutorTest, RunUntilIdleWaitsForOutsideWorkToPostBack) {
  ManualExecutor executor;
  Log log;
  // Counted before the thread starts; otherwise runUntilIdle() could find nothing to do and return
  // before the post.
  executor.outsideWorkStarted();
  std::thread worker([&] {
    std::this_thread::sleep_for(30ms);
    // Posted before the count drops, so there is no moment when the executor looks idle with this
    // work still to come.
    executor.post([&] { log.push_back("posted back"); });
    executor.outsideWorkFinished();
  });
  executor.runUntilIdle();
  worker.join();
  EXPECT_EQ(log, Log{"posted back"});
}

TEST(ManualExecutorTest, OutsideWorkThatNeverEndsFailsLoudly) {
  ManualExecutor executor;
  executor.setOutsideWorkTimeout(50ms);
  EXPECT_EQ(executor.outsideWorkTimeout(), 50ms);
  executor.outsideWorkStarted();
  EXPECT_EQ(executor.runReady(), 0u);  // never waits
  EXPECT_THROW(executor.runUntilIdle(), std::runtime_error);
  executor.outsideWorkFinished();
  EXPECT_NO_THROW(executor.runUntilIdle());
}

TEST(ManualExecutorTest, AnExceptionEscapingWorkLeavesRunUntilIdleAndTheRestStaysQueued) {
  ManualExecutor executor;
  Log log;
  executor.post([] { throw std::runtime_error("work failed"); });
  executor.post([&] { log.push_back("next"); });
  EXPECT_THROW(executor.runUntilIdle(), std::runtime_error);
  EXPECT_TRUE(log.empty());
  // The job that threw has left the queue, so this call goes on with "next" instead of failing
  // again.
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"next"});
}

Task<void> waitForever(Gate<>* gate) { co_await gate->wait(); }

TEST(ManualExecutorTest, RunTaskRefusesATaskStillWaitingWhenIdle) {
  ManualExecutor executor;
  Gate<> gate;
  // Nothing opens the gate, so the executor runs out of work with the Task unfinished and
  // runTask() has no result to return.
  EXPECT_THROW(runTask(executor, waitForever(&gate)), std::logic_error);
}

// Three Tasks meeting over sleeps, background work and a gate.
Task<void> sleeperThenWaiter(std::string name, std::chrono::nanoseconds sleep, bool useBackground,
                             Gate<>* gate, Log* log) {
  log->push_back(name + " start");
  // The empty token can never be stopped; with the argument left out, the sleep would follow the
  // Task's own token.
  co_await sleepFor(sleep, {});
  log->push_back(name + " slept");
  if (useBackground) {
    auto work = [] { return 1; };
    int value = co_await background(work);
    log->push_back(name + " back " + std::to_string(value));
  }
  co_await gate->wait();
  log->push_back(name + " through");
}

Task<void> backgroundThenOpener(Gate<>* gate, Log* log) {
  log->push_back("B start");
  auto work = [] { return std::string("2"); };
  std::string value = co_await background(work);
  log->push_back("B back " + value);
  co_await sleepFor(3s, {});
  log->push_back("B slept");
  gate->open();
  log->push_back("B opened");
}

Log runScenario() {
  ManualExecutor executor;
  Gate<> gate;
  Log log;
  // The handles come after the gate and log that their coroutines point to, and so are destroyed
  // first.
  SpawnHandle<void> a = spawn(executor, sleeperThenWaiter("A", 2s, true, &gate, &log));
  SpawnHandle<void> b = spawn(executor, backgroundThenOpener(&gate, &log));
  SpawnHandle<void> c = spawn(executor, sleeperThenWaiter("C", 2s, false, &gate, &log));
  executor.advance(5s);
  EXPECT_TRUE(a.done() && b.done() && c.done());
  return log;
}

TEST(ManualExecutorTest, InterleavesTheSameWayOnEveryRun) {
  // At 0 s B's background result arrives before the clock moves. At 2 s A wakes, and its result is
  // back before C's timer, due at the same time, runs. B sleeps from 0 to 3 s and opens the gate;
  // A and C then pass in the order they began to wait, after "B opened", because open() does not
  // resume them inline.
  const Log expected = {"A start", "B start",  "C start",   "B back 2",  "A slept",  "A back 1",
                        "C slept", "B slept",  "B opened",  "A through", "C through"};
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(runScenario(), expected);
  }
}

}  // namespace
}  // namespace tessel::base
