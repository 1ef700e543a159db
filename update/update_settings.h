#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "config/app_paths.h"
#include "internal/updateengine/budgets.h"
#include "net/http_client.h"
#include "platform/environment.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"
#include "platform/tool_paths.h"
#include "update/release_download.h"
#include "update/release_stage.h"
#include "update/update_services.h"

namespace tessel::update {

// Every wait and bound of the update client, in one place so that tests can shrink them. The
// release requests keep theirs in TesselReleaseDownloadConfiguration.
struct UpdateTimings {
  // The freeze's one request for the Core's runtime status.
  std::chrono::duration<double> runtimeStatusTimeout{3};
  // Each codesign run that checks the arbiter copy before a recovery.
  std::chrono::duration<double> codesignTimeout{10};
  // How long a recovery lets the arbiter copy run before it ends it: the arbiter's own limit.
  std::chrono::duration<double> recoveryLimit{updateengine::kArbiterRunLimit};
  // How often a recovery looks whether the arbiter copy has exited.
  std::chrono::duration<double> arbiterPollInterval{0.1};
  // First start: the sleep between two reads of the journal while the transaction is open ...
  std::chrono::duration<double> firstStartWaitInterval{0.5};
  // ... and the most sleeps before it stops waiting (90 seconds in all).
  int firstStartWaitCount = 180;
  // The staging tools' limits.
  StagingToolLimits staging;

  bool operator==(const UpdateTimings&) const = default;
};

// The app's seeding of the coding-agent defaults for one product's paths (it freezes the Core
// itself). Given by the app, so this folder links no app code.
using CodingAgentSeeding = std::function<void(const config::AppPaths& paths)>;

// What the update client works with. Nothing in it is read from the process environment.
struct UpdateSettings {
  // Builds the background services, installer and seeding a flow calls, once per flow.
  UpdateServicesFactory services;
  // The release requests' bounds and, in tests, their CA and connect-to entries.
  TesselReleaseDownloadConfiguration download;
  // hdiutil, codesign, ditto and the other outside tools.
  platform::ToolPaths tools;
  // The diagnostic lines of acceptance and recovery.
  std::shared_ptr<platform::SystemLog> log;
  // Runs the Core's finalize command and the codesign checks.
  std::shared_ptr<platform::ProcessRunner> processRunner;
  // Asks the Core for its runtime status: loopback only, no proxy, no redirect followed.
  std::shared_ptr<net::HttpClient> loopbackHTTP;
  UpdateTimings timings;
};

// The production settings on `environment`: the live services (a service controller of the
// product's paths, an installer over it, `seeding`), the environment's tools, log, process
// runner and loopback client (a net::LocalURLSessionHTTPClient when it has none), the default
// download configuration and the timings above. Defined in the update_live library, which
// links the installer (the installer links this folder's own library).
UpdateSettings liveUpdateSettings(const platform::Environment& environment,
                                  CodingAgentSeeding seeding);

}  // namespace tessel::update
