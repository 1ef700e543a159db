// The Tunnel agent brought in line with the configured tunnel mode and the Core's state, and
// the small operations that switch or restart it directly.
#include <array>
#include <exception>
#include <optional>
#include <string>

#include "config/service/tunnel_mode.h"
#include "services/service_controller.h"

namespace tessel::services {
namespace {

// The name that the Tunnel's re-registrations and kickstarts give it in their messages.
constexpr const char* kTunnelActionName = "Kestrel Tunnel";

// How long launchd gets to show the Tunnel's process after the kickstart, and after the
// re-registration, in seconds.
constexpr double kKickstartProcessWait = 1.5;
constexpr double kReregisteredProcessWait = 3.0;
// How long the reconciliation from the configuration looks for a ready Core.
constexpr double kConfiguredReconciliationReadyTimeout = 1.5;

// One pass of the Tunnel reconciliation: what its steps share, and the steps themselves. Each
// step either decides the state (the reconciliation ends there) or gives none and lets the next
// one look.
class TunnelReconciliation {
 public:
  using Outcome = std::optional<BackgroundServiceTunnelState>;
  using Step = Outcome (TunnelReconciliation::*)();

  TunnelReconciliation(ServiceController& controller, config::TunnelMode mode, bool coreReady)
      : controller_(controller),
        mode_(mode),
        coreReady_(coreReady),
        tunnel_(controller.tunnelAgentService()),
        label_(controller.tunnelLabel()) {}

  // Runs the steps of kTunnelReconciliationSteps until one decides.
  BackgroundServiceTunnelState run();

  // The steps, in the order of kTunnelReconciliationSteps.

  // An approval pending in System Settings is never disturbed, whatever the mode.
  Outcome awaitingApproval() {
    if (tunnel_->status() != platform::AgentServiceStatus::requiresApproval) return std::nullopt;
    return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
  }

  Outcome coreNotReady() {
    if (coreReady_) return std::nullopt;
    return unregisterGiving(mode_ == config::TunnelMode::local
                                ? BackgroundServiceTunnelState::disabled()
                                : degraded(BackgroundServiceTunnelDegradation::coreUnavailable),
                            "Kestrel could not disable Tunnel while Core is unavailable: ");
  }

  Outcome localMode() {
    if (mode_ != config::TunnelMode::local) return std::nullopt;
    return unregisterGiving(BackgroundServiceTunnelState::disabled(),
                            "Kestrel could not disable Tunnel for local mode: ");
  }

  Outcome componentNotReady() {
    if (controller_.cloudflaredComponentStatus().ready) return std::nullopt;
    return unregisterGiving(degraded(BackgroundServiceTunnelDegradation::componentUnavailable),
                            "Kestrel could not disable Tunnel while its optional component is "
                            "unavailable: ");
  }

  // The caller's word that the Core is ready is not enough when its agent is not enabled; the
  // Tunnel then keeps whatever registration it has.
  Outcome coreAgentNotEnabled() {
    if (controller_.coreAgentService()->status() == platform::AgentServiceStatus::enabled) {
      return std::nullopt;
    }
    return degraded(BackgroundServiceTunnelDegradation::coreUnavailable);
  }

  Outcome registration() {
    try {
      controller_.setTunnelEnabledWithinLifecycle(true);
    } catch (const std::exception& error) {
      log("Kestrel Tunnel registration failed: ", error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return std::nullopt;
  }

  Outcome processRunning() {
    if (!controller_.launchdProcessInspection(label_).isRunning()) return std::nullopt;
    return BackgroundServiceTunnelState::ready();
  }

  Outcome kickstart() {
    try {
      controller_.kickstartRegisteredService(label_, kTunnelActionName, false);
    } catch (const std::exception& error) {
      log("Kestrel Tunnel automatic recovery failed: ", error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return std::nullopt;
  }

  Outcome processAfterKickstart() {
    if (!controller_.waitForLaunchdPID(label_, kKickstartProcessWait)) return std::nullopt;
    return BackgroundServiceTunnelState::ready();
  }

  Outcome reregistration() {
    controller_.platform.log->log(
        "Kestrel Tunnel did not recover after kickstart; re-registering it once.");
    try {
      controller_.reregister(tunnel_, label_, kTunnelActionName);
      controller_.kickstartRegisteredService(label_, kTunnelActionName, false);
    } catch (const std::exception& error) {
      log("Kestrel Tunnel automatic recovery failed: ", error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return std::nullopt;
  }

  Outcome processAfterReregistration() {
    if (controller_.waitForLaunchdPID(label_, kReregisteredProcessWait)) {
      return BackgroundServiceTunnelState::ready();
    }
    return degraded(BackgroundServiceTunnelDegradation::processUnavailable);
  }

 private:
  static BackgroundServiceTunnelState degraded(BackgroundServiceTunnelDegradation reason) {
    return BackgroundServiceTunnelState::degraded(reason);
  }

  void log(std::string_view prefix, const std::exception& error) {
    controller_.platform.log->log(std::string(prefix) + error.what());
  }

  // Unregisters the Tunnel and gives `state`; a failed unregistration is logged after
  // `failurePrefix` and gives registrationUnavailable.
  Outcome unregisterGiving(BackgroundServiceTunnelState state, std::string_view failurePrefix) {
    try {
      controller_.unregister(tunnel_, label_);
    } catch (const std::exception& error) {
      log(failurePrefix, error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return state;
  }

  ServiceController& controller_;
  const config::TunnelMode mode_;
  const bool coreReady_;
  const std::shared_ptr<platform::AgentService> tunnel_;
  const std::string label_;
};

// The steps in the order they are tried; the first that decides wins.
constexpr std::array<TunnelReconciliation::Step, 11> kTunnelReconciliationSteps = {
    &TunnelReconciliation::awaitingApproval,            // 1
    &TunnelReconciliation::coreNotReady,                // 2
    &TunnelReconciliation::localMode,                   // 3
    &TunnelReconciliation::componentNotReady,           // 4
    &TunnelReconciliation::coreAgentNotEnabled,         // 5
    &TunnelReconciliation::registration,                // 6
    &TunnelReconciliation::processRunning,              // 7
    &TunnelReconciliation::kickstart,                   // 8
    &TunnelReconciliation::processAfterKickstart,       // 9
    &TunnelReconciliation::reregistration,              // 10
    &TunnelReconciliation::processAfterReregistration,  // 11
};

BackgroundServiceTunnelState TunnelReconciliation::run() {
  for (Step step : kTunnelReconciliationSteps) {
    if (Outcome state = (this->*step)()) return *state;
  }
  // The last step always decides.
  return degraded(BackgroundServiceTunnelDegradation::processUnavailable);
}

}  // namespace

config::TunnelMode ServiceController::configuredTunnelMode() const {
  return config::readTunnelMode(paths.tunnelEnvironmentFile());
}

BackgroundServiceTunnelState ServiceController::reconcileTunnelWithinLifecycle(
    config::TunnelMode mode, bool coreReady) {
  return TunnelReconciliation(*this, mode, coreReady).run();
}

std::optional<BackgroundServiceTunnelState> ServiceController::reconcileConfiguredTunnel() {
  config::TunnelMode mode;
  try {
    mode = configuredTunnelMode();
  } catch (const std::exception& error) {
    platform.log->log(std::string("Kestrel configured Tunnel reconciliation failed: ") +
                      error.what());
    return std::nullopt;
  }
  const bool coreReady =
      coreReadyForCurrentApp(std::nullopt, kConfiguredReconciliationReadyTimeout);
  return reconcileTunnelWithinLifecycle(mode, coreReady);
}

void ServiceController::reconcileTunnelRegistrationFromConfiguration() {
  withLifecycleTransaction(
      [](LifecycleTransaction& transaction) { transaction.service->reconcileConfiguredTunnel(); })
      .get();
}

void ServiceController::setTunnelEnabledWithinLifecycle(bool enabled) {
  if (enabled) {
    registerService(tunnelAgentService(), tunnelPlistName(),
                    paths.productIdentity.displayName + " Tunnel");
  } else {
    unregister(tunnelAgentService(), tunnelLabel());
  }
}

void ServiceController::setTunnelEnabled(bool enabled) {
  withLifecycleTransaction([enabled](LifecycleTransaction& transaction) {
    transaction.service->setTunnelEnabledWithinLifecycle(enabled);
  }).get();
}

void ServiceController::restartTunnelWithinLifecycle() {
  reregister(tunnelAgentService(), tunnelLabel(), kTunnelActionName);
}

void ServiceController::restartTunnel() {
  withLifecycleTransaction(
      [](LifecycleTransaction& transaction) { transaction.service->restartTunnelWithinLifecycle(); })
      .get();
}

}  // namespace tessel::services
