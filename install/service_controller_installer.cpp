/*
 * Adapts a shared ServiceController to the three interfaces the installer works against: the
 * service, the lifecycle handle given to a transaction body, and a begun legacy migration. The
 * adapters keep no results of their own; a call passes its arguments on, and no exception is
 * caught here, so a failure in the controller reaches the installer unchanged. The service and the
 * handle share ownership of the controller, while a begun migration owns its transaction outright.
 */
#include "install/service_controller_installer.h"

#include <optional>
#include <utility>

namespace tessel::install {
namespace {

using services::ServiceController;

// The lifecycle handle of one transaction body: the controller's WithinLifecycle operations.
class ServiceControllerLifecycle : public InstallerLifecycle {
 public:
  explicit ServiceControllerLifecycle(std::shared_ptr<ServiceController> controller)
      : controller_(std::move(controller)) {}

  void setTunnelEnabledWithinLifecycle(bool enabled) override {
    controller_->setTunnelEnabledWithinLifecycle(enabled);
  }
  void stopWithinLifecycle() override { controller_->stopWithinLifecycle(); }
  void ensureCoreReadyWithinLifecycle(bool forceRestart) override {
    controller_->ensureCoreReadyWithinLifecycle(forceRestart);
  }
  // The installer does not look at the lifecycle result.
  void startWithinLifecycle(bool forceCoreRestart) override {
    controller_->startWithinLifecycle(forceCoreRestart);
  }
  void restartTunnelWithinLifecycle() override { controller_->restartTunnelWithinLifecycle(); }

 private:
  // Shared ownership, so the controller stays alive for as long as the handle does.
  std::shared_ptr<ServiceController> controller_;
};

// A begun legacy migration. Releasing it unfinished lets the held transaction roll back.
class LegacyMigrationTransaction : public MigrationTransaction {
 public:
  explicit LegacyMigrationTransaction(services::LegacyDesktopRuntimeMigration::Transaction transaction)
      : transaction_(std::move(transaction)) {}

  void commit() override { transaction_.commit(); }
  void rollback() override { transaction_.rollback(); }

 private:
  // No finished flag is kept beside it: whether release still has to roll back is left to the held
  // transaction.
  services::LegacyDesktopRuntimeMigration::Transaction transaction_;
};

class ServiceControllerInstallerService : public InstallerService {
 public:
  ServiceControllerInstallerService(std::shared_ptr<ServiceController> controller,
                                    services::LegacyDesktopRuntimeSet legacy)
      : controller_(std::move(controller)), legacy_(std::move(legacy)) {}

  // The references from paths() and environment() come from the controller's own members, so a
  // caller must not keep them beyond the life of the controller, which controller_ holds.
  const config::AppPaths& paths() const override { return controller_->paths; }
  const platform::Environment& environment() const override { return controller_->platform; }
  services::ServiceStatus status() override { return controller_->status(); }
  services::TunnelServiceStatus tunnelStatus() override { return controller_->tunnelStatus(); }
  bool waitForTunnelProcess(double timeoutSeconds) override {
    return controller_->waitForTunnelProcess(timeoutSeconds);
  }
  bool waitForHealth(const config::ServiceConfiguration& configuration,
                     double timeoutSeconds) override {
    return controller_->waitForHealth(configuration, timeoutSeconds);
  }
  void validatePersistentAppLocation() override { controller_->validatePersistentAppLocation(); }
  void validateCoreListenerOwnership(const config::ServiceConfiguration& configuration,
                                     std::stop_token stop) override {
    controller_->validateCoreListenerOwnership(configuration, stop);
  }
  bool migrateLegacyCoreRegistrationIfNeeded() override {
    return controller_->migrateLegacyCoreRegistrationIfNeeded();
  }
  void restart() override { controller_->restart(); }
  void restartTunnel() override { controller_->restartTunnel(); }

  std::unique_ptr<MigrationTransaction> beginLegacyMigration() override {
    // The migration object is a local and is gone on return; just the begun transaction moves out.
    // legacy_ is passed without a move, so a later call starts from the same set.
    services::LegacyDesktopRuntimeMigration migration(controller_->paths, legacy_,
                                                      controller_->platform);
    std::optional<services::LegacyDesktopRuntimeMigration::Transaction> begun = migration.begin();
    // Null tells the caller that no migration was begun, so there is nothing to commit or roll
    // back.
    if (!begun) return nullptr;
    return std::make_unique<LegacyMigrationTransaction>(std::move(*begun));
  }

  InstallResult withLifecycleTransaction(
      const std::function<InstallResult(InstallerLifecycle&)>& body) override {
    // The future is waited for here, so the body may be held by reference.
    return controller_
        ->withLifecycleTransaction([&body](ServiceController::LifecycleTransaction& transaction) {
          // Lives on the stack of this callback, so the body must not keep the reference it gets
          // after it returns.
          ServiceControllerLifecycle lifecycle(transaction.service);
          return body(lifecycle);
        })
        .get();
  }

 private:
  std::shared_ptr<ServiceController> controller_;
  services::LegacyDesktopRuntimeSet legacy_;
};

}  // namespace

// The concrete class is local to this file, so callers depend on InstallerService alone. The
// controller is shared with the caller, not taken over.
std::shared_ptr<InstallerService> makeServiceControllerInstallerService(
    std::shared_ptr<services::ServiceController> controller, services::LegacyDesktopRuntimeSet legacy) {
  return std::make_shared<ServiceControllerInstallerService>(std::move(controller), std::move(legacy));
}

}  // namespace tessel::install
