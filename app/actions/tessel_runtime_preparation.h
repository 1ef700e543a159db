#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/async/task.h"

namespace tessel::app {

class TesselSystemViewModel;

// How the start-up preparation of the installed runtime ended.
enum class TesselRuntimePreparation { ready, failed };

const char* rawValue(TesselRuntimePreparation preparation);
void PrintTo(TesselRuntimePreparation preparation, std::ostream* out);

// The service controller and the installer the preparation builds for its own use, once it
// knows the Core is configured. Blocking work runs off the main thread inside each Task.
class RuntimeProductServices {
 public:
  virtual ~RuntimeProductServices() = default;

  // The Tunnel agent's registration reports the status enabled.
  virtual base::Task<bool> tunnelAgentEnabled() = 0;
  // The configured tunnel mode is the named tunnel; throws when it cannot be read.
  virtual base::Task<bool> tunnelModeIsNamed() = 0;
  // The Core was approved for start-up.
  virtual base::Task<bool> coreWasApprovedForStartup() = 0;
  // The tunnel status's running flag.
  virtual base::Task<bool> tunnelIsRunning() = 0;
  // Brings the installed product surface up to the running bundle; throws on failure.
  virtual base::Task<void> prepareInstalledProductSurface(bool tunnelWasOperational,
                                                          std::string sourceCommit) = 0;
  // Starts the Core when its agent is enabled, else reconciles the Tunnel; never throws.
  virtual base::Task<void> reconcileBackgroundServicesOnLaunch() = 0;
  // Ends a Skill migration left pending; throws when it cannot yet.
  virtual base::Task<void> finalizeSkillMigrationAfterHealthyService() = 0;
};

// What the preparation reads and calls, built by the live app for the running home and bundle.
struct RuntimePreparationSteps {
  // The update client's start-up work: true when it finished this start itself; may throw.
  std::function<base::Task<bool>()> prepareUpdateStartup;
  // The process environment's value of a variable; none when unset.
  std::function<std::optional<std::string>(const char* name)> environmentValue;
  // Something (a file or a folder) exists at the Core's configuration file's path.
  std::function<bool()> coreConfigurationExists;
  // Builds the service controller and the installer; called at most once.
  std::function<std::unique_ptr<RuntimeProductServices>()> makeServices;
  // The deployment record's source commit; none when the bundle's record cannot be read.
  std::function<std::optional<std::string>()> sourceCommit;
  // Seeds the coding-agent defaults into the Core's configuration; may throw.
  std::function<base::Task<void>()> initializeCodingAgentDefaults;
  // Writes one diagnostic line to the system log.
  std::function<void(std::string_view line)> log;
};

// The variable that, set to "1" exactly, skips the product-surface upgrade at start-up.
inline constexpr const char* skipRuntimeProductSurfaceUpgradeVariable =
    "TESSEL_SKIP_RUNTIME_PRODUCT_SURFACE_UPGRADE";

// Brings the installed runtime up to the running bundle once per start: the update client's
// start-up work, the product-surface upgrade, the reconciliation of the background services,
// the coding-agent defaults and a pending Skill migration. Marks a deferred Tunnel recovery on
// `model` when the Tunnel agent is enabled in named mode for an approved Core. Never throws:
// a failure of the update client, the upgrade (an unreadable deployment record included) or the
// coding-agent seeding is `failed`. Runs on the main thread; `model` outlives the Task.
base::Task<TesselRuntimePreparation> prepareRuntimeProductSurface(RuntimePreparationSteps steps,
                                                                  TesselSystemViewModel* model);

}  // namespace tessel::app
