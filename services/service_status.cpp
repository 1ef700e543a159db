/*
 * Builds snapshots of the two agents from their registration, launchd's view of their processes,
 * the listeners on the Core's port and, for a Core that owns its port, its command line and health
 * endpoint. In the full Core read, later probes run only when the earlier answers make them
 * meaningful. That read and the Tunnel's each divide one deadline among their steps, so a slow
 * step leaves less time for those after it.
 */
#include "services/service_status.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/cancellation.h"
#include "config/orrin_device_status.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using platform::AgentServiceStatus;

bool isExecutableFile(const fs::path& file) {
  std::error_code error;
  // Directories can carry the execute bit too, so the regular file test is needed beside access().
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

// The deadline of one read on the platform's clock.
class ServiceStatusReader::Budget {
 public:
  Budget(base::Clock& clock, std::chrono::milliseconds total)
      : clock_(clock), deadline_(clock.now() + total) {}

  // What remains, no more than `bound`; zero once the budget is spent.
  std::chrono::milliseconds remaining(std::chrono::milliseconds bound) const {
    // Rounding down never grants a step more time than is left: 250.7 ms becomes 250 ms.
    auto left = std::chrono::floor<std::chrono::milliseconds>(deadline_ - clock_.now());
    // With 1500 ms left and a bound of 2000 the step gets 1500, with 5000 left it gets 2000, and
    // past the deadline the negative remainder becomes 0. The bound must not be negative, because
    // std::clamp requires its lower limit not to exceed the upper one.
    return std::clamp(left, std::chrono::milliseconds(0), bound);
  }

 private:
  base::Clock& clock_;
  const base::SteadyTime deadline_;
};

ServiceStatusReader::ServiceStatusReader(const config::AppPaths& paths,
                                         const ServicePlatform& platform,
                                         const ServiceAgents& agents, const Launchctl& launchctl,
                                         const CorePortOwnership& ownership,
                                         const CoreCommandLine& commands,
                                         const CoreHealthProbe& health,
                                         std::chrono::milliseconds budget)
    : paths_(paths),
      platform_(platform),
      agents_(agents),
      launchctl_(launchctl),
      ownership_(ownership),
      commands_(commands),
      health_(health),
      budget_(budget) {}

ServiceStatus ServiceStatusReader::status() const {
  ServiceStatus snapshot;
  // Without a complete installation, neither launchd nor the Core is asked and the other fields
  // keep their defaults.
  if (!runtimeInstalled(paths_)) return snapshot;
  snapshot.installed = true;

  const Budget budget(*platform_.clock, budget_);
  const std::string label = agents_.labels().core;
  snapshot.configuration = config::ServiceConfiguration::load(paths_.configurationFile());
  const config::OrrinDeviceStatus device = config::OrrinDeviceStatus::load(paths_.orrinDeviceFile());
  // Read once: both launchd inspections around the listing are gated by this one answer.
  const AgentServiceStatus registration = agents_.core()->status();
  const bool enabled = registration == AgentServiceStatus::enabled;
  // The remaining time is worked out at each call, so the second inspection gets only what the
  // first and the listing have left over.
  auto inspectCore = [&] {
    return launchctl_.inspectRegistered(registration, label,
                                        budget.remaining(platform_.launchctlTimeout));
  };
  const LaunchdProcessInspection first = inspectCore();

  // Stays empty without a configuration, since there is no port to check. An empty optional equals
  // neither foreign nor owned, so both tests below are then false.
  std::optional<CoreListenerOwnership> ownership;
  if (snapshot.configuration) {
    const int port = snapshot.configuration->port;
    // The listing must fall between the two inspections so that it can be compared with launchd's
    // view before and after it. Separate statements fix that order; as function arguments the
    // calls could run in any order.
    TCPListenerInspection listeners =
        ownership_.listenerInspector(budget.remaining(platform_.lsofTimeout)).inspect(port);
    LaunchdProcessInspection second = inspectCore();
    ownership = coreListenerOwnership(first, second, listeners, port);
  }
  snapshot.localConnectionInUse = enabled && ownership == CoreListenerOwnership::foreign;

  std::optional<bool> orrinConnected;
  // Only a Core that owns its port is probed, so another program's answer is never taken for the
  // Core's. Being owned also implies that the configuration was loaded, which the dereference
  // below relies on.
  if (enabled && first.isRunning() && ownership == CoreListenerOwnership::owned) {
    if (device.isPaired) {
      orrinConnected = commands_.fetchOrrinConnected(budget.remaining(platform_.coreCommandTimeout));
    }
    if (auto url = healthURL(*snapshot.configuration)) {
      try {
        if (auto payload = health_.fetch(*url, {}, budget.remaining(kHealthRequestTimeout))) {
          // The version is recorded even when the payload reports that it is not ok.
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
  // A device file error takes precedence over the paired flag.
  if (device.errorMessage) {
    snapshot.orrinState = OrrinConnectionState::deviceFileError;
  } else if (device.isPaired) {
    // The connection is unknown when the Core was not probed, and unknown is shown as not
    // connected.
    snapshot.orrinState = orrinConnected.value_or(false) ? OrrinConnectionState::connected
                                                         : OrrinConnectionState::pairedNotConnected;
  } else {
    snapshot.orrinState = OrrinConnectionState::unpaired;
  }
  return snapshot;
}

TunnelServiceStatus ServiceStatusReader::tunnelStatus() const {
  const Budget budget(*platform_.clock, budget_);
  const AgentServiceStatus registration = agents_.tunnel()->status();
  // Launchd is asked only about an enabled agent. One awaiting approval still gives true for the
  // first value, but never counts as running.
  if (registration != AgentServiceStatus::enabled) {
    return TunnelServiceStatus{registration == AgentServiceStatus::requiresApproval, false};
  }
  const auto bound = budget.remaining(platform_.launchctlTimeout);
  return TunnelServiceStatus{true, launchctl_.inspect(agents_.labels().tunnel, bound).isRunning()};
}

ServiceProcessIDs ServiceStatusReader::processIDs() const {
  auto pidOf = [](const LaunchdProcessInspection& inspection) -> std::optional<std::int64_t> {
    // A pid is passed on only for a running process.
    if (!inspection.isRunning()) return std::nullopt;
    return inspection.pid;
  };
  ServiceProcessIDs ids;
  ids.core = pidOf(launchctl_.inspect(agents_.labels().core));
  ids.tunnel = pidOf(launchctl_.inspect(agents_.labels().tunnel));
  return ids;
}

}  // namespace tessel::services
