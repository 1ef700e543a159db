/*
 * Checks what passes between a Task and the one awaiting it: values, exceptions, the executor and
 * the stop token. Small coroutines are awaited by larger ones, and runTask() drives the outermost
 * on a ManualExecutor, returning its value or rethrowing its exception. Calling a Task function
 * only creates the coroutine; the body starts when the Task is awaited or run. A Task kept in a
 * variable is awaited through std::move, which hands its coroutine over.
 */
#include "base/async/task.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"

namespace tessel::base {
namespace {

Task<int> answer() { co_return 42; }

Task<std::string> greeting(std::string name) { co_return "hello " + name; }

Task<std::unique_ptr<int>> boxed(int value) { co_return std::make_unique<int>(value); }

Task<void> nothing() { co_return; }

Task<std::string> combine() {
  int number = co_await answer();
  std::string text = co_await greeting("there");
  // A unique_ptr cannot be copied, so this compiles only if the result is moved out of the child.
  std::unique_ptr<int> box = co_await boxed(7);
  co_await nothing();
  // 42 + 7 gives the 49 the test expects, and the void Task adds nothing.
  co_return text + ":" + std::to_string(number + *box);
}

TEST(TaskTest, ValuesCrossCoAwait) {
  ManualExecutor executor;
  EXPECT_EQ(runTask(executor, combine()), "hello there:49");
  std::unique_ptr<int> box = runTask(executor, boxed(3));
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, 3);
}

Task<int> failing(std::exception_ptr error) {
  std::rethrow_exception(error);
  // Unreachable, but a coroutine needs a co_ keyword in its body; without one the error would be
  // thrown by the plain call and never cross a co_await.
  co_return 0;
}

Task<void> failingVoid(std::exception_ptr error) {
  std::rethrow_exception(error);
  co_return;
}

// Passes the child's failure on untouched.
Task<int> relay(std::exception_ptr error) {
  int value = co_await failing(error);
  co_return value + 1;
}

Task<std::string> recover(std::exception_ptr error) {
  std::string outcome = "not thrown";
  try {
    // The exception surfaces at the co_await, so an ordinary try block in the parent can handle it
    // and the parent still completes normally.
    co_await failingVoid(error);
  } catch (const std::runtime_error& e) {
    outcome = std::string("caught ") + e.what();
  }
  co_return outcome;
}

TEST(TaskTest, TheSameExceptionObjectCrossesEveryCoAwait) {
  ManualExecutor executor;
  const std::exception_ptr error = std::make_exception_ptr(std::runtime_error("boom"));
  try {
    runTask(executor, relay(error));
    FAIL() << "no exception";
  } catch (const std::runtime_error&) {
    // Comparing exception_ptrs compares the objects they refer to, so a copy with the same text,
    // made on the way through relay() or runTask(), would fail here.
    EXPECT_EQ(std::current_exception(), error);
  }
  EXPECT_EQ(runTask(executor, recover(error)), "caught boom");
}

TEST(TaskTest, NonStandardExceptionsCrossToo) {
  ManualExecutor executor;
  // An int has no std::exception base, so code that caught only that type would miss it.
  EXPECT_THROW(runTask(executor, relay(std::make_exception_ptr(17))), int);
}

Task<void> markRan(bool* ran) {
  *ran = true;
  co_return;
}

Task<void> holdThenAwait(bool* ran, std::vector<std::string>* log) {
  // Creates the child without starting it, which is why the next line logs "not yet".
  Task<void> child = markRan(ran);
  log->push_back(*ran ? "ran" : "not yet");
  co_await std::move(child);
  log->push_back(*ran ? "ran" : "not yet");
}

TEST(TaskTest, NothingRunsBeforeItIsAwaited) {
  bool ran = false;
  {
    Task<void> task = markRan(&ran);
    EXPECT_FALSE(ran);
  }
  // Dropped without being awaited: the body never ran.
  EXPECT_FALSE(ran);

  ManualExecutor executor;
  std::vector<std::string> log;
  runTask(executor, holdThenAwait(&ran, &log));
  EXPECT_EQ(log, (std::vector<std::string>{"not yet", "ran"}));
}

Task<int> one() { co_return 1; }

// Awaits one new child per turn from a single parent frame, so the depth of the stack must not
// depend on count.
Task<long> sumOfOnes(long count) {
  long total = 0;
  for (long i = 0; i < count; ++i) {
    int value = co_await one();
    total += value;
  }
  co_return total;
}

TEST(TaskTest, ChildrenThatFinishAtOnceDoNotGrowTheStack) {
  // Each finished child transfers straight back to its parent; resuming the parent from inside
  // the child instead would nest a million frames deep and overflow the stack.
  ManualExecutor executor;
  EXPECT_EQ(runTask(executor, sumOfOnes(1'000'000)), 1'000'000);
}

Task<void> awaitEmpty() {
  Task<int> empty;
  // A default-constructed Task has no coroutine to resume, so the co_await itself throws
  // std::logic_error and value is never set.
  int value = co_await std::move(empty);
  (void)value;
}

Task<int> awaitMovedTask() {
  Task<int> first = answer();
  // The coroutine has a single owner: first is left empty, and only second may be awaited.
  Task<int> second = std::move(first);
  int value = co_await std::move(second);
  co_return value;
}

TEST(TaskTest, MovingHandsOverTheCoroutineAndEmptyTasksRefuseToBeAwaited) {
  ManualExecutor executor;
  EXPECT_EQ(runTask(executor, awaitMovedTask()), 42);
  EXPECT_THROW(runTask(executor, awaitEmpty()), std::logic_error);
}

struct Context {
  Executor* executor = nullptr;
  bool stopRequested = false;
};

Task<Context> contextSeen() {
  Executor& executor = co_await currentExecutor();
  std::stop_token stop = co_await currentStopToken();
  // The address is kept so that the test can check for the very same executor.
  co_return Context{&executor, stop.stop_requested()};
}

Task<std::vector<Context>> contextSeenByParentAndChild() {
  Executor& executor = co_await currentExecutor();
  std::stop_token stop = co_await currentStopToken();
  Context child = co_await contextSeen();
  co_return std::vector<Context>{Context{&executor, stop.stop_requested()}, child};
}

TEST(TaskTest, AnAwaitedTaskRunsOnItsParentsExecutorWithItsStopToken) {
  ManualExecutor executor;
  SpawnHandle<std::vector<Context>> handle = spawn(executor, contextSeenByParentAndChild());
  // Cancelling before the first run does not drop the Task. It still starts, and both parent and
  // child must see a stop already requested; a token not passed down would read false in the
  // child.
  handle.cancel();
  executor.runUntilIdle();
  ASSERT_TRUE(handle.done());
  for (const Context& context : handle.result()) {
    EXPECT_EQ(context.executor, &executor);
    EXPECT_TRUE(context.stopRequested);
  }
}

}  // namespace
}  // namespace tessel::base
