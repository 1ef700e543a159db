/*
 * Starts tasks that nobody awaits and keeps their handles in a list until they end. A call to run
 * wraps the task in a coroutine that catches and logs its failure, then spawns the wrapper. Ended
 * handles stay listed until the next run sweeps them out.
 */
#include "views/kit/operation_runner.h"

#include <exception>

namespace tessel::views {
namespace {

// Runs the operation, logs how it failed (a cancellation is no failure), then runs `then`.
base::Task<void> thenRun(base::Task<void> operation, std::function<void()> then,
                         platform::SystemLog& log) {
  try {
    co_await std::move(operation);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    if (!base::detail::isCancellation(failure)) {
      log.log("A window operation failed: " + base::describeException(failure));
    }
  }
  // Outside the try block, so it also follows a failure or a cancellation.
  if (then) then();
}

}  // namespace

OperationRunner::OperationRunner(base::Executor& executor, platform::SystemLog& log)
    : executor_(executor), log_(log) {}

void OperationRunner::run(base::Task<void> operation, std::function<void()> then) {
  collect();
  operations_.push_back(
      base::spawn(executor_, thenRun(std::move(operation), std::move(then), log_)));
}

std::size_t OperationRunner::running() const {
  std::size_t count = 0;
  for (const base::SpawnHandle<void>& operation : operations_) {
    // Ended operations may still be listed between two runs, so each handle is asked instead of
    // taking the list's size.
    if (!operation.done()) ++count;
  }
  return count;
}

void OperationRunner::collect() {
  std::erase_if(operations_, [](const base::SpawnHandle<void>& operation) {
    return operation.done();
  });
}

}  // namespace tessel::views
