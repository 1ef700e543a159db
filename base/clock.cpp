/*
 * Gives waiting code two time sources: one that blocks on the real monotonic clock and one whose
 * time is moved by hand. Both sleeps wait on a condition variable tied to the stop token, so a
 * stop request wakes them without a separate notifier. In the manual clock one mutex guards the
 * time and the sleeper count, and one condition variable announces changes to either.
 */
#include "base/clock.h"

#include <stdexcept>

namespace tessel::base {

SteadyTime SteadyClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  const SteadyTime deadline = now() + duration;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies but the stop token, so this returns on the deadline or on a stop.
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return now() >= deadline;
}

ManualClock::ManualClock(SteadyTime start) : now_(start) {}

SteadyTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const SteadyTime deadline = now_ + duration;
  // A zero or negative duration returns here without being counted as a sleeper, even when a stop
  // is already requested.
  if (now_ >= deadline) return true;
  ++sleepers_;
  changed_.notify_all();  // for waitForSleepers()
  const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  // Runs only once the woken thread holds the mutex again, so just after advance() a sleeper that
  // is due may still be counted.
  --sleepers_;
  return reached;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  if (duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("ManualClock cannot move back in time");
  }
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  changed_.notify_all();
}

std::size_t ManualClock::sleeperCount() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::waitForSleepers(std::size_t count, std::chrono::nanoseconds realTimeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, realTimeout, [&] { return sleepers_ >= count; });
}

}  // namespace tessel::base
