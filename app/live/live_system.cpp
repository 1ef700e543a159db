#include "app/live/live_system.h"

#include <cstdlib>
#include <map>
#include <utility>

#include "app/live/live_objects.h"
#include "coding-agents/live_adapter_resolver.h"
#include "config/browser_support.h"
#include "install/service_controller_installer.h"
#include "net/local_url_session_http_client.h"
#include "platform/process_environment.h"
#include "services/service_configuration_services.h"


namespace tessel::app {
namespace {

std::optional<std::string> processVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}


}  // namespace

config::AppPaths LiveSystemSettings::paths() const { return {home, appBundle, identity}; }

LiveSystemSettings LiveSystemSettings::fromProcess(platform::Environment environment,
                                                   const config::RuntimeContext& context) {
  std::filesystem::path bundle;
  if (context.bundle) bundle = context.bundle->bundlePath().value_or("");
  return {.environment = std::move(environment),
          .home = context.home,
          .appBundle = std::move(bundle),
          .identity = config::DesktopProductIdentity::currentTessel(),
          .environmentValue = processVariable};
}

std::shared_ptr<install::InstallerRunner> makeLiveInstaller(
    std::shared_ptr<services::ServiceController> controller) {
  install::InstallerOptions options;
  options.localMCPHTTPClient = std::make_shared<net::LocalURLSessionHTTPClient>();
  return std::make_shared<install::InstallerRunner>(
      install::makeServiceControllerInstallerService(std::move(controller)), std::move(options));
}

std::shared_ptr<const LiveObjects> makeLiveObjects(
    platform::Environment environment, config::AppPaths paths,
    std::function<std::optional<std::string>(const char* name)> environmentValue) {
  auto live = std::make_shared<LiveObjects>();
  live->environment = environment;
  live->paths = paths;
  live->environmentValue = environmentValue ? std::move(environmentValue) : processVariable;
  live->controller = services::makeServiceController(paths, environment);
  live->installer = makeLiveInstaller(live->controller);
  live->configurationController = std::make_shared<config::ServiceConfigurationController>(
      std::make_shared<services::ServiceConfigurationServices>(live->controller),
      std::make_shared<coding_agents::LiveAdapterResolver>(), paths.home, platform::processEnvironment(),
      [home = paths.home] {
        return config::BrowserSupportController::detectExecutable(
            config::BrowserSupportController::isExecutableFile, home);
      });
  live->loginAgent = std::make_shared<services::MenuLoginAgentController>(
      paths, environment.defaults, environment.serviceManagement);
  live->freeze = std::make_shared<IdleRuntimeFreeze>();
  return live;
}

std::unique_ptr<TesselSystemViewModel> makeLiveSystemViewModel(
    LiveSystemSettings settings, config::TesselLocalization localization,
    base::Executor& executor) {
  std::shared_ptr<const LiveObjects> live = makeLiveObjects(
      settings.environment, settings.paths(), std::move(settings.environmentValue));
  TesselSystemDependencies record;
  addServiceEntries(record, live);
  addSettingsEntries(record, live);
  addStateEntries(record, live);
  return std::make_unique<TesselSystemViewModel>(std::move(record), std::move(localization),
                                                 executor);
}

}  // namespace tessel::app
