#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tessel::base {
class Executor;
}

namespace tessel::app {

// A scheduled repeating timer; dropping it invalidates it (no tick runs afterwards).
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
};

// Schedules repeating timers on the main thread.
class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  // Calls `tick` every `interval` on the main thread, the first time one interval from now,
  // until the returned timer is dropped.
  virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::nanoseconds interval,
                                                            std::function<void()> tick) = 0;
};

// Timers on a base::Executor's clock (the main thread's executor, or ManualExecutor in tests).
class ExecutorTimerScheduler : public TimerScheduler {
 public:
  // `executor` outlives the scheduler and its timers.
  explicit ExecutorTimerScheduler(base::Executor& executor) : executor_(executor) {}
  std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::nanoseconds interval,
                                                    std::function<void()> tick) override;

 private:
  base::Executor& executor_;
};

}  // namespace tessel::app
