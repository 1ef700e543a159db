#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/main_bundle.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "platform/system_log.h"
#include "platform/tool_paths.h"

namespace tessel::services {

// Shows a folder to the user (NSWorkspace.open of a folder). Never throws.
using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

// Everything of the operating system a ServiceController reaches, in one value so tests can
// hand it a fake world (registrations, launchctl/lsof answers, time) and the app the live one.
struct ServicePlatform {
  // Agent registration (SMAppService).
  std::shared_ptr<platform::ServiceManagement> serviceManagement;
  // Runs launchctl, lsof and the Core's command line.
  std::shared_ptr<platform::ProcessRunner> processRunner;
  // Every sleep and deadline of the probes and waits.
  std::shared_ptr<base::Clock> clock;
  // Diagnostics (the local listener conflict line).
  std::shared_ptr<platform::SystemLog> log;
  // The running app's bundle: its identifier picks the expected Core version.
  std::shared_ptr<platform::MainBundle> mainBundle;
  // launchctl and lsof, fixed at build time.
  platform::ToolPaths toolPaths;
  // Shows the logs folder to the user; none opens nothing.
  FolderOpener opener;
  // The real user id whose GUI domain the launchctl targets name.
  uid_t uid = 0;
  // Bound on each launchctl run; a run that outlives it counts as one that could not start.
  std::chrono::milliseconds launchctlTimeout{10000};
  // Bound on each lsof run; a run that outlives it gives no usable listing.
  std::chrono::milliseconds lsofTimeout{2000};
  // Bound on each run of the Core's command line; a run that outlives it is a failed run.
  std::chrono::milliseconds coreCommandTimeout{10000};

  // The running app's platform: tessel-launchd for the main bundle's agents, the live runner,
  // the steady clock, the standard log, the live main bundle, the build's tools, the live
  // folder opener, getuid().
  static ServicePlatform live();
  // The same, with the agents of the bundle at `appBundle`.
  static ServicePlatform live(const std::filesystem::path& appBundle);
};

// Logs "Opening <folder>" to `log` and, only where a desktop exists (DISPLAY is set), runs
// /usr/bin/xdg-open on the folder with `runner`, bounded at 10 s; a failed run is logged.
FolderOpener liveFolderOpener(std::shared_ptr<platform::SystemLog> log,
                              std::shared_ptr<platform::ProcessRunner> runner);

// Runs the platform's launchctl with `arguments` and no extra environment, bounded by
// launchctlTimeout. Throws std::system_error for a run that could not start, and
// std::system_error(ETIMEDOUT) for one that outlived the bound, so callers treat both alike.
platform::ProcessExecution runLaunchctl(const ServicePlatform& platform,
                                        const std::vector<std::string>& arguments);

}  // namespace tessel::services
