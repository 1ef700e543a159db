#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "internal/context/context.h"
#include "internal/updateengine/transaction.h"
#include "internal/updateplatform/plan.h"
#include "internal/updateplatform/service_records.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// How long the rollback waits for the restored Core to answer with the source version.
inline constexpr std::chrono::seconds kSourceCoreVersionWait{45};

// The Core executable of a bundle: Contents/Helpers/kestrel.
std::string bundleCoreExecutable(const std::string& bundle);

// Throws unless the old services are frozen for this transaction: the plan's freeze record is a
// private file that decodes and matches the plan (locked when `lockRequired`): "Tessel service
// journal is not bound to the source transaction"; and each old pid is 0 or no longer exists:
// "Tessel old service PID has not exited".
void validateTesselOldServices(bool lockRequired, const updateengine::Transaction& journal);

// Throws unless `pid` (> 0: "Tessel handoff has no new service PID") executes exactly
// `executable` ("Tessel service PID does not execute the installed helper") and, for a port
// above 0, is the one process lsof shows listening there ("Tessel new Core PID does not own its
// listener").
void validateTesselProcess(const context::Context& ctx, const platform::ToolPaths& tools, pid_t pid,
                           const std::string& executable, int port);

// Whether a Tunnel child vanished during the check: false when it runs `cloudflared`. Throws
// "Tessel Tunnel child does not execute the installed helper" otherwise.
bool validateTesselTunnelChild(pid_t child, const std::string& cloudflared);

// Throws unless the Tunnel process runs the bundle's Core and has at most one child, which runs
// the managed cloudflared of `runtimeRoot`'s component store; a child that exits during the
// check is tolerated once.
void validateTesselTunnelProcess(const context::Context& ctx, const platform::ToolPaths& tools, pid_t pid,
                                 const std::string& bundle, const std::filesystem::path& runtimeRoot);

// Throws unless the hand-off was written by the `side` build of this transaction and the
// services it names are that build's, as launchd and the process table show; for the source
// side also waits for the Core's health with the source version. `root` is the update root,
// which is also the Core's runtime root.
void verifyTesselHandoff(const context::Context& ctx, const platform::ToolPaths& tools, BuildSide side,
                         const updateengine::Transaction& journal, const MacOSHandoff& handoff,
                         const std::filesystem::path& root);

}  // namespace tessel::updateplatform
