#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "services/core_command_probes.h"
#include "services/core_health_probe.h"
#include "services/launchctl.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// The Core's relay connection as far as the app can tell; the values 0 to 3 are stored.
enum class OrrinConnectionState {
  // No relay device identity.
  unpaired = 0,
  // Paired, and the Core says it is connected.
  connected = 1,
  // Paired, and the Core says it is not connected or was not asked.
  pairedNotConnected = 2,
  // The relay device file exists but cannot be read or is invalid.
  deviceFileError = 3,
};

// One snapshot of the Core service, from which the app decides what to show and do.
struct ServiceStatus {
  // The Core executable, the Skills manifest and kestrel.env all exist.
  bool installed = false;
  // The Core agent is enabled and launchd reports a process for it.
  bool coreRunning = false;
  // The Core's own "ok" from its health answer.
  bool healthy = false;
  // The Core agent is enabled and another process owns the Core's port.
  bool localConnectionInUse = false;
  // The version the Core reported in its health answer.
  std::optional<std::string> version;
  // kestrel.env as loaded for this snapshot; none when missing or invalid.
  std::optional<config::ServiceConfiguration> configuration;
  // The Core agent is enabled or awaiting approval.
  bool coreRegistered = false;
  // The Core agent awaits the user's approval.
  bool requiresApproval = false;
  OrrinConnectionState orrinState = OrrinConnectionState::unpaired;

  bool operator==(const ServiceStatus&) const = default;
};

// The Tunnel agent's snapshot.
struct TunnelServiceStatus {
  // Enabled or awaiting approval.
  bool registered = false;
  // Enabled, and launchd reports a process for it.
  bool running = false;

  bool operator==(const TunnelServiceStatus&) const = default;
};

// The agents' process ids as launchctl print shows them, registered or not.
struct ServiceProcessIDs {
  std::optional<std::int64_t> core;
  std::optional<std::int64_t> tunnel;

  bool operator==(const ServiceProcessIDs&) const = default;
};

// The time one status read may take as a whole. Each probe gets what remains of it (and no more
// than its own bound), and the probes left once it is spent are skipped as unavailable. The
// registration read comes first and is bounded by the service-management client itself, whose
// live bound is the same 5 s.
inline constexpr std::chrono::milliseconds kStatusReadBudget{5000};

// The snapshots the app polls: the Core's, the Tunnel's and the agents' pids. None throws.
class ServiceStatusReader {
 public:
  ServiceStatusReader(const config::AppPaths& paths, const ServicePlatform& platform,
                      const ServiceAgents& agents, const Launchctl& launchctl,
                      const CorePortOwnership& ownership, const CoreCommandLine& commands,
                      const CoreHealthProbe& health,
                      std::chrono::milliseconds budget = kStatusReadBudget);

  // The Core service's snapshot, assembled in the designed step order within the budget.
  ServiceStatus status() const;
  // The Tunnel agent's registration and process, within the budget.
  TunnelServiceStatus tunnelStatus() const;
  // The Core's and Tunnel's pids as launchctl print shows them.
  ServiceProcessIDs processIDs() const;

 private:
  class Budget;

  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
  const CorePortOwnership& ownership_;
  const CoreCommandLine& commands_;
  const CoreHealthProbe& health_;
  const std::chrono::milliseconds budget_;
};

}  // namespace tessel::services
