#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cmd/kestrel-arbiter/tests/staged_bundles.h"
#include "config/agent_labels.h"
#include "config/app_paths.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

namespace tessel::arbitercmd::testing {

// How a world's builds and services differ from a plain update.
struct WorldSetup {
  // standin.json of the installed bundle and of the new one; none for a build without faults.
  std::optional<base::Json> installedKnobs = std::nullopt;
  std::optional<base::Json> newKnobs = std::nullopt;
  // The Tunnel was in use as well: a quick Tunnel in front of the Core, running the store's
  // cloudflared.
  bool tunnel = false;
};

// What the app's freeze before the Core's update command leaves wrong.
struct FreezeFault {
  // The record is written with update_locked false.
  bool unlocked = false;
  // The old Core is left running (not booted out).
  bool oldCoreKept = false;
  // The record names the old Core's pid; when false it says 0, as if no Core had run.
  bool oldCoreRecorded = true;
};

// A whole machine for an update: its own HOME and tessel-launchd, the two test bundles, the
// Core configured on a free loopback port, and the installed app opened by `open` with its Core
// agent running. Everything started here ends with it.
class UpdateWorld {
 public:
  // `arbiter` is the program the bundles carry as their arbiter.
  explicit UpdateWorld(const std::filesystem::path& arbiter, const WorldSetup& setup = {});

  // Opens the installed app and waits until its Core agent runs and answers /healthz.
  void openInstalledApp();
  // Opens the app at the installed path as a user does (`open -n`), waiting only for `open`.
  void openApp();
  // Quits every app running from the installed path (SIGTERM) and waits until each is gone.
  void quitApp();
  // What the app does before the Core's update command runs (the Tunnel and the Core booted out
  // and gone, the freeze record written, locked), with `fault` in it, then the staging library:
  // the staged journal.
  updateengine::Transaction stage(const FreezeFault& fault = {});

  // The pid launchd shows for the Core agent, or for the Tunnel agent; 0 for none.
  pid_t corePid();
  pid_t tunnelPid();
  // The processes of this HOME whose program is the app's main executable in `bundle`.
  std::vector<pid_t> appProcessesOf(const std::filesystem::path& bundle) const;
  // The TesselSourceCommit of the bundle at `bundle`.
  static std::string commitOf(const std::filesystem::path& bundle);

  // Boots the agent `label` out and waits until its process `pid` (none when 0) is gone.
  void bootOut(const std::string& label, pid_t pid);

  tessel::testing::LaunchdTestEnvironment launchd;
  StagedBundles bundles;
  config::AppPaths paths;
  config::AgentLabels labels;
  int port;
  bool tunnel;
};

}  // namespace tessel::arbitercmd::testing
