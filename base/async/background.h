#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/async/executor.h"
#include "base/async/task.h"
#include "base/async/thread_pool.h"

namespace tessel::base {

namespace detail {

// Runs a blocking function on a pool and resumes the awaiting Task by posting to its executor.
template <class Fn>
class BackgroundAwaiter {
 public:
  using Result = std::invoke_result_t<Fn&>;

  BackgroundAwaiter(ThreadPool* pool, Fn fn)
      : pool_(pool), state_(std::make_shared<State>(std::move(fn))) {}
  BackgroundAwaiter(BackgroundAwaiter&&) noexcept = default;
  BackgroundAwaiter& operator=(BackgroundAwaiter&&) = delete;
  ~BackgroundAwaiter() {
    // An abandoned Task (its frame destroyed while the job runs) must not be resumed.
    if (state_) state_->abandoned = true;
  }

  bool await_ready() const noexcept { return false; }

  template <TaskPromise P>
  void await_suspend(std::coroutine_handle<P> waiter) {
    Executor* executor = waiter.promise().executor();
    state_->waiter = waiter;
    executor->outsideWorkStarted();
    try {
      pool_->submit([state = state_, executor] { runAndPostBack(state, executor); });
    } catch (...) {
      executor->outsideWorkFinished();
      throw;
    }
  }

  Result await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<Result>) return std::move(*state_->value);
  }

 private:
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;

  struct State {
    explicit State(Fn fn) : fn(std::move(fn)) {}
    // Reset on the pool thread right after the call, so what it holds is let go there.
    std::optional<Fn> fn;
    std::optional<Stored> value;
    std::exception_ptr error;
    // Touched only on the executor's thread.
    std::coroutine_handle<> waiter;
    bool abandoned = false;
  };

  static void runAndPostBack(const std::shared_ptr<State>& state, Executor* executor) {
    try {
      if constexpr (std::is_void_v<Result>) {
        std::invoke(*state->fn);
        state->value.emplace(true);
      } else {
        state->value.emplace(std::invoke(*state->fn));
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    state->fn.reset();
    executor->post([state] {
      if (!state->abandoned) state->waiter.resume();
    });
    // After the post, so an executor waiting for idleness never sees neither.
    executor->outsideWorkFinished();
  }

  ThreadPool* pool_;
  std::shared_ptr<State> state_;
};

template <class Fn>
Task<std::invoke_result_t<Fn&>> runInBackground(ThreadPool* pool, Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  if constexpr (std::is_void_v<Result>) {
    co_await BackgroundAwaiter<Fn>(pool, std::move(fn));
  } else {
    Result result = co_await BackgroundAwaiter<Fn>(pool, std::move(fn));
    co_return std::move(result);
  }
}

}  // namespace detail

// Runs the blocking `fn` on `pool` once awaited and resumes the awaiting Task on its own
// executor with fn's value, or with the very exception object fn threw. The wait is not
// cancellable: fn reads a stop token itself when it takes one. When the awaiting Task is
// abandoned meanwhile, fn still runs to its end and its result is dropped.
//
// Name the lambda before awaiting: g++ 12 copies a lambda (or braced aggregate) temporary
// written inside a co_await expression bit for bit and destroys both copies, so what it
// captures is freed twice.
//   auto work = [path] { return readSettings(path); };
//   Settings settings = co_await background(std::move(work));
template <class Fn>
Task<std::invoke_result_t<Fn&>> background(ThreadPool& pool, Fn fn) {
  return detail::runInBackground(&pool, std::move(fn));
}

// background() on sharedPool().
template <class Fn>
Task<std::invoke_result_t<Fn&>> background(Fn fn) {
  return detail::runInBackground(&sharedPool(), std::move(fn));
}

}  // namespace tessel::base
