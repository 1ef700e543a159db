// Starting, restarting and stopping the two agents together, and the reconciliation at launch.
#include <exception>
#include <string>
#include <vector>

#include "config/validation_error.h"
#include "services/service_controller.h"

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

BackgroundServiceLifecycleResult ServiceController::startWithinLifecycle(bool forceCoreRestart) {
  const config::TunnelMode mode = configuredTunnelMode();

  // A Tunnel left running while the Core is repaired would only fail against it. One awaiting
  // approval is left alone: unregistering it would lose the pending approval.
  const std::shared_ptr<platform::AgentService> tunnel = tunnelAgentService();
  const bool quiet =
      forceCoreRestart || !coreReadyForCurrentApp(std::nullopt, kReadyBeforeStartTimeout);
  if (quiet && tunnel->status() != platform::AgentServiceStatus::requiresApproval) {
    try {
      unregister(tunnel, tunnelLabel());
    } catch (const std::exception& error) {
      platform.log->log(std::string("Kestrel could not quiesce Tunnel before Core recovery: ") +
                        error.what());
    }
  }

  ensureCoreReadyWithinLifecycle(forceCoreRestart);
  return BackgroundServiceLifecycleResult{true, reconcileTunnelWithinLifecycle(mode, true)};
}

void ServiceController::stopWithinLifecycle() {
  std::vector<std::string> failures;
  try {
    unregister(tunnelAgentService(), tunnelLabel());
  } catch (const std::exception& error) {
    failures.push_back(std::string("Kestrel Tunnel: ") + error.what());
  }
  // The Core goes whatever became of the Tunnel.
  try {
    unregister(coreAgentService(), coreLabel());
  } catch (const std::exception& error) {
    failures.push_back(std::string("Kestrel Core: ") + error.what());
  }
  if (!failures.empty()) throw config::ValidationError(joinedLines(failures));
}

BackgroundServiceLifecycleResult ServiceController::start() {
  return withLifecycleTransaction([](LifecycleTransaction& transaction) {
           return transaction.service->startWithinLifecycle(false);
         })
      .get();
}

BackgroundServiceLifecycleResult ServiceController::restart() {
  return withLifecycleTransaction([](LifecycleTransaction& transaction) {
           return transaction.service->startWithinLifecycle(true);
         })
      .get();
}

void ServiceController::stop() {
  withLifecycleTransaction(
      [](LifecycleTransaction& transaction) { transaction.service->stopWithinLifecycle(); })
      .get();
}

BackgroundServiceLifecycleResult ServiceController::reconcileBackgroundServicesOnLaunch() {
  return withLifecycleTransaction([](LifecycleTransaction& transaction) {
           return transaction.service->reconcileBackgroundServicesOnLaunchWithinLifecycle();
         })
      .get();
}

BackgroundServiceLifecycleResult
ServiceController::reconcileBackgroundServicesOnLaunchWithinLifecycle() {
  const BackgroundServiceLifecycleResult unavailable{
      false,
      BackgroundServiceTunnelState::degraded(BackgroundServiceTunnelDegradation::coreUnavailable)};
  try {
    switch (coreAgentService()->status()) {
      case platform::AgentServiceStatus::enabled:
        return startWithinLifecycle(false);
      case platform::AgentServiceStatus::notRegistered:
      case platform::AgentServiceStatus::requiresApproval:
      case platform::AgentServiceStatus::notFound: {
        // The Core is not started at launch unless its agent is enabled; only the Tunnel is
        // tidied, which takes it down since the Core is not ready.
        const config::TunnelMode mode = configuredTunnelMode();
        return BackgroundServiceLifecycleResult{false, reconcileTunnelWithinLifecycle(mode, false)};
      }
    }
    return unavailable;
  } catch (const std::exception& error) {
    platform.log->log(std::string("Kestrel startup background-service reconciliation failed: ") +
                      error.what());
    return unavailable;
  }
}

}  // namespace tessel::services
