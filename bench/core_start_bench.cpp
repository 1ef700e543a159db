// Start -> healthy Core through the service controller (registration, launchd, the launcher's
// signature check, the readiness ladder) against the stand-in Core's own start: exec of the Core
// until /healthz answers. Runs on a temporary HOME with its own tessel-launchd and an assembled
// test bundle.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_figures.h"
#include "services/core_health_probe.h"
#include "services/service_controller.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/testing/live_service_world.h"

namespace tessel::bench {
namespace {

using namespace std::chrono_literals;
using standins::testing::StandinProcess;

// Each round times both kinds of start one after the other on the same HOME, and the next start
// begins only once the health URL has stopped answering.
class CoreStartBench : public standins::testing::LiveServiceWorld {
 public:
  int run(int rounds) {
    auto controller = services::makeServiceController(paths_, livePlatform());
    const std::string url = *services::healthURL(configuration_);
    // No answer and an answer without ok both count as not healthy.
    auto healthy = [&] {
      auto payload = controller->fetchHealth(url);
      return payload && payload->ok;
    };

    std::vector<double> own, managed;
    for (int round = 0; round < rounds; ++round) {
      // Declared outside the timed work so that the process outlives it and is stopped off the
      // clock.
      std::unique_ptr<StandinProcess> core;
      own.push_back(timeOnce([&] {
        core = std::make_unique<StandinProcess>(
            paths_.coreExecutable(), std::vector<std::string>{"service", "launch-core"},
            std::map<std::string, std::string>{{"HOME", environment_.home().string()},
                                               {"PATH", "/usr/bin:/bin"}},
            environment_.home() / "own-start.log");
        while (!healthy()) std::this_thread::sleep_for(2ms);
      }));
      core->stop();
      // Without this wait the Core just stopped could still answer and make the next start look
      // ready at once.
      if (!standins::testing::eventually([&] { return !healthy(); }, 10s)) return fail("own stop");

      bool ready = false;
      managed.push_back(timeOnce([&] { ready = controller->start().coreReady; }));
      // A start that did not reach a ready Core ends the run, so its time does not enter the
      // median.
      if (!ready) return fail("start()");
      controller->stop();
      if (!standins::testing::eventually([&] { return !healthy(); }, 10s)) return fail("stop()");
    }

    std::printf("Start -> healthy Core against the Core's own exec -> /healthz (medians of %d):\n",
                rounds);
    // With medians of 0.6 s managed and 0.2 s own this prints 3.00.
    printRatio("start() until healthy", median(managed) / median(own), "x the Core's own start");
    return 0;
  }

 private:
  // The 1 travels through run() to main and becomes the exit status.
  static int fail(const char* what) {
    std::fprintf(stderr, "%s did not reach the expected state\n", what);
    return 1;
  }
};

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  // Without an argument there are 5 rounds; text that is no number reads as 0 and is raised to 1,
  // so the medians have at least one sample.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  tessel::bench::CoreStartBench bench;
  return bench.run(rounds);
}
