/*
 * Checks the life of a spawned Task as seen through its SpawnHandle: the queued start, the result
 * or exception, cancellation, and being dropped midway. Tests spawn onto a ManualExecutor, run it,
 * then look at the handle, a log or a count of live frames. The handle owns the coroutine, so
 * resetting the optional around it destroys a Task wherever it is suspended, and wake-ups still on
 * their way must then find nothing to resume. Handles are declared after the gates and logs their
 * coroutines point to, so that they go first.
 */
#include "base/async/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/background.h"
#include "base/async/gate.h"
#include "base/async/manual_executor.h"
#include "base/async/sleep_for.h"
#include "base/async/tests/live_counter.h"
#include "base/cancellation.h"

namespace tessel::base {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

Task<void> logLine(Log* log, std::string line) {
  log->push_back(std::move(line));
  co_return;
}

Task<void> spawnChild(Log* log, std::shared_ptr<std::optional<SpawnHandle<void>>> child) {
  Executor& executor = co_await currentExecutor();
  // The handle is kept outside this coroutine: one held in a local would be destroyed when the
  // parent ends, dropping the child before its turn.
  child->emplace(spawn(executor, logLine(log, "child")));
  log->push_back("parent after spawn");
  co_return;
}

TEST(SpawnTest, NeverStartsInline) {
  ManualExecutor executor;
  Log log;
  SpawnHandle<void> handle = spawn(executor, logLine(&log, "ran"));
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(handle.done());
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"ran"});
  EXPECT_TRUE(handle.done());

  // Spawned from inside a running Task, the child still waits its turn.
  log.clear();
  auto child = std::make_shared<std::optional<SpawnHandle<void>>>();
  SpawnHandle<void> parent = spawn(executor, spawnChild(&log, child));
  executor.runUntilIdle();
  EXPECT_EQ(log, (Log{"parent after spawn", "child"}));
  EXPECT_TRUE((*child)->done());
}

Task<int> answerAfterGate(Gate<int>* gate) {
  int value = co_await gate->wait();
  co_return value * 2;
}

Task<int> failWith(std::string message) {
  throw std::runtime_error(message);
  // Never reached, but it makes this function a coroutine. Without it the exception would leave
  // the call to failWith() itself, before spawn() had a Task.
  co_return 0;
}

TEST(SpawnTest, HandleGivesTheResultOrTheExceptionOnceDone) {
  ManualExecutor executor;
  Gate<int> gate;
  SpawnHandle<int> value = spawn(executor, answerAfterGate(&gate));
  executor.runUntilIdle();
  EXPECT_FALSE(value.done());
  EXPECT_THROW(value.result(), std::logic_error);
  // Opening only posts the wake-up, so the Task needs another run to finish, with 21 * 2 = 42.
  gate.open(21);
  executor.runUntilIdle();
  ASSERT_TRUE(value.done());
  EXPECT_EQ(value.result(), 42);

  SpawnHandle<int> failure = spawn(executor, failWith("broken"));
  executor.runUntilIdle();
  ASSERT_TRUE(failure.done());
  try {
    failure.result();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "broken");
  }
}

TEST(SpawnTest, AFailureNobodyReadIsHandedToTheExecutor) {
  ManualExecutor executor;
  std::optional<SpawnHandle<int>> handle = spawn(executor, failWith("unread"));
  executor.runUntilIdle();
  // The run above did not throw, because the handle could still have been asked. Destroying it
  // with the exception unread passes that exception to the executor, whose next run throws it.
  handle.reset();
  try {
    executor.runUntilIdle();
    FAIL() << "the failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unread");
  }

  // Once read, it is the reader's.
  handle = spawn(executor, failWith("read"));
  executor.runUntilIdle();
  EXPECT_THROW(handle->result(), std::runtime_error);
  handle.reset();
  EXPECT_NO_THROW(executor.runUntilIdle());
}

Task<void> sleepUntilCancelled(Log* log) {
  try {
    co_await sleepFor(1h);
  } catch (const CancellationError&) {
    log->push_back("cancelled");
    // Rethrown so that the Task ends with CancellationError; swallowing it would make this an
    // ordinary finish and leave the unread-failure rule untested.
    throw;
  }
}

TEST(SpawnTest, CancelStopsTheTasksTokenAndACancelledEndIsNotAFailureToReport) {
  ManualExecutor executor;
  Log log;
  std::optional<SpawnHandle<void>> handle = spawn(executor, sleepUntilCancelled(&log));
  executor.runUntilIdle();
  EXPECT_FALSE(handle->stopToken().stop_requested());
  handle->cancel();
  EXPECT_TRUE(handle->stopToken().stop_requested());
  executor.runUntilIdle();
  EXPECT_EQ(log, Log{"cancelled"});
  ASSERT_TRUE(handle->done());
  // Dropped unread like the runtime_error case above, but a CancellationError is not passed on to
  // the executor.
  handle.reset();
  EXPECT_NO_THROW(executor.runUntilIdle());
}

// What a case needs to suspend and be released.
struct Holds {
  int live = 0;
  Gate<int> gate;
  std::promise<void> releaseJob;
  // Has to stay below releaseJob: members are initialised in declaration order, and this one takes
  // its future from that promise.
  std::shared_future<void> jobReleased = releaseJob.get_future().share();
  // Set by each coroutine just after its co_await, so it stays false if the frame is dropped while
  // suspended.
  bool resumed = false;
};

Task<int> waitOnGate(Holds* holds) {
  LiveCounter counter(&holds->live);
  int value = co_await holds->gate.wait();
  holds->resumed = true;
  co_return value;
}

Task<int> waitOnChildOnGate(Holds* holds) {
  LiveCounter counter(&holds->live);
  // Parent and child each hold a LiveCounter, so two frames are live while the child waits on the
  // gate.
  int value = co_await waitOnGate(holds);
  holds->resumed = true;
  co_return value;
}

Task<int> sleepLong(Holds* holds) {
  LiveCounter counter(&holds->live);
  co_await sleepFor(10s);
  holds->resumed = true;
  co_return 0;
}

Task<int> waitOnBackground(Holds* holds) {
  LiveCounter counter(&holds->live);
  // The job may still be waiting after this frame is destroyed, so it captures its own copy of the
  // shared_future; a reference to this local would dangle.
  std::shared_future<void> released = holds->jobReleased;
  auto waitForRelease = [released] {
    released.wait();
    return 5;
  };
  int value = co_await background(waitForRelease);
  holds->resumed = true;
  co_return value;
}

struct DropCase {
  std::string name;
  std::function<Task<int>(Holds*)> start;
  // How many LiveCounters must exist once the Task has suspended.
  int liveFrames;
  // Run before the handle is dropped, to put a wake-up on its way.
  std::function<void(Holds&, ManualExecutor&)> beforeDrop;
  // Run after the drop: whatever would have woken the Task.
  std::function<void(Holds&, ManualExecutor&)> afterDrop;
};

TEST(SpawnTest, DroppingTheHandleOfASuspendedTaskFreesItsFramesAndItsWakeUps) {
  const auto nothing = [](Holds&, ManualExecutor&) {};
  const std::vector<DropCase> cases = {
      {"on a gate", waitOnGate, 1, nothing,
       [](Holds& h, ManualExecutor& e) {
         h.gate.open(1);
         e.runUntilIdle();
       }},
      {"in a child on a gate", waitOnChildOnGate, 2, nothing,
       [](Holds& h, ManualExecutor& e) {
         h.gate.open(1);
         e.runUntilIdle();
       }},
      {"with the gate's wake-up already posted", waitOnGate, 1,
       [](Holds& h, ManualExecutor&) { h.gate.open(1); },
       [](Holds&, ManualExecutor& e) { e.runUntilIdle(); }},
      {"asleep", sleepLong, 1, nothing,
       [](Holds&, ManualExecutor& e) {
         // Goes well past the 10s deadline, so a timer left behind by the dropped sleep would run
         // here.
         e.advance(20s);
         EXPECT_EQ(e.pendingTimerCount(), 0u);
       }},
      {"in background work", waitOnBackground, 1, nothing,
       [](Holds& h, ManualExecutor& e) {
         // Lets the job end only now, so its result comes back for a Task that is already gone.
         h.releaseJob.set_value();
         e.runUntilIdle();
       }},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManualExecutor executor;
    Holds holds;
    std::optional<SpawnHandle<int>> handle = spawn(executor, c.start(&holds));
    // runReady() never waits. The background case's job cannot end until afterDrop releases it, so
    // a call that waited for outside work would be stuck here.
    executor.runReady();
    EXPECT_EQ(holds.live, c.liveFrames);
    c.beforeDrop(holds, executor);
    handle.reset();
    // The frames, nested child included, are gone as soon as reset() returns, without another run
    // of the executor.
    EXPECT_EQ(holds.live, 0);
    c.afterDrop(holds, executor);
    EXPECT_FALSE(holds.resumed);
  }
}

TEST(SpawnTest, DroppedBeforeItsStartNothingRuns) {
  ManualExecutor executor;
  Log log;
  std::optional<SpawnHandle<void>> handle = spawn(executor, logLine(&log, "ran"));
  // spawn() has already queued the start, which must now find no coroutine to begin.
  handle.reset();
  executor.runUntilIdle();
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace tessel::base
