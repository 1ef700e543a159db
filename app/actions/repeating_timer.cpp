#include "app/actions/repeating_timer.h"

#include <utility>

#include "base/async/executor.h"

namespace tessel::app {

namespace {

// A timer whose ticks post the next one; dropping it stops the chain at its next tick.
class ExecutorTimer : public RepeatingTimer {
 public:
  ExecutorTimer(base::Executor& executor, std::chrono::nanoseconds interval,
                std::function<void()> tick)
      : state_(std::make_shared<State>(
            State{executor, interval, std::move(tick), executor.clock().now()})) {
    schedule(state_);
  }
  ~ExecutorTimer() override { state_->tick = nullptr; }

 private:
  struct State {
    base::Executor& executor;
    std::chrono::nanoseconds interval;
    std::function<void()> tick;
    base::SteadyTime next;
  };

  // Ticks at fixed times one interval apart, so a slow tick does not shift the later ones.
  static void schedule(const std::shared_ptr<State>& state) {
    state->next += state->interval;
    state->executor.postAt(state->next, [weak = std::weak_ptr(state)] {
      std::shared_ptr<State> live = weak.lock();
      if (!live || !live->tick) return;
      schedule(live);
      std::function<void()> tick = live->tick;
      tick();
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<RepeatingTimer> ExecutorTimerScheduler::scheduleRepeating(
    std::chrono::nanoseconds interval, std::function<void()> tick) {
  return std::make_unique<ExecutorTimer>(executor_, interval, std::move(tick));
}

}  // namespace tessel::app
