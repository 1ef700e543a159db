#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/async/executor.h"
#include "base/async/spawn.h"
#include "base/async/task.h"
#include "base/clock.h"

namespace tessel::base {

// The executor of tests: work runs only inside runUntilIdle(), runReady() or advance(), on the
// calling thread, in a fixed order (posted work first-in first-out, then due timers by deadline
// and then by order of posting), so the same program interleaves the same way on every run.
// Time is a ManualClock that moves only by advance() (or by the test moving the clock).
class ManualExecutor final : public Executor {
 public:
  // With a clock of its own, starting at SteadyTime{}.
  ManualExecutor();
  // On `clock`, shared with blocking code under test; the clock outlives the executor.
  explicit ManualExecutor(ManualClock& clock);
  // Waits (bounded) for outside work still in flight, whose jobs post here. Ends the program
  // with a message when a spawned Task's failure was handed over and never rethrown.
  ~ManualExecutor() override;
  ManualExecutor(const ManualExecutor&) = delete;
  ManualExecutor& operator=(const ManualExecutor&) = delete;

  void post(std::function<void()> work) override;
  void postAt(SteadyTime when, std::function<void()> work) override;
  ManualClock& clock() override { return clock_; }
  void outsideWorkStarted() override;
  void outsideWorkFinished() override;
  // Kept and rethrown by the next runUntilIdle(), runReady() or advance().
  void unhandledException(std::exception_ptr error) noexcept override;

  // Runs posted work and due timers until none is left. Before each item it waits for the
  // outside work in flight (background() jobs) to post back, so their results arrive at the
  // same place every run; throws std::runtime_error when that takes longer than
  // outsideWorkTimeout(). Rethrows an exception escaping a work item, and failures handed to
  // unhandledException().
  void runUntilIdle();

  // Runs the posted work and due timers there are, never waiting for outside work. Returns how
  // many items ran.
  std::size_t runReady();

  // Moves the clock forward by `duration`, stopping at each timer's deadline on the way to run
  // what is due then (runUntilIdle()), so timers see the time they asked for.
  void advance(std::chrono::nanoseconds duration);

  // How long runUntilIdle() waits for outside work before failing; 5 s unless set.
  std::chrono::nanoseconds outsideWorkTimeout() const;
  void setOutsideWorkTimeout(std::chrono::nanoseconds timeout);

  // Timers not yet run, due or not.
  std::size_t pendingTimerCount() const;

 private:
  // Takes the next item to run: posted work first, then the earliest due timer; empty when none.
  std::function<void()> takeNextLocked();
  void rethrowUnhandledLocked();

  std::unique_ptr<ManualClock> ownedClock_;
  ManualClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  // Keyed by deadline, then by a sequence number keeping equal deadlines in posting order.
  std::map<std::pair<SteadyTime, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t nextTimerSequence_ = 0;
  std::size_t outsideWork_ = 0;
  std::deque<std::exception_ptr> unhandled_;
  std::chrono::nanoseconds outsideWorkTimeout_ = std::chrono::seconds(5);
};

// Spawns `task` on `executor`, runs it until idle and returns its value (or rethrows its
// exception). Throws std::logic_error when the Task is still waiting once the executor is idle;
// the Task is then abandoned.
template <class T>
T runTask(ManualExecutor& executor, Task<T> task) {
  SpawnHandle<T> handle = spawn(executor, std::move(task));
  executor.runUntilIdle();
  if (!handle.done()) {
    throw std::logic_error("the task is still waiting after the executor ran out of work");
  }
  if constexpr (std::is_void_v<T>) {
    handle.result();
  } else {
    return std::move(handle.result());
  }
}

}  // namespace tessel::base
