// The main thread during live service refreshes of the system view model: 100 refreshes of a
// healthy Core, one after another, each reading the Core and Tunnel status on background(). The
// refresh's own duration is printed as a multiple of the longest time the main executor was busy
// in one turn: the main thread never waits on a probe, so a refresh spans many short turns.
// Runs on a temporary HOME with its own tessel-launchd and an assembled test bundle.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/model/service_snapshot.h"
#include "app/model/system_view_model.h"
#include "app/testing/fake_system_dependencies.h"
#include "base/async/background.h"
#include "base/async/executor.h"
#include "base/async/spawn.h"
#include "bench/bench_figures.h"
#include "services/service_controller.h"
#include "standins/testing/live_service_world.h"

namespace tessel::bench {
namespace {

using Seconds = std::chrono::duration<double>;

// A main-thread executor that times each turn it runs. Timers are not needed here and run as
// soon as they are reached.
class TurnTimingExecutor final : public base::Executor {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_one();
  }
  void postAt(base::SteadyTime, std::function<void()> work) override { post(std::move(work)); }
  base::Clock& clock() override { return clock_; }

  // Runs turns until `finished` holds after one.
  void runUntil(const std::function<bool()>& finished) {
    while (!finished()) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [this] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      longestTurn_ = std::max(longestTurn_, timeOnce(work));
    }
  }

  // The longest turn so far, in seconds.
  double longestTurn() const { return longestTurn_; }

 private:
  base::SteadyClock clock_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  double longestTurn_ = 0;
};

base::Task<app::TesselServiceSnapshot> readLive(services::ServiceController* controller) {
  auto read = [controller] {
    return app::serviceSnapshot(controller->status(), controller->tunnelStatus());
  };
  app::TesselServiceSnapshot snapshot = co_await base::background(std::move(read));
  co_return snapshot;
}

base::Task<void> refreshRepeatedly(app::TesselSystemViewModel* model, int rounds,
                                   std::vector<double>* durations) {
  for (int round = 0; round < rounds; ++round) {
    auto started = std::chrono::steady_clock::now();
    co_await model->refreshServiceState(true);
    durations->push_back(Seconds(std::chrono::steady_clock::now() - started).count());
  }
}

class RefreshTurnBench : public standins::testing::LiveServiceWorld {
 public:
  int run(int rounds) {
    auto controller = services::makeServiceController(paths_, livePlatform());
    controller->coreAgentService()->registerService();
    if (!controller->waitForHealth(configuration_, 20.0) || !controller->status().healthy) {
      std::fprintf(stderr, "the Core did not become healthy\n");
      return 1;
    }

    TurnTimingExecutor executor;
    app::testing::FakeSystemDependencies neutral;
    neutral.answers.loadServiceSnapshot = [controller = controller.get()] {
      return readLive(controller);
    };
    app::TesselSystemViewModel model(neutral.record(), config::TesselLocalization{}, executor);
    std::vector<double> durations;
    base::SpawnHandle<void> refreshes =
        base::spawn(executor, refreshRepeatedly(&model, rounds, &durations));
    executor.runUntil([&] { return refreshes.done(); });
    refreshes.result();
    controller->stop();

    std::printf("Main-thread turns during %d live refreshes:\n", rounds);
    const double longest = executor.longestTurn();
    const double shortest = *std::min_element(durations.begin(), durations.end());
    printRatio("median refresh", median(durations) / longest, "x the longest turn");
    printRatio("shortest refresh", shortest / longest, "x the longest turn");
    return 0;
  }
};

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  tessel::bench::RefreshTurnBench bench;
  return bench.run(rounds);
}
