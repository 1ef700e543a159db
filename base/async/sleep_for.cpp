#include "base/async/sleep_for.h"

#include <utility>

#include "base/cancellation.h"

namespace tessel::base {

namespace detail {

// Shared by the timer, the stop callback and the awaiter; touched only on the executor's thread.
struct SleepAwaiter::State {
  std::coroutine_handle<> waiter;
  bool finished = false;
  bool cancelled = false;
  bool abandoned = false;

  // The first of the timer and the stop resumes the Task; the other finds it finished.
  void finish(bool byStop) {
    if (finished || abandoned) return;
    finished = true;
    cancelled = byStop;
    waiter.resume();
  }
};

SleepAwaiter::SleepAwaiter(std::chrono::nanoseconds duration, std::optional<std::stop_token> stop)
    : duration_(duration), stop_(std::move(stop)) {}

SleepAwaiter::SleepAwaiter(SleepAwaiter&& other) noexcept
    : duration_(other.duration_),
      stop_(std::move(other.stop_)),
      state_(std::move(other.state_)),
      cancelled_(other.cancelled_) {}

SleepAwaiter::~SleepAwaiter() {
  // A Task abandoned while asleep must not be resumed by a timer or stop still on its way.
  if (state_) state_->abandoned = true;
}

bool SleepAwaiter::suspend(std::coroutine_handle<> waiter, Executor& executor,
                           std::stop_token stop) {
  if (stop.stop_requested()) {
    cancelled_ = true;
    return false;
  }
  if (duration_ <= std::chrono::nanoseconds::zero()) return false;
  state_ = std::make_shared<State>();
  state_->waiter = waiter;
  executor.postAfter(duration_, [state = state_] { state->finish(false); });
  // The callback may run on any thread, or right here when the stop came meanwhile: it only
  // posts, so the Task is always resumed on its executor and never inline.
  onStop_.emplace(std::move(stop), [state = state_, executor = &executor] {
    executor->post([state] { state->finish(true); });
  });
  return true;
}

void SleepAwaiter::await_resume() const {
  if (cancelled_ || (state_ && state_->cancelled)) throw CancellationError();
}

}  // namespace detail

Task<void> sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  co_await detail::SleepAwaiter(duration, std::move(stop));
}

Task<void> sleepFor(std::chrono::nanoseconds duration) {
  co_await detail::SleepAwaiter(duration, std::nullopt);
}

}  // namespace tessel::base
