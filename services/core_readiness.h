#pragma once

#include "config/app_paths.h"
#include "services/core_health_probe.h"
#include "services/core_port_ownership.h"
#include "services/launchctl.h"
#include "services/registration.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// The Core readiness ladder: register, kickstart once, re-register once, with a readiness wait
// after each rung, then one message.
class CoreReadinessLadder {
 public:
  CoreReadinessLadder(const config::AppPaths& paths, const ServicePlatform& platform,
                      const ServiceAgents& agents, const Launchctl& launchctl,
                      const AgentRegistration& registration, const CorePortOwnership& ownership,
                      const CoreHealthProbe& health);

  // Returns once the Core is ready for this app, throws otherwise; `forceRestart` re-registers
  // and kickstarts the Core before the first wait.
  void ensureReady(bool forceRestart) const;

 private:
  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
  const AgentRegistration& registration_;
  const CorePortOwnership& ownership_;
  const CoreHealthProbe& health_;
};

}  // namespace tessel::services
