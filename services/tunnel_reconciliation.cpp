#include "services/tunnel_reconciliation.h"

#include <array>
#include <exception>
#include <optional>
#include <string>

#include "config/service/tunnel_mode.h"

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

}  // namespace

// One pass of the Tunnel reconciliation: what its steps share, and the steps themselves. Each
// step either decides the state (the reconciliation ends there) or gives none and lets the next
// one look.
class TunnelReconciler::Pass {
 public:
  using Outcome = std::optional<BackgroundServiceTunnelState>;
  using Step = Outcome (Pass::*)();

  Pass(const TunnelReconciler& reconciler, config::TunnelMode mode, bool coreReady)
      : reconciler_(reconciler),
        mode_(mode),
        coreReady_(coreReady),
        tunnel_(reconciler.agents_.tunnel()),
        label_(reconciler.agents_.labels().tunnel) {}

  // Runs the steps in their order until one decides.
  BackgroundServiceTunnelState run();

  // The steps, in the order run() tries them.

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
    if (reconciler_.commands_.cloudflaredComponentStatus().ready) return std::nullopt;
    return unregisterGiving(degraded(BackgroundServiceTunnelDegradation::componentUnavailable),
                            "Kestrel could not disable Tunnel while its optional component is "
                            "unavailable: ");
  }

  // The caller's word that the Core is ready is not enough when its agent is not enabled; the
  // Tunnel then keeps whatever registration it has.
  Outcome coreAgentNotEnabled() {
    if (reconciler_.agents_.core()->status() == platform::AgentServiceStatus::enabled) {
      return std::nullopt;
    }
    return degraded(BackgroundServiceTunnelDegradation::coreUnavailable);
  }

  Outcome registration() {
    try {
      reconciler_.setEnabled(true);
    } catch (const std::exception& error) {
      log("Kestrel Tunnel registration failed: ", error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return std::nullopt;
  }

  Outcome processRunning() {
    if (!reconciler_.launchctl_.inspect(label_).isRunning()) return std::nullopt;
    return BackgroundServiceTunnelState::ready();
  }

  Outcome kickstart() {
    try {
      reconciler_.launchctl_.kickstart(label_, kTunnelActionName, false);
    } catch (const std::exception& error) {
      log("Kestrel Tunnel automatic recovery failed: ", error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return std::nullopt;
  }

  Outcome processAfterKickstart() {
    if (!reconciler_.launchctl_.waitForPID(label_, kKickstartProcessWait)) return std::nullopt;
    return BackgroundServiceTunnelState::ready();
  }

  Outcome reregistration() {
    reconciler_.platform_.log->log(
        "Kestrel Tunnel did not recover after kickstart; re-registering it once.");
    try {
      reconciler_.registration_.reregister(tunnel_, label_, kTunnelActionName);
      reconciler_.launchctl_.kickstart(label_, kTunnelActionName, false);
    } catch (const std::exception& error) {
      log("Kestrel Tunnel automatic recovery failed: ", error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return std::nullopt;
  }

  Outcome processAfterReregistration() {
    if (reconciler_.launchctl_.waitForPID(label_, kReregisteredProcessWait)) {
      return BackgroundServiceTunnelState::ready();
    }
    return degraded(BackgroundServiceTunnelDegradation::processUnavailable);
  }

 private:
  static BackgroundServiceTunnelState degraded(BackgroundServiceTunnelDegradation reason) {
    return BackgroundServiceTunnelState::degraded(reason);
  }

  void log(std::string_view prefix, const std::exception& error) {
    reconciler_.platform_.log->log(std::string(prefix) + error.what());
  }

  // Unregisters the Tunnel and gives `state`; a failed unregistration is logged after
  // `failurePrefix` and gives registrationUnavailable.
  Outcome unregisterGiving(BackgroundServiceTunnelState state, std::string_view failurePrefix) {
    try {
      reconciler_.registration_.unregister(tunnel_, label_);
    } catch (const std::exception& error) {
      log(failurePrefix, error);
      return degraded(BackgroundServiceTunnelDegradation::registrationUnavailable);
    }
    return state;
  }

  const TunnelReconciler& reconciler_;
  const config::TunnelMode mode_;
  const bool coreReady_;
  const std::shared_ptr<platform::AgentService> tunnel_;
  const std::string label_;
};

BackgroundServiceTunnelState TunnelReconciler::Pass::run() {
  // The steps in the order they are tried; the first that decides wins.
  static constexpr std::array<Step, 11> kTunnelReconciliationSteps = {
      &Pass::awaitingApproval,      &Pass::coreNotReady,
      &Pass::localMode,             &Pass::componentNotReady,
      &Pass::coreAgentNotEnabled,   &Pass::registration,
      &Pass::processRunning,        &Pass::kickstart,
      &Pass::processAfterKickstart, &Pass::reregistration,
      &Pass::processAfterReregistration,
  };
  for (Step step : kTunnelReconciliationSteps) {
    if (Outcome state = (this->*step)()) return *state;
  }
  // The last step always decides.
  return degraded(BackgroundServiceTunnelDegradation::processUnavailable);
}

TunnelReconciler::TunnelReconciler(const config::AppPaths& paths, const ServicePlatform& platform,
                                   const ServiceAgents& agents, const Launchctl& launchctl,
                                   const AgentRegistration& registration,
                                   const CoreCommandLine& commands, const CoreHealthProbe& health)
    : paths_(paths),
      platform_(platform),
      agents_(agents),
      launchctl_(launchctl),
      registration_(registration),
      commands_(commands),
      health_(health) {}

config::TunnelMode TunnelReconciler::configuredMode() const {
  return config::readTunnelMode(paths_.tunnelEnvironmentFile());
}

BackgroundServiceTunnelState TunnelReconciler::reconcile(config::TunnelMode mode,
                                                         bool coreReady) const {
  return Pass(*this, mode, coreReady).run();
}

std::optional<BackgroundServiceTunnelState> TunnelReconciler::reconcileConfigured() const {
  config::TunnelMode mode;
  try {
    mode = configuredMode();
  } catch (const std::exception& error) {
    platform_.log->log(std::string("Kestrel configured Tunnel reconciliation failed: ") +
                       error.what());
    return std::nullopt;
  }
  const bool coreReady =
      health_.coreReadyForCurrentApp(std::nullopt, kConfiguredReconciliationReadyTimeout);
  return reconcile(mode, coreReady);
}

void TunnelReconciler::setEnabled(bool enabled) const {
  if (enabled) {
    registration_.registerService(agents_.tunnel(), agents_.tunnelPlistName(),
                                  paths_.productIdentity.displayName + " Tunnel");
  } else {
    registration_.unregister(agents_.tunnel(), agents_.labels().tunnel);
  }
}

void TunnelReconciler::restart() const {
  registration_.reregister(agents_.tunnel(), agents_.labels().tunnel, kTunnelActionName);
}

}  // namespace tessel::services
