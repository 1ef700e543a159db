#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/process_runner.h"

namespace tessel::services {

// The environment as a ServiceController reaches it (agent registration, launchctl, lsof and the
// Core's command line through the runner, the clock of every probe and wait, the log, the running
// bundle whose identifier picks the expected Core version, the loopback client of the health
// probes, the logs-folder opener, the uid of the launchctl targets), with the services' own
// bounds on the programs they run.
struct ServicePlatform : platform::Environment {
  ServicePlatform() = default;
  // A view of `environment` with the default bounds; implicit, so an Environment is passed
  // wherever a ServicePlatform is taken.
  ServicePlatform(platform::Environment environment)
      : platform::Environment(std::move(environment)) {}

  // Bound on each launchctl run; a run that outlives it counts as one that could not start.
  std::chrono::milliseconds launchctlTimeout{10000};
  // Bound on each lsof run; a run that outlives it gives no usable listing.
  std::chrono::milliseconds lsofTimeout{2000};
  // Bound on each run of the Core's command line; a run that outlives it is a failed run.
  std::chrono::milliseconds coreCommandTimeout{10000};
};

// Runs the platform's launchctl with `arguments` and no extra environment, bounded by
// launchctlTimeout. Throws std::system_error for a run that could not start, and
// std::system_error(ETIMEDOUT) for one that outlived the bound, so callers treat both alike.
platform::ProcessExecution runLaunchctl(const ServicePlatform& platform,
                                        const std::vector<std::string>& arguments);

}  // namespace tessel::services
