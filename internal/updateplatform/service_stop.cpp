/*
 * Stops the two launchd agents one after the other ahead of a rollback. For each, stopAgent asks
 * launchd for the pid, proves what that process runs, boots the agent out and then polls until the
 * noted processes are gone. A throw at any step ends the whole sequence, so the Core is not
 * touched unless the Tunnel's stop succeeded.
 */
#include "internal/updateplatform/service_stop.h"

#include <unistd.h>

#include <vector>

#include "base/error.h"
#include "config/agent_labels.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/updateplatform/darwin_driver.h"
#include "internal/updateplatform/driver_crash_points.h"
#include "internal/updateplatform/driver_messages.h"
#include "internal/updateplatform/process_table.h"
#include "internal/updateplatform/service_checks.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

// The pause between two probes of a process that is to exit.
constexpr std::chrono::milliseconds kExitProbeInterval{100};

void bootout(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& target) {
  try {
    runTool(ctx, {tools.launchctl, {"bootout", target}, kInspectionToolLimit});
  } catch (const std::exception&) {
    // A context that has ended can itself make the tool fail, so its error takes precedence over
    // the service message.
    if (ctx.error()) throw *ctx.error();
    throw base::Error(kServiceNotStopped);
  }
}

void waitForExit(const context::Context& ctx, const std::vector<pid_t>& pids) {
  // One deadline covers all the pids together, not each in turn. A process is probed before the
  // clock is read, so one that is already gone cannot time out.
  const auto deadline = ctx.clock().now() + faulthooks::scaled(kServiceStopLimit);
  for (pid_t pid : pids) {
    while (processExists(pid)) {
      faulthooks::crashPoint(kServiceStopWaitRound);
      if (ctx.clock().now() > deadline) throw base::Error(kServicePIDDidNotExit);
      ctx.sleepFor(kExitProbeInterval);
    }
  }
}

void stopAgent(const context::Context& ctx, const platform::ToolPaths& tools, const updateengine::Transaction& journal,
               const std::filesystem::path& root, const std::string& label, bool tunnel) {
  const std::string target = config::launchctlTarget(::getuid(), label);
  const pid_t pid = tesselLaunchdPID(ctx, tools, target);
  if (pid == 0) return;
  const std::string& bundle = journal.macOS->targetAppPath;
  std::vector<pid_t> pids{pid};
  if (tunnel) {
    validateTesselTunnelProcess(ctx, tools, pid, bundle, root);
    // The children are noted before the bootout: once the parent exits they get another parent,
    // and could no longer be found through its pid.
    for (pid_t child : tesselChildPIDs(ctx, tools, pid)) pids.push_back(child);
  } else {
    // Port 0 leaves out the listener check, so only the executable is proven.
    validateTesselProcess(ctx, tools, pid, bundleCoreExecutable(bundle), 0);
  }
  bootout(ctx, tools, target);
  waitForExit(ctx, pids);
}

}  // namespace

void stopTesselServicesForRollback(const context::Context& ctx, const platform::ToolPaths& tools,
                                   const updateengine::Transaction& journal, const std::filesystem::path& root) {
  const auto labels = config::AgentLabels::forNamespace(journal.macOS->productNamespace);
  stopAgent(ctx, tools, journal, root, labels.tunnel, true);
  faulthooks::crashPoint(kRollbackTunnelStopped);
  stopAgent(ctx, tools, journal, root, labels.core, false);
  faulthooks::crashPoint(kRollbackCoreStopped);
}

}  // namespace tessel::updateplatform
