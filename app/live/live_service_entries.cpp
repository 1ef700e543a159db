/*
 * Supplies the entries through which the app reads and changes its background services. Blocking
 * controller and installer calls run as background jobs, and the coroutines await them one after
 * another where order matters. The two operations that change what the Core runs with share a
 * pattern: freeze the idle runtime, do the work, put the freeze record back, then pass on a
 * failure. addServiceEntries binds all this to the shared live objects.
 */
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/live/background_accessibility.h"
#include "app/live/deferred_tunnel_recovery.h"
#include "app/live/live_objects.h"
#include "app/live/update_service_state.h"
#include "base/async/background.h"
#include "base/paths.h"
#include "config/private_files.h"
#include "platform/atomic_file.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using Controller = std::shared_ptr<services::ServiceController>;
using Installer = std::shared_ptr<install::InstallerRunner>;

constexpr const char* kSkillMigrationPendingAfterRecovery =
    "Tessel Skill migration remains pending after service recovery.";

base::Task<TesselServiceSnapshot> loadServiceSnapshot(Controller service) {
  auto read = [service] { return service->status(); };
  services::ServiceStatus core = co_await base::background(std::move(read));
  // launchctl bounds this read; the snapshot takes the Tunnel as it is once the Core is known.
  services::TunnelServiceStatus tunnel = service->tunnelStatus();
  co_return serviceSnapshot(core, tunnel);
}

// The endpoint is verified only after the transaction that makes the Core ready has ended; if that
// transaction throws, the verification is skipped.
base::Task<void> startServiceCore(Controller service, Installer installer) {
  auto ready = [service] {
    service
        ->withLifecycleTransaction([](services::ServiceController::LifecycleTransaction& t) {
          t.service->ensureCoreReadyWithinLifecycle(false);
        })
        .get();
  };
  co_await base::background(std::move(ready));
  auto verify = [installer] { installer->verifyInstalledTesselLocalMCP(); };
  co_await base::background(std::move(verify));
}

// Takes the work by value, so the function lives in the coroutine until the job has it. An
// exception from the work reaches whoever awaits the task.
base::Task<void> runBlocking(std::function<void()> work) {
  co_await base::background(std::move(work));
}

// The two steps fail differently: an exception from the reconciliation reaches the caller, while
// one from the finalisation only leaves a log line, because the Tunnel is already reconciled by
// then.
base::Task<void> reconcileTunnel(Controller service, Installer installer) {
  auto reconcile = [service] { service->reconcileTunnelRegistrationFromConfiguration(); };
  co_await base::background(std::move(reconcile));
  auto finalize = [installer]() -> bool {
    try {
      installer->finalizeTesselSkillMigrationAfterHealthyService();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  bool finalized = co_await base::background(std::move(finalize));
  if (!finalized) service->platform.log->log(kSkillMigrationPendingAfterRecovery);
}

// An empty kestrel.env, owner-only, when there is none.
void ensureConfigurationFile(const config::AppPaths& paths) {
  // Whatever is already there is left alone, so existing settings are not overwritten by the empty
  // file.
  if (base::somethingAt(paths.configurationFile())) return;
  // The folder has to exist before the file can be written into it.
  config::TesselPrivateFiles::createPrivateDirectory(paths.applicationSupportDirectory());
  platform::writeFileAtomically(paths.configurationFile(), "");
}

base::Task<void> setCodingAgentPreferences(std::shared_ptr<const LiveObjects> live,
                                           coding_agents::TesselCodingAgentPreferences preferences) {
  ensureConfigurationFile(live->paths);
  fs::path record = live->paths.updateServiceStateFile();
  // Saved before the freeze, which may change the record; this value is what goes back at the end.
  std::optional<std::string> before = savedFreezeRecord(record);
  auto freeze = [live] { live->freeze->freezeIdleRuntime(*live->controller, true); };
  // If the freeze throws, the function ends here and no preference is written.
  co_await base::background(std::move(freeze));
  std::exception_ptr failure;
  try {
    // The values are computed while the job is being built, so it does not refer to `preferences`.
    auto write = [live, values = preferences.environmentValues()] {
      live->configurationController->applyOwnedCodingAgents(values);
    };
    co_await base::background(std::move(write));
  } catch (...) {
    // The exception is kept instead of leaving at once, because the freeze record must be put back
    // after a failed write too.
    failure = std::current_exception();
  }
  restoreFreezeRecord(record, before);
  if (failure) std::rethrow_exception(failure);
}

// Works like setCodingAgentPreferences with two differences: the freeze is told not to reuse a
// pending journal, and the restore is given no earlier record instead of a saved one.
base::Task<void> refreshCoreAfterAccessibilityGrant(std::shared_ptr<const LiveObjects> live) {
  auto freeze = [live] { live->freeze->freezeIdleRuntime(*live->controller, false); };
  co_await base::background(std::move(freeze));
  std::exception_ptr failure;
  try {
    auto restart = [live] { live->controller->restart(); };
    co_await base::background(std::move(restart));
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached whether or not the restart succeeded; the failure is rethrown only afterwards.
  restoreFreezeRecord(live->paths.updateServiceStateFile(), std::nullopt);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void addServiceEntries(TesselSystemDependencies& record, std::shared_ptr<const LiveObjects> live) {
  // The entries capture shared pointers, so the objects live as long as the record's functions.
  // The coroutines take them by value too, which keeps them alive for a task that outlasts its
  // entry.
  Controller service = live->controller;
  Installer installer = live->installer;
  record.loadServiceSnapshot = [service] { return loadServiceSnapshot(service); };
  record.startServiceCore = [service, installer] { return startServiceCore(service, installer); };
  record.stopServiceCore = [service] { return runBlocking([service] { service->stop(); }); };
  record.stopTunnel = [service] {
    return runBlocking([service] { service->setTunnelEnabled(false); });
  };
  record.reconcileTunnel = [service, installer] { return reconcileTunnel(service, installer); };
  record.setCodingAgentPreferences = [live](coding_agents::TesselCodingAgentPreferences preferences) {
    return setCodingAgentPreferences(live, std::move(preferences));
  };
  record.refreshCoreAfterAccessibilityGrant = [live] {
    return refreshCoreAfterAccessibilityGrant(live);
  };
  record.backgroundAccessibility = [service](bool requestPermission) {
    return TesselBackgroundAccessibility::probeCore(service, requestPermission);
  };
  record.recoverMissingTunnel = [service, installer] {
    return recoverMissingTunnel(service, installer);
  };
}

}  // namespace tessel::app
