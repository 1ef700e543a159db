/*
 * Brings back a named Tunnel that has lost its registration, unless an update or an unready Core
 * stands in the way. recoverMissingTunnel starts a background job, enters a lifecycle transaction
 * there and calls recoverTunnelWithinLifecycle inside it. That function goes through its
 * conditions in order and reconciles the Tunnel only after the last one holds. When the Tunnel
 * came back ready, the Skill migration is finalised as well, outside the transaction.
 */
#include "app/live/deferred_tunnel_recovery.h"

#include <exception>
#include <filesystem>

#include "app/live/live_objects.h"
#include "app/live/update_service_state.h"
#include "base/async/background.h"
#include "config/deployment_metadata.h"
#include "config/private_files.h"
#include "platform/main_bundle.h"
#include "update/transaction_recovery.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDeferredRecoveryFailed =
    "Tessel could not complete deferred Tunnel recovery.";
constexpr double kCoreReadyTimeoutSeconds = 1.5;

// No freeze record, or one whose update permits the recovery.
bool updatePermitsRecovery(const config::AppPaths& paths) {
  fs::path file = paths.updateServiceStateFile();
  std::optional<std::string> record = savedFreezeRecord(file);
  if (!record) return true;
  update::DesktopUpdateServiceState state = update::decodeUpdateServiceState(*record);
  // The commit comes from the bundle installed at these paths, and the recovery rule gets it
  // together with the decoded record.
  config::TesselDeploymentMetadata metadata = config::TesselDeploymentMetadata::parse(
      platform::makeBundleAt(paths.appBundle)->infoDictionary());
  return update::DesktopUpdateTransactionRecovery::permitsDeferredTunnelRecovery(
      paths, metadata.sourceCommit, state);
}

bool coreAgentEnabled(services::ServiceController& service) {
  return service.coreAgentService()->status() == platform::AgentServiceStatus::enabled;
}

}  // namespace

bool recoverTunnelWithinLifecycle(services::ServiceController& service) {
  if (!updatePermitsRecovery(service.paths)) return false;
  if (service.configuredTunnelMode() != config::TunnelMode::named) return false;
  if (service.tunnelStatus().registered) return false;
  if (!service.coreReadyForCurrentApp(std::nullopt, kCoreReadyTimeoutSeconds)) return false;
  makeLiveInstaller(service.shared_from_this())->verifyInstalledTesselLocalMCP();
  // The registration is read again because the readiness wait and the verification take time: the
  // Tunnel may have been registered meanwhile, and then nothing is left to do.
  if (!coreAgentEnabled(service) || service.tunnelStatus().registered) return false;
  return service.reconcileTunnelWithinLifecycle(config::TunnelMode::named, true).kind ==
         services::BackgroundServiceTunnelState::Kind::ready;
}

base::Task<void> recoverMissingTunnel(std::shared_ptr<services::ServiceController> service,
                                      std::shared_ptr<install::InstallerRunner> installer) {
  // The result true means that no exception occurred, not that the Tunnel came back: a declined
  // recovery skips the finalisation and is not logged.
  auto recover = [service, installer]() -> bool {
    try {
      // get() blocks until the transaction has ended, which is why all this runs in a background
      // job.
      bool recovered =
          service
              ->withLifecycleTransaction([](services::ServiceController::LifecycleTransaction& t) {
                return recoverTunnelWithinLifecycle(*t.service);
              })
              .get();
      if (recovered) installer->finalizeTesselSkillMigrationAfterHealthyService();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  bool completed = co_await base::background(std::move(recover));
  if (!completed) service->platform.log->log(kDeferredRecoveryFailed);
}

}  // namespace tessel::app
