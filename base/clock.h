#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace tessel::base {

using SteadyTime = std::chrono::steady_clock::time_point;

// The source of time for code that waits, injected so tests never wait for real.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current monotonic time.
  virtual SteadyTime now() const = 0;

  // Blocks the calling thread until `duration` has passed on this clock. Returns true when the
  // time has come, false when `stop` was requested first (at once when it already is).
  virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) = 0;
};

// The live clock: std::chrono::steady_clock and real sleeps.
class SteadyClock : public Clock {
 public:
  SteadyTime now() const override;
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;
};

// A clock that moves only when told to, for tests. Thread-safe: sleepers block on other threads
// while the test advances the time. No sleeper may still be blocked when it is destroyed.
class ManualClock : public Clock {
 public:
  // Starts at `start`.
  explicit ManualClock(SteadyTime start = SteadyTime{});

  SteadyTime now() const override;

  // Blocks until advance() reaches now() + duration, or until `stop` is requested.
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

  // Moves the time forward by `duration` and wakes every sleeper whose deadline has come.
  // Throws std::invalid_argument for a negative duration: time never goes back.
  void advance(std::chrono::nanoseconds duration);

  // The number of threads blocked in sleepFor() right now.
  std::size_t sleeperCount() const;

  // Waits (in real time, at most `realTimeout`) until at least `count` threads are blocked in
  // sleepFor(), so a test advances only once its sleepers have taken their deadlines.
  // Returns false on timeout.
  bool waitForSleepers(std::size_t count,
                       std::chrono::nanoseconds realTimeout = std::chrono::seconds(5)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  SteadyTime now_;
  std::size_t sleepers_ = 0;
};

}  // namespace tessel::base
