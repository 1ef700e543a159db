#pragma once

#include "services/core_health_probe.h"
#include "services/core_readiness.h"
#include "services/lifecycle_results.h"
#include "services/registration.h"
#include "services/service_agents.h"
#include "services/service_platform.h"
#include "services/tunnel_reconciliation.h"

namespace tessel::services {

// Starting and stopping the two agents together, and the reconciliation at launch; each runs
// inside a lifecycle operation.
class ServiceStartStop {
 public:
  ServiceStartStop(const ServicePlatform& platform, const ServiceAgents& agents,
                   const AgentRegistration& registration, const CoreHealthProbe& health,
                   const CoreReadinessLadder& ladder, const TunnelReconciler& tunnel);

  // Quiets the Tunnel unless the Core is ready (or always, when forced, unless it awaits
  // approval), makes the Core ready and reconciles the Tunnel with the configured mode. Throws
  // the mode's read error before anything changes, and the Core ladder's error.
  BackgroundServiceLifecycleResult start(bool forceCoreRestart) const;
  // Unregisters the Tunnel, then the Core, whatever the first gave; throws one ValidationError
  // naming each failure on its own line ("Kestrel Tunnel: ...", "Kestrel Core: ...").
  void stop() const;
  // An enabled Core agent is started; a gone or unapproved one only has the Tunnel reconciled
  // as not ready; an unknown status changes nothing. Every failure is logged and reported as
  // Core not ready with the Tunnel degraded(coreUnavailable). Never throws.
  BackgroundServiceLifecycleResult reconcileOnLaunch() const;

 private:
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const AgentRegistration& registration_;
  const CoreHealthProbe& health_;
  const CoreReadinessLadder& ladder_;
  const TunnelReconciler& tunnel_;
};

}  // namespace tessel::services
