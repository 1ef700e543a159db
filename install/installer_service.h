#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "install/installer_records.h"
#include "platform/environment.h"
#include "services/service_status.h"

namespace tessel::install {

// The changes an install makes to the background services, from inside one operation of the
// lifecycle coordinator. Each forwards to the service controller's operation of the same name.
class InstallerLifecycle {
 public:
  virtual ~InstallerLifecycle() = default;
  // Registers (true) or unregisters (false, waiting until launchd lets go) the Tunnel agent.
  virtual void setTunnelEnabledWithinLifecycle(bool enabled) = 0;
  // Unregisters the Tunnel, then the Core; one error naming every failure.
  virtual void stopWithinLifecycle() = 0;
  // Registers the Core when needed and climbs its readiness ladder; throws
  // ManagedRuntimeError::localConnectionInUse for a foreign listener on its port.
  virtual void ensureCoreReadyWithinLifecycle(bool forceRestart) = 0;
  // Makes the Core ready and reconciles the Tunnel with the configured mode.
  virtual void startWithinLifecycle(bool forceCoreRestart) = 0;
  // Unregisters the Tunnel agent and registers it again.
  virtual void restartTunnelWithinLifecycle() = 0;
};

// A begun migration of an earlier desktop runtime (LegacyDesktopRuntimeMigration::Transaction).
// Destroying one that was neither committed nor rolled back rolls it back, ignoring errors.
class MigrationTransaction {
 public:
  virtual ~MigrationTransaction() = default;
  // Deletes what the migration set aside.
  virtual void commit() = 0;
  // Puts back what the migration set aside and reloads its jobs.
  virtual void rollback() = 0;
};

// The background service control as the installer uses it: exactly the operations the installer
// calls, so tests can fake the controller as a whole. The one live implementation forwards to a
// services::ServiceController (service_controller_installer.h).
class InstallerService {
 public:
  virtual ~InstallerService() = default;
  // Home folder, app bundle and identity of the controlled product.
  virtual const config::AppPaths& paths() const = 0;
  // The environment the services run in; the installer runs the Core's commands, logs and waits
  // through it too.
  virtual const platform::Environment& environment() const = 0;
  // One snapshot of the Core service. Never throws.
  virtual services::ServiceStatus status() = 0;
  // The Tunnel agent's registration and process. Never throws.
  virtual services::TunnelServiceStatus tunnelStatus() = 0;
  // Whether the Tunnel agent's process stays the same for four polls before the time-out.
  virtual bool waitForTunnelProcess(double timeoutSeconds) = 0;
  // Whether the Core answers /healthz with ok true before the time-out.
  virtual bool waitForHealth(const config::ServiceConfiguration& configuration,
                             double timeoutSeconds) = 0;
  // Throws ValidationError when the app runs from a mounted volume.
  virtual void validatePersistentAppLocation() = 0;
  // Returns only when the managed Core owns the configured port; throws
  // ManagedRuntimeError::localConnectionInUse for another owner, ValidationError when the owner
  // cannot be established, CancellationError when stopped.
  virtual void validateCoreListenerOwnership(const config::ServiceConfiguration& configuration,
                                             std::stop_token stop) = 0;
  // Moves the Core agent from its legacy label when a move is pending; true when moved now.
  virtual bool migrateLegacyCoreRegistrationIfNeeded() = 0;
  // One coordinator operation: a forced Core restart and a Tunnel reconciliation.
  virtual void restart() = 0;
  // One coordinator operation: the Tunnel agent registered again.
  virtual void restartTunnel() = 0;
  // Begins the migration of an earlier desktop runtime; none when there is nothing to migrate.
  virtual std::unique_ptr<MigrationTransaction> beginLegacyMigration() = 0;
  // Runs `body` as one operation of the lifecycle coordinator, after every earlier one, and
  // returns its result or rethrows its error unchanged.
  virtual InstallResult withLifecycleTransaction(
      const std::function<InstallResult(InstallerLifecycle&)>& body) = 0;
};

}  // namespace tessel::install
