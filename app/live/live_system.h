#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/actions/tessel_runtime_preparation.h"
#include "app/credentials/connection_credentials_state.h"
#include "app/model/system_view_model.h"
#include "base/async/executor.h"
#include "base/async/task.h"
#include "config/app_paths.h"
#include "config/runtime_context.h"
#include "config/tessel_localization.h"
#include "platform/environment.h"

namespace tessel::app {

// The process environment variable that, set to exactly "1", leaves the login item alone at launch.
inline constexpr const char* kSkipLoginItemConfigurationVariable =
    "KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION";

// What the live system is built over. main() fills it from the process (fromProcess); tests
// give a temporary home, an assembled bundle and their own process variables.
struct LiveSystemSettings {
  // The operating system: launchd, user defaults, privacy state, log, loopback HTTP.
  platform::Environment environment;
  // The user's home folder.
  std::filesystem::path home;
  // The running app bundle.
  std::filesystem::path appBundle;
  // The product the bundle is.
  config::DesktopProductIdentity identity;
  // The process environment's value of a variable (KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION,
  // TESSEL_SKIP_RUNTIME_PRODUCT_SURFACE_UPGRADE); none when unset.
  std::function<std::optional<std::string>(const char* name)> environmentValue;

  // The paths of the running product: home, bundle and identity.
  config::AppPaths paths() const;

  // The settings of this process: `environment`, the context's home, the main bundle's path,
  // DesktopProductIdentity::currentTessel() and the process environment's variables.
  static LiveSystemSettings fromProcess(platform::Environment environment,
                                        const config::RuntimeContext& context);
};

// The live system view model: one service controller, one installer and one configuration
// controller over settings.paths(), one launch-at-login controller over the environment's user
// defaults, and the dependency record whose entries run on them (blocking calls through
// base::background). `executor` is the main thread's and outlives the model.
std::unique_ptr<TesselSystemViewModel> makeLiveSystemViewModel(LiveSystemSettings settings,
                                                               config::TesselLocalization localization,
                                                               base::Executor& executor);

// The live collaborators of the start-up preparation (app/actions' prepareRuntimeProductSurface):
// the update client, a service controller and an installer of its own over settings.paths(),
// and the coding-agent seeding with the update client's freeze.
RuntimePreparationSteps liveRuntimePreparationSteps(LiveSystemSettings settings);

// Reads the host configuration into `state`: isLoading while `current` runs through
// base::background, then its endpoint, key and status; an error leaves neither configuration nor
// status. The shell calls it after load and whenever the service turns running, with
// HostedConnectionIntegration::currentHostConfiguration as `current`. `state` outlives the task.
using HostConfigurationSource = std::function<std::optional<config::KestrelHostConfiguration>()>;
base::Task<void> loadConnectionCredentials(HostConfigurationSource current,
                                           ConnectionCredentialsState* state);

}  // namespace tessel::app
