#pragma once

#include <optional>

#include "config/app_paths.h"
#include "config/service/tunnel_mode.h"
#include "services/core_command_probes.h"
#include "services/core_health_probe.h"
#include "services/launchctl.h"
#include "services/lifecycle_results.h"
#include "services/registration.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// The Tunnel agent brought in line with the configured tunnel mode and the Core's state, and
// the small operations that switch or restart it directly. Runs inside lifecycle operations.
class TunnelReconciler {
 public:
  TunnelReconciler(const config::AppPaths& paths, const ServicePlatform& platform,
                   const ServiceAgents& agents, const Launchctl& launchctl,
                   const AgentRegistration& registration, const CoreCommandLine& commands,
                   const CoreHealthProbe& health);

  // The tunnel mode cloudflared.env configures: local without the file; throws the read error,
  // and ValidationError "Kestrel configuration is not valid UTF-8 text." (looked up).
  config::TunnelMode configuredMode() const;
  // Brings the Tunnel agent in line with `mode` and the Core (first matching step wins) and
  // reports the state it reached; failures are logged and reported, never thrown.
  BackgroundServiceTunnelState reconcile(config::TunnelMode mode, bool coreReady) const;
  // Reads the mode and the Core's readiness (1.5 s) and reconciles the Tunnel; none, with a log
  // line and nothing changed, when the mode cannot be read.
  std::optional<BackgroundServiceTunnelState> reconcileConfigured() const;
  // Registers the Tunnel agent ("<displayName> Tunnel"; no kickstart, no wait) or unregisters it.
  void setEnabled(bool enabled) const;
  // Re-registers the Tunnel agent as "Kestrel Tunnel" (no kickstart).
  void restart() const;

 private:
  // One pass of the reconciliation and its steps.
  class Pass;

  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
  const AgentRegistration& registration_;
  const CoreCommandLine& commands_;
  const CoreHealthProbe& health_;
};

}  // namespace tessel::services
