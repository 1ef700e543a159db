/*
 * Puts the launchd registrations of Core and Tunnel back after an update and repairs agents that
 * are registered but not working. restoreRegistrations sends first the Core, then the Tunnel
 * through restoreRegistrationForUpdate, which unregisters the agent or re-registers it and turns
 * the final status into a word. recover is a separate entry that starts a repair only for an agent
 * that is wanted and whose status is enabled.
 */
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
  // There is no default, so a value outside the four named cases leaves the switch and reaches the
  // unknown-state throw after it.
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

UpdateRecovery::UpdateRecovery(const ServicePlatform& platform, const ServiceAgents& agents,
                               const Launchctl& launchctl, const AgentRegistration& registration,
                               const CoreHealthProbe& health, const CoreReadinessLadder& ladder,
                               const TunnelReconciler& tunnel)
    : platform_(platform),
      agents_(agents),
      launchctl_(launchctl),
      registration_(registration),
      health_(health),
      ladder_(ladder),
      tunnel_(tunnel) {}

DesktopUpdateRegistrationState UpdateRecovery::restoreRegistrations(bool coreEnabled,
                                                                   bool tunnelEnabled) const {
  DesktopUpdateRegistrationState state;
  state.core = restoreRegistrationForUpdate(agents_.core(), agents_.labels().core,
                                            kCoreDisplayName, coreEnabled);
  try {
    state.tunnel = restoreRegistrationForUpdate(agents_.tunnel(), agents_.labels().tunnel,
                                                kTunnelDisplayName, tunnelEnabled);
  } catch (...) {
    // The catch-all also takes exceptions not derived from std::exception; current_exception hands
    // over whichever one is being handled, so the text must be made inside the handler.
    platform_.log->log(
        logLine("Kestrel Tunnel registration could not be restored during update handoff: %@",
                config::errorDescription(std::current_exception())));
    state.tunnel = kRegistrationUnavailable;
  }
  return state;
}

std::string UpdateRecovery::restoreRegistrationForUpdate(
    const std::shared_ptr<platform::AgentService>& service, const std::string& label,
    const std::string& displayName, bool expectedEnabled) const {
  // An error from this unregistration goes straight to the caller; the tolerance for a pending
  // approval below covers just the re-registration.
  if (!expectedEnabled) {
    registration_.unregister(service, label);
    return kRegistrationDisabled;
  }
  try {
    restoreRegistration(service, label, displayName);
  } catch (...) {
    // Ending up awaiting the user's approval is a result, whatever step complained about it.
    if (service->status() != Status::requiresApproval) throw;
  }
  // The status is read afresh, because a registration that returned normally may still not have
  // taken: if the agent is then notFound, this throws instead of giving a word.
  return registrationWord(service->status(), displayName);
}

void UpdateRecovery::restoreRegistration(const std::shared_ptr<platform::AgentService>& service,
                                         const std::string& label,
                                         const std::string& displayName) const {
  // Both checks run before anything changes, so when one throws, the existing registration is
  // still in place.
  registration_.validatePersistentAppLocation();
  const std::string plistName = agents_.plistNameFor(label);
  registration_.validateBundledServiceDefinition(plistName, displayName);
  const Status status = service->status();
  // An agent awaiting approval counts as registered too and is taken down first; notRegistered and
  // notFound go directly to registerService.
  if (status == Status::enabled || status == Status::requiresApproval) {
    registration_.unregisterBeforeReregister(service, label);
  }
  registration_.registerService(service, plistName, displayName);
}

// A Tunnel that stays unsteady does not keep the Core from being checked. The Tunnel's conditions
// are tested left to right, so the wait for a stable process is spent only on a wanted, enabled
// one.
std::vector<std::string> UpdateRecovery::recover(bool coreEnabled, bool tunnelEnabled) const {
  const std::string tunnelLabel = agents_.labels().tunnel;
  // The Tunnel first; what goes wrong with it only reaches the log.
  if (tunnelEnabled && agents_.tunnel()->status() == Status::enabled &&
      !launchctl_.waitForStableProcess(tunnelLabel, 10.0)) {
    platform_.log->log("Kestrel Tunnel 注册显示 enabled 但进程未稳定，开始自动重新注册。");
    try {
      tunnel_.restart();
    } catch (...) {
      platform_.log->log(logLine("Kestrel Tunnel 自动重新注册失败：%@",
                                 config::errorDescription(std::current_exception())));
    }
    // Runs even if restart threw, so one failed repair can leave two log lines: the error and this
    // one.
    if (!launchctl_.waitForStableProcess(tunnelLabel, 10.0)) {
      platform_.log->log("Kestrel Tunnel 重新注册后进程仍未稳定。");
    }
  }

  // Then the Core: the first failure is the one problem reported, and ends the recovery.
  try {
    if (!coreEnabled || agents_.core()->status() != Status::enabled) return {};
    if (health_.coreReadyForCurrentApp(std::nullopt, 10.0)) return {};
    platform_.log->log("Kestrel Core 注册显示 enabled 但健康检查未通过，开始自动重新注册。");
    // The Tunnel is unregistered whatever tunnelEnabled says, before the Core is forced up. Only
    // the reconcile below brings it back here, and a throw from ensureReady skips that step.
    registration_.unregister(agents_.tunnel(), tunnelLabel);
    ladder_.ensureReady(true);
    // Passing true is justified because ensureReady has returned without throwing. The resulting
    // state is dropped, so a degraded Tunnel is no reported problem, while an unreadable mode
    // throws into the handler below.
    if (tunnelEnabled) tunnel_.reconcile(tunnel_.configuredMode(), true);
  } catch (...) {
    return {config::errorDescription(std::current_exception())};
  }
  return {};
}

}  // namespace tessel::services
