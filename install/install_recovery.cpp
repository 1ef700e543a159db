#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/async/executor.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/managed_runtime_error.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

bool isManagedRuntimeError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const config::ManagedRuntimeError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Runs one step of the conflict branch. A failure does not stop the branch: it is written to
// the log as `line` filled with its description, and reported as false.
template <typename Step>
bool runLoggingFailure(platform::SystemLog& log, std::string_view line, Step step) {
  try {
    step();
    return true;
  } catch (...) {
    log.log(config::formatMessage(line, {base::describeException(std::current_exception())}));
    return false;
  }
}

// Another program holds the Core's connection: putting the old state back would only start the
// Core into the same conflict, so the services stay down, the new configuration stays for the
// next attempt and the legacy runtime is cleared for good. Every step runs; false when any
// failed.
bool leaveServicesDownForConflict(platform::SystemLog& log, RecoveryRecord& record,
                                  InstallerLifecycle& lifecycle) {
  bool failed = false;
  failed |= !runLoggingFailure(log, kLogConflictTunnelNotDisabled,
                               [&] { lifecycle.setTunnelEnabledWithinLifecycle(false); });
  failed |= !runLoggingFailure(log, kLogConflictCoreNotStopped, [&] { lifecycle.stopWithinLifecycle(); });
  if (record.migration) {
    failed |= !runLoggingFailure(log, kLogConflictLegacyCleanupIncomplete, [&] { record.migration->commit(); });
  }
  return !failed;
}

// The services and files as the install found them; the first failure ends the restore and is
// returned, none when everything was put back.
std::exception_ptr restoreStateBeforeInstall(const InstallerRunner& runner, RecoveryRecord& record,
                                             InstallerLifecycle& lifecycle) {
  try {
    lifecycle.setTunnelEnabledWithinLifecycle(false);
    lifecycle.stopWithinLifecycle();
    runner.restoreManagedFiles(record.snapshot);
    if (record.migration) record.migration->rollback();
    // Starting the services reconciles the Tunnel with the restored mode on its own; the Tunnel
    // is still enabled afterwards because it may have been registered under another mode.
    if (record.coreWasRegistered || record.coreAwaitedApproval) lifecycle.startWithinLifecycle(false);
    if (record.tunnelWasRegistered) lifecycle.setTunnelEnabledWithinLifecycle(true);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

void InstallerRunner::recoverFromFailedInstall(std::exception_ptr installError, RecoveryRecord& record,
                                               InstallerLifecycle& lifecycle) {
  if (!installError) throw std::logic_error("recoverFromFailedInstall needs the install error");

  if (isManaged() && isManagedRuntimeError(installError)) {
    if (!leaveServicesDownForConflict(*log, record, lifecycle)) {
      throw config::ManagedRuntimeError::localConnectionInUse(true);
    }
    std::rethrow_exception(installError);
  }

  std::exception_ptr restoreError = restoreStateBeforeInstall(*this, record, lifecycle);
  // A migration the chain did not reach rolls itself back here, while the lifecycle operation
  // still holds the services, rather than whenever the caller drops the record.
  record.migration.reset();
  if (restoreError) {
    throw config::ValidationError(config::formatMessage(
        config::L10n::text(kRestoreAfterFailedInstallFailed),
        {base::describeException(installError), base::describeException(restoreError)}));
  }
  std::rethrow_exception(installError);
}

}  // namespace tessel::install
