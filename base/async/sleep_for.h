#pragma once

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/async/executor.h"
#include "base/async/task.h"

namespace tessel::base {

namespace detail {

// Suspends until the executor's clock reaches a deadline or a stop token is stopped, whichever
// comes first, and resumes exactly once, by posting to the executor.
class SleepAwaiter {
 public:
  // Without `stop`, the awaiting Task's own stop token is used.
  SleepAwaiter(std::chrono::nanoseconds duration, std::optional<std::stop_token> stop);
  SleepAwaiter(SleepAwaiter&&) noexcept;
  SleepAwaiter& operator=(SleepAwaiter&&) = delete;
  ~SleepAwaiter();

  bool await_ready() const noexcept { return false; }

  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> waiter) {
    return suspend(waiter, *waiter.promise().executor(),
                   stop_ ? *stop_ : waiter.promise().stopToken());
  }

  // Throws CancellationError when the stop token ended the sleep.
  void await_resume() const;

 private:
  struct State;

  bool suspend(std::coroutine_handle<> waiter, Executor& executor, std::stop_token stop);

  std::chrono::nanoseconds duration_;
  std::optional<std::stop_token> stop_;
  std::shared_ptr<State> state_;
  bool cancelled_ = false;
  // Declared last: deregistered first when the awaiter goes.
  std::optional<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace detail

// Ends once the executor's clock has advanced by `duration` from now. Throws CancellationError
// as soon as `stop` is stopped (at once when it already is), without waiting for the clock.
Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop);

// sleepFor() stopped by the Task's own stop token (its spawn handle's cancel()).
Task<void> sleepFor(std::chrono::nanoseconds duration);

}  // namespace tessel::base
