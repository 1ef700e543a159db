#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/kestrel-arbiter/tests/staged_bundles.h"
#include "config/agent_labels.h"
#include "config/app_paths.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

namespace tessel::arbitercmd::testing {

// A whole machine for an update: its own HOME and tessel-launchd, the two test bundles, the
// Core configured on a free loopback port, and the installed app opened by `open` with its Core
// agent running. Everything started here ends with it.
class UpdateWorld {
 public:
  // `arbiter` is the program the bundles carry as their arbiter.
  explicit UpdateWorld(const std::filesystem::path& arbiter);

  // Opens the installed app and waits until its Core agent runs and answers /healthz.
  void openInstalledApp();
  // What the app does before the Core's update command runs (the Core booted out and gone, the
  // freeze record written, locked), then the staging library: the staged journal.
  updateengine::Transaction stage();

  // The pid launchd shows for the Core agent; 0 for none.
  pid_t corePid();
  // The processes of this HOME whose program is the app's main executable in `bundle`.
  std::vector<pid_t> appProcessesOf(const std::filesystem::path& bundle) const;
  // The TesselSourceCommit of the bundle at `bundle`.
  static std::string commitOf(const std::filesystem::path& bundle);

  tessel::testing::LaunchdTestEnvironment launchd;
  StagedBundles bundles;
  config::AppPaths paths;
  config::AgentLabels labels;
  int port;
};

}  // namespace tessel::arbitercmd::testing
