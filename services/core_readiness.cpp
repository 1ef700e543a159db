// The Core readiness ladder: register, kickstart once, re-register once, with a readiness wait
// after each rung, then one message.
#include <exception>
#include <optional>
#include <string>

#include "config/l10n.h"
#include "config/validation_error.h"
#include "services/messages.h"
#include "services/service_controller.h"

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

void ServiceController::ensureCoreReadyWithinLifecycle(bool forceRestart) {
  const std::optional<config::ServiceConfiguration> configuration =
      loadConfiguration(paths.configurationFile());
  if (!configuration) throw config::ValidationError(config::L10n::text(kConfigurationUnavailable));
  // Before any registration changes: a foreign listener would make every rung fail anyway.
  rejectExternalListener(configuration->port);

  const std::shared_ptr<platform::AgentService> service = coreAgentService();
  const std::string label = coreLabel();

  double firstWait = kRegisteredWait;
  if (forceRestart) {
    reregister(service, label, kCoreActionName);
    kickstartRegisteredService(label, kCoreActionName, false);
    firstWait = kForcedWait;
  } else {
    registerCoreIfNeeded();
  }
  if (coreReadyForCurrentApp(configuration, firstWait)) return;

  // An enabled agent without a process only needs starting; anything else (a stale or unhealthy
  // process, an agent awaiting approval) is killed and started again.
  const bool hasProcess = launchdProcessInspection(label).isRunning();
  const bool enabled = service->status() == platform::AgentServiceStatus::enabled;
  const bool killExisting = hasProcess || !enabled;
  platform.log->log(killExisting
                        ? "Kestrel Core is running but unhealthy or stale; kickstarting it once."
                        : "Kestrel Core is registered but has no running process; kickstarting "
                          "it once.");
  bool kickstarted = true;
  try {
    kickstartRegisteredService(label, kCoreActionName, killExisting);
  } catch (const std::exception& error) {
    // A job that launchd no longer has loaded (booted out behind the registration's back) cannot
    // be kickstarted; only the re-registration below loads it again.
    platform.log->log(std::string("Kestrel Core kickstart failed: ") + error.what());
    kickstarted = false;
  }
  if (kickstarted && coreReadyForCurrentApp(configuration, kKickstartWait)) return;

  platform.log->log("Kestrel Core did not recover after kickstart; re-registering it once.");
  reregister(service, label, kCoreActionName);
  kickstartRegisteredService(label, kCoreActionName, false);
  if (coreReadyForCurrentApp(configuration, kReregisteredWait)) return;

  throw config::ValidationError(config::L10n::text(kCoreHealthCheckDidNotPass));
}

}  // namespace tessel::services
