#include "services/start_stop.h"

#include <exception>
#include <string>
#include <vector>

#include "config/validation_error.h"

namespace tessel::services {
namespace {

// How long the start looks for an already ready Core before it decides to quiet the Tunnel.
constexpr double kReadyBeforeStartTimeout = 0.75;

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace

ServiceStartStop::ServiceStartStop(const ServicePlatform& platform, const ServiceAgents& agents,
                                   const AgentRegistration& registration,
                                   const CoreHealthProbe& health,
                                   const CoreReadinessLadder& ladder,
                                   const TunnelReconciler& tunnel)
    : platform_(platform),
      agents_(agents),
      registration_(registration),
      health_(health),
      ladder_(ladder),
      tunnel_(tunnel) {}

BackgroundServiceLifecycleResult ServiceStartStop::start(bool forceCoreRestart) const {
  const config::TunnelMode mode = tunnel_.configuredMode();

  // A Tunnel left running while the Core is repaired would only fail against it. One awaiting
  // approval is left alone: unregistering it would lose the pending approval.
  const std::shared_ptr<platform::AgentService> tunnel = agents_.tunnel();
  const bool quiet =
      forceCoreRestart || !health_.coreReadyForCurrentApp(std::nullopt, kReadyBeforeStartTimeout);
  if (quiet && tunnel->status() != platform::AgentServiceStatus::requiresApproval) {
    try {
      registration_.unregister(tunnel, agents_.labels().tunnel);
    } catch (const std::exception& error) {
      platform_.log->log(std::string("Kestrel could not quiesce Tunnel before Core recovery: ") +
                         error.what());
    }
  }

  ladder_.ensureReady(forceCoreRestart);
  return BackgroundServiceLifecycleResult{true, tunnel_.reconcile(mode, true)};
}

void ServiceStartStop::stop() const {
  std::vector<std::string> failures;
  try {
    registration_.unregister(agents_.tunnel(), agents_.labels().tunnel);
  } catch (const std::exception& error) {
    failures.push_back(std::string("Kestrel Tunnel: ") + error.what());
  }
  // The Core goes whatever became of the Tunnel.
  try {
    registration_.unregister(agents_.core(), agents_.labels().core);
  } catch (const std::exception& error) {
    failures.push_back(std::string("Kestrel Core: ") + error.what());
  }
  if (!failures.empty()) throw config::ValidationError(joinedLines(failures));
}

BackgroundServiceLifecycleResult ServiceStartStop::reconcileOnLaunch() const {
  const BackgroundServiceLifecycleResult unavailable{
      false,
      BackgroundServiceTunnelState::degraded(BackgroundServiceTunnelDegradation::coreUnavailable)};
  try {
    switch (agents_.core()->status()) {
      case platform::AgentServiceStatus::enabled:
        return start(false);
      case platform::AgentServiceStatus::notRegistered:
      case platform::AgentServiceStatus::requiresApproval:
      case platform::AgentServiceStatus::notFound: {
        // The Core is not started at launch unless its agent is enabled; only the Tunnel is
        // tidied, which takes it down since the Core is not ready.
        const config::TunnelMode mode = tunnel_.configuredMode();
        return BackgroundServiceLifecycleResult{false, tunnel_.reconcile(mode, false)};
      }
    }
    return unavailable;
  } catch (const std::exception& error) {
    platform_.log->log(std::string("Kestrel startup background-service reconciliation failed: ") +
                       error.what());
    return unavailable;
  }
}

}  // namespace tessel::services
