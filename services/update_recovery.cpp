#include "services/update_recovery.h"

#include <exception>
#include <ostream>
#include <string>
#include <string_view>

#include "config/error_description.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "services/messages.h"
#include "services/service_controller.h"

namespace tessel::services {

namespace {

using Status = platform::AgentServiceStatus;

constexpr const char* kCoreDisplayName = "Kestrel Core";
constexpr const char* kTunnelDisplayName = "Kestrel Tunnel";

// An untranslated log line with the one %@ filled.
std::string logLine(std::string_view format, const std::string& argument) {
  return config::formatMessage(format, {argument});
}

// The word for a restored agent's status; a gone or unknown status is an error naming it.
std::string registrationWord(Status status, const std::string& displayName) {
  switch (status) {
    case Status::enabled:
      return kRegistrationEnabled;
    case Status::requiresApproval:
      return kRegistrationRequiresApproval;
    case Status::notRegistered:
    case Status::notFound:
      throw config::ValidationError(config::formatMessage(
          config::L10n::text(kUpdateRegistrationNotAvailable), {displayName}));
  }
  throw config::ValidationError(config::formatMessage(
      config::L10n::text(kUpdateRegistrationUnknownState), {displayName}));
}

}  // namespace

void PrintTo(const DesktopUpdateRegistrationState& state, std::ostream* out) {
  *out << "{core: " << state.core << ", tunnel: " << state.tunnel << "}";
}

DesktopUpdateRegistrationState ServiceController::restoreBackgroundServiceRegistrationsForUpdate(
    bool coreEnabled, bool tunnelEnabled) {
  return lifecycleCoordinator
      .run([self = shared_from_this(), coreEnabled, tunnelEnabled] {
        return self->restoreBackgroundServiceRegistrationsForUpdateWithinLifecycle(coreEnabled,
                                                                                    tunnelEnabled);
      })
      .get();
}

DesktopUpdateRegistrationState
ServiceController::restoreBackgroundServiceRegistrationsForUpdateWithinLifecycle(
    bool coreEnabled, bool tunnelEnabled) {
  DesktopUpdateRegistrationState state;
  state.core =
      restoreRegistrationForUpdate(coreAgentService(), coreLabel(), kCoreDisplayName, coreEnabled);
  try {
    state.tunnel = restoreRegistrationForUpdate(tunnelAgentService(), tunnelLabel(),
                                                kTunnelDisplayName, tunnelEnabled);
  } catch (...) {
    platform.log->log(
        logLine("Kestrel Tunnel registration could not be restored during update handoff: %@",
                config::errorDescription(std::current_exception())));
    state.tunnel = kRegistrationUnavailable;
  }
  return state;
}

std::string ServiceController::restoreRegistrationForUpdate(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    const std::string& displayName, bool expectedEnabled) {
  if (!expectedEnabled) {
    unregister(service, label);
    return kRegistrationDisabled;
  }
  try {
    restoreRegistration(service, label, displayName);
  } catch (...) {
    // Ending up awaiting the user's approval is a result, whatever step complained about it.
    if (service->status() != Status::requiresApproval) throw;
  }
  return registrationWord(service->status(), displayName);
}

void ServiceController::restoreRegistration(const std::shared_ptr<platform::AgentService>& service,
                                            const std::string& label,
                                            const std::string& displayName) {
  validatePersistentAppLocation();
  const std::string plistName = label == coreLabel() ? corePlistName() : tunnelPlistName();
  validateBundledServiceDefinition(plistName, displayName);
  const Status status = service->status();
  if (status == Status::enabled || status == Status::requiresApproval) {
    unregisterBeforeReregister(service, label);
  }
  registerService(service, plistName, displayName);
}

std::vector<std::string> ServiceController::recoverBackgroundServicesAfterUpdate(
    bool coreEnabled, bool tunnelEnabled) {
  try {
    return lifecycleCoordinator
        .run([self = shared_from_this(), coreEnabled, tunnelEnabled] {
          return self->recoverBackgroundServicesAfterUpdateWithinLifecycle(coreEnabled,
                                                                           tunnelEnabled);
        })
        .get();
  } catch (...) {
    return {config::errorDescription(std::current_exception())};
  }
}

std::vector<std::string> ServiceController::recoverBackgroundServicesAfterUpdateWithinLifecycle(
    bool coreEnabled, bool tunnelEnabled) {
  // The Tunnel first; what goes wrong with it only reaches the log.
  if (tunnelEnabled && tunnelAgentService()->status() == Status::enabled &&
      !waitForTunnelProcess(10.0)) {
    platform.log->log("Kestrel Tunnel 注册显示 enabled 但进程未稳定，开始自动重新注册。");
    try {
      restartTunnelWithinLifecycle();
    } catch (...) {
      platform.log->log(logLine("Kestrel Tunnel 自动重新注册失败：%@",
                                config::errorDescription(std::current_exception())));
    }
    if (!waitForTunnelProcess(10.0)) {
      platform.log->log("Kestrel Tunnel 重新注册后进程仍未稳定。");
    }
  }

  // Then the Core: the first failure is the one problem reported, and ends the recovery.
  try {
    if (!coreEnabled || coreAgentService()->status() != Status::enabled) return {};
    if (coreReadyForCurrentApp(std::nullopt, 10.0)) return {};
    platform.log->log("Kestrel Core 注册显示 enabled 但健康检查未通过，开始自动重新注册。");
    unregister(tunnelAgentService(), tunnelLabel());
    ensureCoreReadyWithinLifecycle(true);
    if (tunnelEnabled) reconcileTunnelWithinLifecycle(configuredTunnelMode(), true);
  } catch (...) {
    return {config::errorDescription(std::current_exception())};
  }
  return {};
}

}  // namespace tessel::services
