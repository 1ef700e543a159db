#pragma once

#include <filesystem>

#include "internal/context/context.h"
#include "internal/updateengine/transaction.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// Boots out the product's Tunnel and then its Core agent, each only once its launchd process is
// proven to run the installed bundle's Core (the Tunnel with at most its managed cloudflared
// child; `root` is the update root, the Core's runtime root), and waits kServiceStopLimit per
// agent for its processes to exit. An agent launchd runs no process for is skipped. Throws at the
// first failure, before anything else is stopped: the inspection's or the proof's error,
// "Tessel target service could not be stopped for rollback", "Tessel target service PID did not
// exit before rollback", or the context's error.
void stopTesselServicesForRollback(const context::Context& ctx, const platform::ToolPaths& tools,
                                   const updateengine::Transaction& journal, const std::filesystem::path& root);

}  // namespace tessel::updateplatform
