/*
 * Carries out the switches for the background services, browser automation and launch at login.
 * The two service switches share one path, which begins a service mutation, clears the old error,
 * makes the change and then reads the service snapshot again whether or not it worked. Failures
 * arrive there as exceptions, and a port conflict is kept apart from the others. A mutation that
 * was begun must be ended on every way out, or later changes are refused.
 */
#include <exception>
#include <utility>

#include "app/messages.h"
#include "app/model/system_view_model.h"
#include "config/managed_runtime_error.h"

namespace tessel::app {

using Field = TesselSystemField;

base::Task<bool> TesselSystemViewModel::setServiceEnabled(bool enabled) {
  bool changed =
      co_await setProductServiceEnabled(enabled, enabled ? kServiceNotStarted : kServiceNotStopped);
  co_return changed;
}

base::Task<bool> TesselSystemViewModel::setBackgroundRunningAllowed(bool allowed) {
  bool changed = co_await setProductServiceEnabled(allowed, kBackgroundRunningNotUpdated);
  co_return changed;
}

// Returns true only when the change worked. If another change is running it returns false and
// leaves the shown error alone.
base::Task<bool> TesselSystemViewModel::setProductServiceEnabled(bool enabled,
                                                                 std::string_view failureText) {
  if (!tryBeginServiceMutation()) co_return false;
  if (enabled) {
    localConnectionFailure_.reset();
  } else if (pendingTunnelRecovery_) {
    // A switched-off service needs no Tunnel recovery.
    pendingTunnelRecovery_ = false;
    dependencies_.savePendingTunnelRecovery(false);
  }
  publish(Field::errorSection, errorSection_, TesselSection::settings);
  publish(Field::errorMessage, errorMessage_, std::nullopt);
  bool failed = false;
  std::optional<bool> conflictRecoveryFailed;
  try {
    co_await updateProductService(enabled);
  } catch (const config::ManagedRuntimeError& error) {
    // No text is published here; the outcome is held until the snapshot has been applied.
    failed = true;
    conflictRecoveryFailed = error.recoveryFailed();
  } catch (...) {
    failed = true;
    publish(Field::errorMessage, errorMessage_, text(failureText));
  }
  co_await readAndApplyServiceSnapshot();
  // A conflict the snapshot recorded is over once the change itself worked.
  if (!failed) localConnectionFailure_.reset();
  // Comes after the snapshot, so this change's own outcome, including a failed cleanup, is
  // recorded last.
  if (conflictRecoveryFailed) recordLocalConnectionFailure(*conflictRecoveryFailed);
  endServiceMutation();
  co_return !failed;
}

base::Task<void> TesselSystemViewModel::updateProductService(bool enabled) {
  if (enabled) {
    co_await startProductService();
    co_return;
  }
  // A failed Tunnel stop leaves the Core running.
  co_await dependencies_.stopTunnel();
  co_await dependencies_.stopServiceCore();
}

// Starts the Core before the Tunnel and, if either fails, tries to undo the start before passing
// the failure on. The exception is stored because co_await is not allowed inside a catch block.
base::Task<void> TesselSystemViewModel::startProductService() {
  std::exception_ptr failure;
  bool portConflict = false;
  try {
    co_await dependencies_.startServiceCore();
    co_await dependencies_.reconcileTunnel();
    co_return;
  } catch (const config::ManagedRuntimeError&) {
    failure = std::current_exception();
    portConflict = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // Undo what may have started.
  bool tunnelStopped = co_await succeeds(&TesselSystemDependencies::stopTunnel);
  if (portConflict) {
    // After a conflict the Core is stopped even if the Tunnel stop failed. If either stop failed,
    // a new conflict error replaces the first one.
    bool coreStopped = co_await succeeds(&TesselSystemDependencies::stopServiceCore);
    if (!tunnelStopped || !coreStopped)
      throw config::ManagedRuntimeError::localConnectionInUse(true);
  } else if (tunnelStopped) {
    // Without a conflict the Core is stopped only once the Tunnel is. The result is dropped, so
    // the caller sees the failure that came first.
    bool coreStopped = co_await succeeds(&TesselSystemDependencies::stopServiceCore);
    (void)coreStopped;
  }
  std::rethrow_exception(failure);
}

base::Task<bool> TesselSystemViewModel::setBrowserAutomationEnabled(bool enabled) {
  if (!tryBeginServiceMutation()) co_return false;
  publish(Field::errorSection, errorSection_, TesselSection::settings);
  publish(Field::errorMessage, errorMessage_, std::nullopt);
  publish(Field::isBrowserAutomationAvailable, isBrowserAutomationAvailable_,
          dependencies_.browserAutomationAvailable());
  if (enabled && !isBrowserAutomationAvailable_) {
    publish(Field::errorMessage, errorMessage_, text(kInstallSupportedBrowser));
    endServiceMutation();
    co_return false;
  }
  try {
    co_await dependencies_.setBrowserAutomationEnabled(enabled);
  } catch (...) {
    publish(Field::errorMessage, errorMessage_, text(kBrowserAutomationNotUpdated));
  }
  // Reads the stored flag back, so the switch shows what is in force even when the change failed.
  publish(Field::isBrowserAutomationEnabled, isBrowserAutomationEnabled_,
          dependencies_.loadBrowserAutomationEnabled());
  co_await readAndApplyServiceSnapshot();
  endServiceMutation();
  co_return true;
}

// Gives way to a running service change but begins none itself; nothing below suspends.
base::Task<void> TesselSystemViewModel::setLaunchAtLoginEnabled(bool enabled) {
  if (isChangingService_) co_return;
  publish(Field::errorSection, errorSection_, TesselSection::settings);
  publish(Field::errorMessage, errorMessage_, std::nullopt);
  try {
    dependencies_.setLaunchAtLoginEnabled(enabled);
  } catch (...) {
    publish(Field::errorMessage, errorMessage_, text(kLaunchAtLoginNotUpdated));
  }
  publish(Field::isLaunchAtLoginEnabled, isLaunchAtLoginEnabled_,
          dependencies_.loadLaunchAtLoginEnabled());
}

}  // namespace tessel::app
