#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "app/live/update_service_state.h"
#include "base/json.h"
#include "config/app_paths.h"
#include "config/deployment_metadata.h"
#include "update/update_outcome.h"
#include "update/update_progress.h"

namespace tessel::app {

// The app update client as far as this build has one: the freeze is IdleRuntimeFreeze; the
// operations here do nothing yet, each the way that keeps its callers safe.
namespace TesselAppUpdate {

// The first-start work after an update: no update transaction ever concerns this start, so false.
bool prepareStartup(const config::AppPaths& paths);

// The in-app update: ends with base::CancellationError when `stop` is requested, otherwise finds
// no newer release and answers false.
bool apply(const config::AppPaths& paths,
           const std::function<void(update::TesselUpdateProgress)>& progress,
           std::stop_token stop);

// The outcome of update/transaction.json for this build: no journal is valid yet, so it throws
// update::TesselUpdateError needsAttention.
update::TesselUpdateOutcome parseOutcome(const std::string& journal,
                                         const config::TesselDeploymentMetadata& metadata,
                                         const std::filesystem::path& app,
                                         const std::function<bool(const std::filesystem::path&)>&
                                             trialExists);

// Whether a Tunnel recovery may follow the update the freeze record belongs to: no update
// completes yet, so false.
bool permitsDeferredTunnelRecovery(const config::AppPaths& paths, const std::string& installedCommit,
                                   const update::DesktopUpdateServiceState& serviceState);

}  // namespace TesselAppUpdate
}  // namespace tessel::app
