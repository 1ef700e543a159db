#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/service_management.h"
#include "services/core_health_probe.h"
#include "services/core_readiness.h"
#include "services/launchctl.h"
#include "services/registration.h"
#include "services/service_agents.h"
#include "services/service_platform.h"
#include "services/tunnel_reconciliation.h"

namespace tessel::services {

// The registration words an update restore reports for each agent, copied by the update client
// into its hand-off record.
inline constexpr const char* kRegistrationEnabled = "enabled";
inline constexpr const char* kRegistrationRequiresApproval = "requires_approval";
inline constexpr const char* kRegistrationDisabled = "disabled";
// Only for the Tunnel: restoring its registration failed.
inline constexpr const char* kRegistrationUnavailable = "unavailable";

// How the Core and Tunnel registrations ended after an update restore.
struct DesktopUpdateRegistrationState {
  // "enabled", "requires_approval" or "disabled".
  std::string core;
  // The same words, or "unavailable".
  std::string tunnel;

  bool operator==(const DesktopUpdateRegistrationState&) const = default;
};

// The agents' registrations put back after an update, and the repair of agents that came back
// unhealthy; each runs inside a lifecycle operation.
class UpdateRecovery {
 public:
  UpdateRecovery(const ServicePlatform& platform, const ServiceAgents& agents,
                 const Launchctl& launchctl, const AgentRegistration& registration,
                 const CoreHealthProbe& health, const CoreReadinessLadder& ladder,
                 const TunnelReconciler& tunnel);

  // Restores the Core agent (its error is thrown, the Tunnel then untouched), then the Tunnel
  // agent, whose failure is logged and reported "unavailable".
  DesktopUpdateRegistrationState restoreRegistrations(bool coreEnabled, bool tunnelEnabled) const;
  // Unregisters an unwanted agent ("disabled"), or re-registers a wanted one under this bundle
  // and reports its status word; a failed re-registration that left it awaiting approval is
  // "requires_approval". Throws ValidationError with `displayName` for a gone or unknown status.
  std::string restoreRegistrationForUpdate(const std::shared_ptr<platform::AgentService>& service,
                                           const std::string& label,
                                           const std::string& displayName,
                                           bool expectedEnabled) const;
  // Location and definition checks, an unregistration of a registered `service` that waits for
  // launchd to settle, then registerService.
  void restoreRegistration(const std::shared_ptr<platform::AgentService>& service,
                           const std::string& label, const std::string& displayName) const;
  // Re-registers an enabled Tunnel whose process is not steady (failures only logged), then
  // forces the ladder on an enabled Core that is not ready for this app. Returns at most one
  // problem text, the first Core-side failure. Never throws.
  std::vector<std::string> recover(bool coreEnabled, bool tunnelEnabled) const;

 private:
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
  const AgentRegistration& registration_;
  const CoreHealthProbe& health_;
  const CoreReadinessLadder& ladder_;
  const TunnelReconciler& tunnel_;
};

// A readable form for test output.
void PrintTo(const DesktopUpdateRegistrationState& state, std::ostream* out);

}  // namespace tessel::services
