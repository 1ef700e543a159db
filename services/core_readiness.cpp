#include "services/core_readiness.h"

#include <exception>
#include <optional>
#include <string>

#include "config/l10n.h"
#include "config/validation_error.h"
#include "services/messages.h"

namespace tessel::services {
namespace {

// The name the ladder's re-registrations and kickstarts give the Core in their messages.
constexpr const char* kCoreActionName = "Kestrel Core";

// Readiness waits after each rung, in seconds.
constexpr double kRegisteredWait = 1.5;
constexpr double kForcedWait = 3.0;
constexpr double kKickstartWait = 3.0;
constexpr double kReregisteredWait = 6.0;

std::optional<config::ServiceConfiguration> loadConfiguration(const std::filesystem::path& file) {
  try {
    return config::ServiceConfiguration::load(file);
  } catch (const std::exception&) {
    // A file that cannot be read is no configuration, as a missing one.
    return std::nullopt;
  }
}

}  // namespace

CoreReadinessLadder::CoreReadinessLadder(const config::AppPaths& paths,
                                         const ServicePlatform& platform,
                                         const ServiceAgents& agents, const Launchctl& launchctl,
                                         const AgentRegistration& registration,
                                         const CorePortOwnership& ownership,
                                         const CoreHealthProbe& health)
    : paths_(paths),
      platform_(platform),
      agents_(agents),
      launchctl_(launchctl),
      registration_(registration),
      ownership_(ownership),
      health_(health) {}

void CoreReadinessLadder::ensureReady(bool forceRestart) const {
  const std::optional<config::ServiceConfiguration> configuration =
      loadConfiguration(paths_.configurationFile());
  if (!configuration) throw config::ValidationError(config::L10n::text(kConfigurationUnavailable));
  // Before any registration changes: a foreign listener would make every rung fail anyway.
  ownership_.rejectExternalListener(configuration->port);

  const std::shared_ptr<platform::AgentService> service = agents_.core();
  const std::string label = agents_.labels().core;

  double firstWait = kRegisteredWait;
  if (forceRestart) {
    registration_.reregister(service, label, kCoreActionName);
    launchctl_.kickstart(label, kCoreActionName, false);
    firstWait = kForcedWait;
  } else {
    registration_.registerCoreIfNeeded();
  }
  if (health_.coreReadyForCurrentApp(configuration, firstWait)) return;

  // An enabled agent without a process only needs starting; anything else (a stale or unhealthy
  // process, an agent awaiting approval) is killed and started again.
  const bool hasProcess = launchctl_.inspect(label).isRunning();
  const bool enabled = service->status() == platform::AgentServiceStatus::enabled;
  const bool killExisting = hasProcess || !enabled;
  platform_.log->log(killExisting
                        ? "Kestrel Core is running but unhealthy or stale; kickstarting it once."
                        : "Kestrel Core is registered but has no running process; kickstarting "
                          "it once.");
  bool kickstarted = true;
  try {
    launchctl_.kickstart(label, kCoreActionName, killExisting);
  } catch (const std::exception& error) {
    // A job that launchd no longer has loaded (booted out behind the registration's back) cannot
    // be kickstarted; only the re-registration below loads it again.
    platform_.log->log(std::string("Kestrel Core kickstart failed: ") + error.what());
    kickstarted = false;
  }
  if (kickstarted && health_.coreReadyForCurrentApp(configuration, kKickstartWait)) return;

  platform_.log->log("Kestrel Core did not recover after kickstart; re-registering it once.");
  registration_.reregister(service, label, kCoreActionName);
  launchctl_.kickstart(label, kCoreActionName, false);
  if (health_.coreReadyForCurrentApp(configuration, kReregisteredWait)) return;

  throw config::ValidationError(config::L10n::text(kCoreHealthCheckDidNotPass));
}

}  // namespace tessel::services
