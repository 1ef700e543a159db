// One status() snapshot of a healthy Core against the child processes and the request it is made
// of, each timed alone: launchctl print, lsof, the health request and the Core's status command.
// Runs on a temporary HOME with its own tessel-launchd and an assembled test bundle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "services/core_health_probe.h"
#include "services/service_controller.h"
#include "standins/testing/live_service_world.h"

namespace tessel::bench {
namespace {

namespace fs = std::filesystem;

class StatusCycleBench : public standins::testing::LiveServiceWorld {
 public:
  int run(int rounds) {
    auto controller = services::makeServiceController(paths_, livePlatform());
    // A paired device makes the snapshot ask the Core's command line too.
    fs::create_directories(paths_.orrinDeviceFile().parent_path());
    std::ofstream(paths_.orrinDeviceFile())
        << R"({"endpoint":"https://relay.example","node_id":"n","device_id":"d","device_token":"t"})";
    controller->coreAgentService()->registerService();
    if (!controller->waitForHealth(configuration_, 20.0) || !controller->status().healthy) {
      std::fprintf(stderr, "the Core did not become healthy\n");
      return 1;
    }

    const std::string label = controller->coreLabel();
    const std::string url = *services::healthURL(configuration_);
    std::vector<double> launchctl, lsof, health, coreStatus, cycle;
    for (int round = 0; round < rounds; ++round) {
      launchctl.push_back(timeOnce([&] { controller->launchdProcessInspection(label); }));
      lsof.push_back(timeOnce([&] { controller->listenerInspector().inspect(port_); }));
      health.push_back(timeOnce([&] { controller->fetchHealth(url); }));
      coreStatus.push_back(timeOnce([&] { controller->fetchOrrinConnected(); }));
      cycle.push_back(timeOnce([&] { controller->status(); }));
    }
    controller->stop();

    const double parts[] = {median(launchctl), median(lsof), median(health), median(coreStatus)};
    const double sum = parts[0] + parts[1] + parts[2] + parts[3];
    std::printf("status() against its parts, each timed alone (medians of %d rounds):\n", rounds);
    printRatio("launchctl print", parts[0] / sum, "of the parts' sum");
    printRatio("lsof", parts[1] / sum, "of the parts' sum");
    printRatio("health request", parts[2] / sum, "of the parts' sum");
    printRatio("Core status command", parts[3] / sum, "of the parts' sum");
    printRatio("status() cycle", median(cycle) / sum, "x the parts' sum");
    return 0;
  }
};

}  // namespace
}  // namespace tessel::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  tessel::bench::StatusCycleBench bench;
  return bench.run(rounds);
}
