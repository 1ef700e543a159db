/*
 * Checks background() from inside Tasks: which thread the work runs on, how its value or exception
 * comes back, and that it stays lazy. Each test drives a small coroutine through runTask(), which
 * runs the executor on the test's own thread and waits for the pool's job to report back. The
 * coroutines take pointers to the test's locals, which stay alive because runTask() returns only
 * after the Task has ended or thrown.
 */
#include "base/async/background.h"

#include <gtest/gtest.h>

#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"

namespace tessel::base {
namespace {

struct Threads {
  std::thread::id before;
  std::thread::id inside;
  std::thread::id after;
};

Task<Threads> recordThreads() {
  Threads threads;
  threads.before = std::this_thread::get_id();
  auto whichThread = [] { return std::this_thread::get_id(); };
  std::thread::id inside = co_await background(whichThread);
  threads.inside = inside;
  threads.after = std::this_thread::get_id();
  co_return threads;
}

// runTask() runs the Task on this thread, so the ids taken before and after the co_await must
// equal the test's own, and only the one taken inside the work may differ.
TEST(BackgroundTest, LeavesTheExecutorsThreadAndResumesOnIt) {
  ManualExecutor executor;
  const Threads threads = runTask(executor, recordThreads());
  EXPECT_EQ(threads.before, std::this_thread::get_id());
  EXPECT_NE(threads.inside, std::this_thread::get_id());
  EXPECT_EQ(threads.after, std::this_thread::get_id());
}

// The unique_ptr capture makes the closure move-only, so this compiles only if background() never
// copies the callable or its result. The input 20 comes back as 21.
Task<std::unique_ptr<int>> moveOnlyRoundTrip() {
  auto increment = [input = std::make_unique<int>(20)] { return std::make_unique<int>(*input + 1); };
  std::unique_ptr<int> output = co_await background(std::move(increment));
  co_return output;
}

Task<bool> voidWork(bool* touched) {
  auto touch = [touched] { *touched = true; };
  co_await background(touch);
  // Read after the co_await, so true shows that the work had finished before the Task resumed.
  co_return *touched;
}

TEST(BackgroundTest, BringsBackTheValue) {
  ManualExecutor executor;
  std::unique_ptr<int> output = runTask(executor, moveOnlyRoundTrip());
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, 21);
  bool touched = false;
  EXPECT_TRUE(runTask(executor, voidWork(&touched)));
}

Task<std::exception_ptr> catchBackgroundFailure(std::exception_ptr thrown) {
  std::exception_ptr caught;
  try {
    auto fail = [thrown] { std::rethrow_exception(thrown); };
    co_await background(fail);
  } catch (const std::runtime_error&) {
    caught = std::current_exception();
  }
  co_return caught;
}

// Comparing exception_ptr values compares the exception objects they refer to, so a new exception
// with the same text would fail here.
TEST(BackgroundTest, RethrowsTheSameExceptionObject) {
  ManualExecutor executor;
  const std::exception_ptr thrown = std::make_exception_ptr(std::runtime_error("service failed"));
  EXPECT_EQ(runTask(executor, catchBackgroundFailure(thrown)), thrown);
}

Task<std::thread::id> onPool(ThreadPool* pool) {
  auto whichThread = [] { return std::this_thread::get_id(); };
  std::thread::id id = co_await background(*pool, whichThread);
  co_return id;
}

TEST(BackgroundTest, RunsOnTheGivenPool) {
  // With a single worker, the id reported by the first job is the only one that work on this pool
  // can have.
  ThreadPool pool(1);
  std::promise<std::thread::id> worker;
  pool.submit([&worker] { worker.set_value(std::this_thread::get_id()); });
  const std::thread::id workerId = worker.get_future().get();
  ManualExecutor executor;
  EXPECT_EQ(runTask(executor, onPool(&pool)), workerId);
}

// The inner Task is destroyed unstarted when this coroutine ends, so its callable must never have
// been called.
Task<void> neverAwaitsIt(bool* ran) {
  Task<void> work = background([ran] { *ran = true; });
  co_return;
}

TEST(BackgroundTest, NothingRunsUnlessAwaited) {
  ManualExecutor executor;
  bool ran = false;
  runTask(executor, neverAwaitsIt(&ran));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tessel::base
