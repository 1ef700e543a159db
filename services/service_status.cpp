#include "services/service_status.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/cancellation.h"
#include "config/orrin_device_status.h"
#include "services/service_controller.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using platform::AgentServiceStatus;

bool isExecutableFile(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

bool itemExists(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error);
}

// The Core executable, the Skills manifest and the Core's configuration file, checked in this
// order and no further than the first that is missing.
bool runtimeInstalled(const config::AppPaths& paths) {
  return isExecutableFile(paths.coreExecutable()) &&
         itemExists(paths.coreSkillsDirectory() / "manifest.json") &&
         itemExists(paths.configurationFile());
}

}  // namespace

ServiceStatus ServiceController::status() {
  ServiceStatus snapshot;
  if (!runtimeInstalled(paths)) return snapshot;
  snapshot.installed = true;

  snapshot.configuration = config::ServiceConfiguration::load(paths.configurationFile());
  const config::OrrinDeviceStatus device = config::OrrinDeviceStatus::load(paths.orrinDeviceFile());
  const AgentServiceStatus registration = coreAgentService()->status();
  const bool enabled = registration == AgentServiceStatus::enabled;
  const LaunchdProcessInspection first = inspectCoreLaunchdProcess();

  std::optional<CoreListenerOwnership> ownership;
  if (snapshot.configuration) {
    const int port = snapshot.configuration->port;
    TCPListenerInspection listeners = listenerInspector().inspect(port);
    LaunchdProcessInspection second = inspectCoreLaunchdProcess();
    ownership = coreListenerOwnership(first, second, listeners, port);
  }
  snapshot.localConnectionInUse = enabled && ownership == CoreListenerOwnership::foreign;

  std::optional<bool> orrinConnected;
  if (enabled && first.isRunning() && ownership == CoreListenerOwnership::owned) {
    if (device.isPaired) orrinConnected = fetchOrrinConnected();
    if (auto url = healthURL(*snapshot.configuration)) {
      try {
        if (auto payload = fetchHealth(*url)) {
          snapshot.healthy = payload->ok;
          snapshot.version = payload->version;
        }
      } catch (const base::CancellationError&) {
        // A cancelled probe leaves the Core unhealthy for this snapshot, as a failed one does.
      }
    }
  }

  snapshot.coreRunning = enabled && first.isRunning();
  snapshot.coreRegistered = enabled || registration == AgentServiceStatus::requiresApproval;
  snapshot.requiresApproval = registration == AgentServiceStatus::requiresApproval;
  if (device.errorMessage) {
    snapshot.orrinState = OrrinConnectionState::deviceFileError;
  } else if (device.isPaired) {
    snapshot.orrinState = orrinConnected.value_or(false) ? OrrinConnectionState::connected
                                                         : OrrinConnectionState::pairedNotConnected;
  } else {
    snapshot.orrinState = OrrinConnectionState::unpaired;
  }
  return snapshot;
}

TunnelServiceStatus ServiceController::tunnelStatus() {
  const AgentServiceStatus registration = tunnelAgentService()->status();
  if (registration != AgentServiceStatus::enabled) {
    return TunnelServiceStatus{registration == AgentServiceStatus::requiresApproval, false};
  }
  return TunnelServiceStatus{true, launchdProcessInspection(tunnelLabel()).isRunning()};
}

ServiceProcessIDs ServiceController::updateServiceProcessIDs() {
  auto pidOf = [](const LaunchdProcessInspection& inspection) -> std::optional<std::int64_t> {
    if (!inspection.isRunning()) return std::nullopt;
    return inspection.pid;
  };
  ServiceProcessIDs ids;
  ids.core = pidOf(launchdProcessInspection(coreLabel()));
  ids.tunnel = pidOf(launchdProcessInspection(tunnelLabel()));
  return ids;
}

}  // namespace tessel::services
