/*
 * Queues callbacks and timers under one mutex and runs them one at a time on the thread that calls
 * a run method. Other threads may post or report outside work meanwhile, and changed_ wakes a wait
 * so that it checks outsideWork_ again. Each pass of a run loop first rethrows a stored failure,
 * then takes one item under the lock and calls it after unlocking. advance() builds on
 * runUntilIdle(), moving the clock between runs.
 */
#include "base/async/manual_executor.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessel::base {

// ownedClock_ is declared before clock_, so it already holds the clock when clock_ binds to it;
// swapping the two members would dereference a null pointer.
ManualExecutor::ManualExecutor()
    : ownedClock_(std::make_unique<ManualClock>()), clock_(*ownedClock_) {}

ManualExecutor::ManualExecutor(ManualClock& clock) : clock_(clock) {}

ManualExecutor::~ManualExecutor() {
  std::unique_lock lock(mutex_);
  // Jobs in flight hold a pointer to this executor and post to it when they end.
  if (!changed_.wait_for(lock, outsideWorkTimeout_, [this] { return outsideWork_ == 0; })) {
    std::fputs("ManualExecutor destroyed while background work was still running\n", stderr);
    std::abort();
  }
  if (!unhandled_.empty()) {
    for (const std::exception_ptr& error : unhandled_) {
      std::fprintf(stderr, "ManualExecutor destroyed with an unread task failure: %s\n",
                   describeException(error).c_str());
    }
    std::abort();
  }
}

void ManualExecutor::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void ManualExecutor::postAt(SteadyTime when, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // The sequence number keeps keys unique, so emplace never drops a timer: two posted for the
    // same time t get (t, 0) and (t, 1).
    timers_.emplace(std::pair(when, nextTimerSequence_++), std::move(work));
  }
  changed_.notify_all();
}

void ManualExecutor::outsideWorkStarted() {
  std::lock_guard lock(mutex_);
  ++outsideWork_;
}

void ManualExecutor::outsideWorkFinished() {
  {
    std::lock_guard lock(mutex_);
    --outsideWork_;
  }
  changed_.notify_all();
}

void ManualExecutor::unhandledException(std::exception_ptr error) noexcept {
  std::lock_guard lock(mutex_);
  unhandled_.push_back(std::move(error));
}

void ManualExecutor::runUntilIdle() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, outsideWorkTimeout_, [this] { return outsideWork_ == 0; })) {
        throw std::runtime_error("ManualExecutor: background work did not post back within " +
                                 std::to_string(outsideWorkTimeout_.count()) + " ns");
      }
      rethrowUnhandledLocked();
      next = takeNextLocked();
    }
    if (!next) return;
    // Runs unlocked because the item may call post() or postAt(), which lock the same
    // non-recursive mutex.
    next();
  }
}

std::size_t ManualExecutor::runReady() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      rethrowUnhandledLocked();
      next = takeNextLocked();
    }
    if (!next) return count;
    next();
    ++count;
  }
}

void ManualExecutor::advance(std::chrono::nanoseconds duration) {
  if (duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("ManualExecutor cannot move back in time");
  }
  // Fixed before any work runs, so items that move the clock themselves do not push the target
  // out. From 0, advance(10) with timers at 4 and 15 stops at 4, then at 10, and leaves 15
  // pending.
  const SteadyTime target = clock_.now() + duration;
  runUntilIdle();
  for (;;) {
    SteadyTime deadline;
    {
      std::lock_guard lock(mutex_);
      // Read afresh each round, so a timer added by an earlier one still runs in this call if it
      // falls due by the target.
      if (timers_.empty() || timers_.begin()->first.first > target) break;
      deadline = timers_.begin()->first.first;
    }
    const SteadyTime now = clock_.now();
    if (deadline > now) clock_.advance(deadline - now);
    runUntilIdle();
  }
  const SteadyTime now = clock_.now();
  if (target > now) clock_.advance(target - now);
  runUntilIdle();
}

std::chrono::nanoseconds ManualExecutor::outsideWorkTimeout() const {
  std::lock_guard lock(mutex_);
  return outsideWorkTimeout_;
}

void ManualExecutor::setOutsideWorkTimeout(std::chrono::nanoseconds timeout) {
  std::lock_guard lock(mutex_);
  outsideWorkTimeout_ = timeout;
}

std::size_t ManualExecutor::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// The caller holds mutex_. The item leaves its container before it runs, so one that throws is not
// run again.
std::function<void()> ManualExecutor::takeNextLocked() {
  std::function<void()> next;
  if (!queue_.empty()) {
    next = std::move(queue_.front());
    queue_.pop_front();
  } else if (!timers_.empty() && timers_.begin()->first.first <= clock_.now()) {
    next = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
  }
  return next;
}

// The caller holds mutex_. Removing the failure first means it is reported once; others stay
// queued, one per call, oldest first.
void ManualExecutor::rethrowUnhandledLocked() {
  if (unhandled_.empty()) return;
  std::exception_ptr error = std::move(unhandled_.front());
  unhandled_.pop_front();
  std::rethrow_exception(error);
}

}  // namespace tessel::base
