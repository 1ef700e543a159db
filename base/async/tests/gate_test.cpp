/*
 * Checks how a Gate releases the Tasks waiting on it, with a value, an error or nothing. The tests
 * spawn waiters, run the executor until they are suspended at the gate, open or fail it, and run
 * the executor again to let them finish. A shared log records the order of events, which is
 * repeatable because the executor runs its items in a fixed order. The spawn handles stay in named
 * variables, since dropping one would destroy its waiter.
 */
#include "base/async/gate.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"

namespace tessel::base {
namespace {

using Log = std::vector<std::string>;

// Logs either outcome, so one vector shows both who was resumed and in what order. Only
// std::runtime_error is caught; another exception would end the Task as a failure.
Task<void> waitAndLog(Gate<std::string>* gate, std::string name, Log* log) {
  try {
    std::string value = co_await gate->wait();
    log->push_back(name + " got " + value);
  } catch (const std::runtime_error& e) {
    log->push_back(name + " failed " + e.what());
  }
}

Task<void> openAndGoOn(Gate<std::string>* gate, Log* log) {
  gate->open("go");
  log->push_back("opener goes on");
  co_return;
}

TEST(GateTest, OpenResumesEveryWaiterWithTheValueByPosting) {
  ManualExecutor executor;
  Gate<std::string> gate;
  Log log;
  SpawnHandle<void> first = spawn(executor, waitAndLog(&gate, "first", &log));
  SpawnHandle<void> second = spawn(executor, waitAndLog(&gate, "second", &log));
  // Starts both waiters and leaves them suspended, so the gate has two to release when the opener
  // runs.
  executor.runUntilIdle();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(gate.isOpen());

  SpawnHandle<void> opener = spawn(executor, openAndGoOn(&gate, &log));
  executor.runUntilIdle();
  EXPECT_TRUE(gate.isOpen());
  // The opener's line comes first because open() only posts the resumptions; resuming inline would
  // have put the waiters' lines ahead of it.
  EXPECT_EQ(log, (Log{"opener goes on", "first got go", "second got go"}));
}

TEST(GateTest, FailRethrowsTheErrorInEveryWaiter) {
  ManualExecutor executor;
  Gate<std::string> gate;
  Log log;
  SpawnHandle<void> first = spawn(executor, waitAndLog(&gate, "first", &log));
  SpawnHandle<void> second = spawn(executor, waitAndLog(&gate, "second", &log));
  executor.runUntilIdle();
  gate.fail(std::make_exception_ptr(std::runtime_error("refused")));
  // fail() is called outside the executor's run, so nothing may be logged until the next
  // runUntilIdle().
  EXPECT_TRUE(log.empty());
  executor.runUntilIdle();
  EXPECT_EQ(log, (Log{"first failed refused", "second failed refused"}));
}

TEST(GateTest, WaitingOnAnOpenGateGoesStraightOn) {
  ManualExecutor executor;
  Gate<std::string> gate;
  gate.open("early");
  Log log;
  SpawnHandle<void> late = spawn(executor, waitAndLog(&gate, "late", &log));
  // runReady() is used for its count: a gate that posted a resumption even when already open would
  // give 2.
  EXPECT_EQ(executor.runReady(), 1u);  // the start, and no resumption after it
  EXPECT_EQ(log, Log{"late got early"});
}

TEST(GateTest, OpensOnlyOnce) {
  Gate<std::string> gate;
  gate.open("one");
  EXPECT_THROW(gate.open("two"), std::logic_error);
  EXPECT_THROW(gate.fail(std::make_exception_ptr(std::runtime_error("x"))), std::logic_error);
  Gate<std::string> unopened;
  // A null error is refused and leaves the gate closed, as the next check shows.
  EXPECT_THROW(unopened.fail(nullptr), std::invalid_argument);
  EXPECT_FALSE(unopened.isOpen());
}

TEST(GateTest, OpensFromAnotherThreadAndOutlivesItsOwnerForPendingWaiters) {
  ManualExecutor executor;
  auto gate = std::make_unique<Gate<std::string>>();
  Log log;
  SpawnHandle<void> waiter = spawn(executor, waitAndLog(gate.get(), "waiter", &log));
  executor.runUntilIdle();
  // join() makes sure open() has returned before the gate is destroyed. The waiter's resumption is
  // then still queued, so the value it reads has to outlive the Gate object.
  std::thread([&gate] { gate->open("from a thread"); }).join();
  gate.reset();
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"waiter got from a thread"});
}

Task<void> waitOnVoid(Gate<>* gate, bool* passed) {
  co_await gate->wait();
  *passed = true;
}

TEST(GateTest, VoidGate) {
  ManualExecutor executor;
  Gate<> gate;
  bool passed = false;
  SpawnHandle<void> waiter = spawn(executor, waitOnVoid(&gate, &passed));
  executor.runUntilIdle();
  // Still false after a full run, which shows that the waiter is held at the gate and does not
  // pass through it.
  EXPECT_FALSE(passed);
  gate.open();
  executor.runUntilIdle();
  EXPECT_TRUE(passed);
}

}  // namespace
}  // namespace tessel::base
