/*
 * Fills the record of steps that prepare the app's runtime. The steps that touch the services go
 * through LiveRuntimeProductServices, which hands each call to a background job and returns a task
 * for its result. Building the record fixes the paths and the update settings; the work itself
 * happens when a step is called. makeServices creates a controller and an installer over it, so
 * both act on the same service state.
 */
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/coding-agent-defaults/coding_agent_defaults.h"
#include "app/live/idle_runtime_freeze.h"
#include "app/live/live_objects.h"
#include "app/live/live_system.h"
#include "app/live/live_update_settings.h"
#include "base/async/background.h"
#include "base/paths.h"
#include "config/deployment_metadata.h"
#include "update/first_start.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using Controller = std::shared_ptr<services::ServiceController>;
using Installer = std::shared_ptr<install::InstallerRunner>;

// The task's type follows from what the work returns: a lambda returning bool gives Task<bool>,
// one returning nothing gives Task<void>.
template <class Fn>
auto offMainThread(Fn work) -> base::Task<std::invoke_result_t<Fn&>> {
  return base::background(std::move(work));
}

// The preparation's own controller and installer; every call runs off the main thread.
class LiveRuntimeProductServices : public RuntimeProductServices {
 public:
  LiveRuntimeProductServices(Controller controller, Installer installer)
      : controller_(std::move(controller)), installer_(std::move(installer)) {}

  base::Task<bool> tunnelAgentEnabled() override {
    // The lambdas here and below capture a copy of the shared pointer, not `this`, so a running
    // job stays valid even if this object is destroyed first.
    return offMainThread([c = controller_] {
      return c->tunnelAgentService()->status() == platform::AgentServiceStatus::enabled;
    });
  }
  base::Task<bool> tunnelModeIsNamed() override {
    return offMainThread(
        [c = controller_] { return c->configuredTunnelMode() == config::TunnelMode::named; });
  }
  base::Task<bool> coreWasApprovedForStartup() override {
    return offMainThread([c = controller_] { return c->coreWasApprovedForStartup(); });
  }
  base::Task<bool> tunnelIsRunning() override {
    return offMainThread([c = controller_] { return c->tunnelStatus().running; });
  }
  base::Task<void> prepareInstalledProductSurface(bool tunnelWasOperational,
                                                  std::string sourceCommit) override {
    // The flag and the commit are copied into the job, since the parameters are gone once this
    // method has returned its task.
    return offMainThread([i = installer_, tunnelWasOperational, sourceCommit] {
      i->prepareInstalledTesselProductSurface(tunnelWasOperational, sourceCommit);
    });
  }
  base::Task<void> reconcileBackgroundServicesOnLaunch() override {
    return offMainThread([c = controller_] { c->reconcileBackgroundServicesOnLaunch(); });
  }
  base::Task<void> finalizeSkillMigrationAfterHealthyService() override {
    return offMainThread([i = installer_] { i->finalizeTesselSkillMigrationAfterHealthyService(); });
  }

 private:
  Controller controller_;
  Installer installer_;
};

}  // namespace

RuntimePreparationSteps liveRuntimePreparationSteps(LiveSystemSettings settings) {
  // Taken once, before a member of `settings` is moved from below, so the steps all work on the
  // same paths.
  config::AppPaths paths = settings.paths();
  platform::Environment environment = settings.environment;
  RuntimePreparationSteps steps;
  // The update settings are computed now and kept in the lambda, where the name `settings` means
  // them and not this function's parameter.
  steps.prepareUpdateStartup = [paths, settings = liveAppUpdateSettings(environment)] {
    return update::TesselAppUpdate::prepareStartup(paths, settings);
  };
  steps.environmentValue = std::move(settings.environmentValue);
  steps.coreConfigurationExists = [file = paths.configurationFile()] { return base::somethingAt(file); };
  // Each call makes a fresh pair; the installer gets the very controller that the services object
  // uses.
  steps.makeServices = [paths, environment]() -> std::unique_ptr<RuntimeProductServices> {
    Controller controller = services::makeServiceController(paths, environment);
    Installer installer = makeLiveInstaller(controller);
    return std::make_unique<LiveRuntimeProductServices>(controller, installer);
  };
  steps.sourceCommit = [bundle = environment.mainBundle]() -> std::optional<std::string> {
    // Metadata that cannot be parsed gives no commit instead of an exception, so the caller of
    // this step must handle none.
    try {
      return config::TesselDeploymentMetadata::parse(bundle->infoDictionary()).sourceCommit;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  steps.initializeCodingAgentDefaults = [paths, environment] {
    // The inner lambda copies the paths and the environment again because it runs later, on its
    // own. The freeze is local to the job and lives until the defaults are initialised.
    return offMainThread([paths, environment] {
      IdleRuntimeFreeze freeze;
      initializeCodingAgentDefaults(paths, environment, freeze);
    });
  };
  steps.log = [log = environment.log](std::string_view line) { log->log(line); };
  return steps;
}

}  // namespace tessel::app
